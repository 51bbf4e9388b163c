/* The exports of cryva_ex, the extension library of this device type, that need
 * no typed structures: the port text of the communication-statistics pseudo-device
 * and the two undecorate entries, which leave their data as it is (the plain form
 * of a hardware area and of the configuration's extra block is their XML view).
 *
 * The shared runtime library loads cryva_ex.dll by file name, looks these up by
 * their plain C names (default calling convention) and frees the library after
 * the call. */
#ifndef CRYVA_EX_H
#define CRYVA_EX_H

#include "VNT_EXTLIB.h"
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
/* Does nothing; exported a second time as Ex_Undecorate_Config_Extra. */
void Ex_Undecorate_Channel_Hw(int kind, int index, DecoratedBuffer *view);

#ifdef __cplusplus
}
#endif

#endif
