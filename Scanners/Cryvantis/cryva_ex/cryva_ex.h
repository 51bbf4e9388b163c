/* The exports of cryva_ex, the extension library of this device type: the port
 * text of the communication-statistics pseudo-device, the two undecorate entries,
 * which leave their data as it is, and the typed-structure descriptions of the
 * device configuration and of the channel hardware areas.
 *
 * The shared runtime library loads cryva_ex.dll by file name, looks these up by
 * their plain C names (default calling convention) and frees the library after
 * the call. */
#ifndef CRYVA_EX_H
#define CRYVA_EX_H

#include "VNT_EXTLIB.h"
#include "VNT_CHANNEL.h"
#include "VNT_SECDIR.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The port buffer the communication-statistics set-up passes: 20 characters and
 * a NUL that the entry never writes over. */
#define EX_PORT_TEXT_MAX 20
#define EX_PORT_WORK_SIZE 100

/* The hardware-area undecorate entry as the savers call it (the other entries'
 * types are the runtime library's, VNT_EXTLIB.h). */
typedef void(__cdecl *ExUndecorateChannelHwFn)(int kind, int index, DecoratedBuffer *view);

/* Writes at most maxLen characters of the device's port text into out, and a NUL
 * only when the text is shorter: "GPIB BOARD %d ADDR %d", the "Com Port" or the
 * "Ethernet Address" by "Communication"; the empty text for any other value. */
void Ex_Get_Config_Port(const DeviceRecord *device, int maxLen, char *out);
/* Do nothing: the plain form of a hardware area and of the configuration's extra
 * block is their XML view. Two functions of their own types, so that no caller
 * calls one through the other's type. */
void Ex_Undecorate_Channel_Hw(int kind, int index, DecoratedBuffer *view);
void Ex_Undecorate_Config_Extra(const void *configuration, int size, DecoratedBuffer *view);

/* The typed-structure descriptions (cryva_ex_types.cpp). They point into this
 * library's image: a caller drops every pointer it got before FreeLibrary. */
/* The DeviceConfig structure type; both arguments are ignored. */
const struct structs_type *Ex_Get_Config_Type(const void *config, int size);
/* By the record's Type: the analog input, digital input, analog output or digital
 * output area's structure type; null for any other Type (the callers then take
 * the area as plain bytes). kind and index are ignored. */
const struct structs_type *Ex_Get_Channel_Hw_Type(int kind, int index, const ChannelConfig *record);

/* The described sizes of the digital areas: only their leading fields. */
#define EX_DI_HARDWARE_SIZE 1
#define EX_DO_HARDWARE_SIZE 4

#ifdef __cplusplus
}
#endif

#endif
