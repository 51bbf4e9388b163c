/* cf_host_records: the configuration tool's records as the dialog library sees them,
 * read and written in place by byte offset (the tool owns them; nothing allocated
 * here crosses the boundary), and the host application object's two fields.
 *
 * Called by the exports (cryva_cf.cpp) and by the dialogs that read the device's
 * model or edit its DeviceConfig. The layouts are the 32-bit host's; the x86_64
 * build only compiles them. */
#ifndef CRYVA_CF_HOST_RECORDS_H
#define CRYVA_CF_HOST_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "VNT_CHANNEL.h"
#include "device_config.h"

/* HostDeviceRecord: the tool's record of one device; only these parts are used. */
#define HOST_DEVICE_CONFIG_OFFSET   220 /* DeviceConfig, 704 bytes; "Model" at +224 */
#define HOST_CHANNEL_ARRAYS_OFFSET  924 /* one pointer per ChannelKind */
#define HOST_MARKER_TEXT_OFFSET     992 /* NUL-terminated */
/* ImportExportContext (16 bytes). */
#define HOST_CONTEXT_DEVICE_OFFSET  0
#define HOST_CONTEXT_KIND_OFFSET    8
#define HOST_CONTEXT_SIZE           16
/* The host application object. */
#define HOST_APP_TARGET_NAME_OFFSET 1489
#define HOST_APP_COM_PORT_OFFSET    3050
/* A computer name is a DNS name at most; a longer text without its NUL is no name. */
#define HOST_TARGET_NAME_MAX        255
/* Channel kinds with an array in ChannelArrays (ChannelKind 0..6). */
#define HOST_CHANNEL_KINDS          7
/* Without a host application object. */
#define HOST_DEFAULT_COM_PORT       1

typedef struct HostDeviceRecord HostDeviceRecord;        /* opaque: by offset only */
typedef struct ImportExportContext ImportExportContext;  /* opaque: by offset only */

#if defined(__i386__)
static_assert(HOST_CHANNEL_ARRAYS_OFFSET + HOST_CHANNEL_KINDS * sizeof(void *) <= HOST_MARKER_TEXT_OFFSET,
              "ChannelArrays ends before MarkerText");
static_assert(sizeof(void *) == 4, "host records hold 4-byte pointers");
#endif

/* The device's DeviceConfig inside the host record. */
DeviceConfig *host_device_config(HostDeviceRecord *device);
/* The device's "Model" (DeviceConfig +4). */
int16_t host_device_model(const HostDeviceRecord *device);

/* Set by DLL_SetHostApplication; NULL while the host has handed over none. */
void host_set_application(const void *application);

/* The two fields of the host application object that the dialogs read. Without an
 * application object the port is HOST_DEFAULT_COM_PORT and the target is the local
 * computer, given as "" (srv_is_local takes "" for the local machine). A target
 * name without its NUL within HOST_TARGET_NAME_MAX + 1 bytes names no computer and
 * also gives "". */
typedef struct HostSettings {
    uint16_t default_com_port;
    char target_computer[HOST_TARGET_NAME_MAX + 1];
} HostSettings;
void host_settings(HostSettings *out);

#endif
