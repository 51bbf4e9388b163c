/* The instrument's side of the contract with the driver's framework: the one
 * DeviceHandlerTable, the per-kind channel limits, the table's fillers and the
 * device hooks that the framework calls at fixed points (start of every device
 * initialisation, stop, after configure, initialisation, reset counters). */
#include "dev_handlers.h"

#include <errno.h>
#include <stddef.h>
#include <windows.h>

#include "dev_io.h"
#include "link.h"

extern "C" {

const DeviceHandlerTable dev_handler_table = {
    {dev_configure_ai, dev_no_op_configure, dev_configure_ao, dev_configure_do, dev_not_supported},
    {dev_scan_ai, dev_scan_di, dev_scan_ao, dev_scan_do, dev_no_op_scan},
    "CAN'T READ CONFIGURATION -%04d",
};

/* No counter inputs: a ci section is served with no channels and its configure
 * slot fails, so such a device never completes its initialisation. */
uint16_t dev_channel_limits[CHANNEL_KINDS_PER_DEVICE] = {DEV_CHANNEL_LIMIT, DEV_CHANNEL_LIMIT, DEV_CHANNEL_LIMIT,
                                                         DEV_CHANNEL_LIMIT, 0};

int (*dev_running_probe)(void) = nullptr;

int dev_no_op_configure(const DeviceConfig *, int, ChannelConfig *)
{
    return 0;
}

int dev_no_op_scan(const DeviceConfig *, int, ChannelConfig *, ChannelStatus *, float *)
{
    return 0;
}

/* Fails without touching errno: the framework reports whatever code stands. */
/* The failure says why, so the repeated "CAN'T INITIALISE DEVICE" message of a
 * device with counter inputs reads -0050 rather than a stale or zero code. */
int dev_not_supported(const DeviceConfig *, int, ChannelConfig *)
{
    errno = ERROR_NOT_SUPPORTED;
    SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
}

int dev_open(const DeviceRecord *record)
{
    /* The link takes the settings from the record's "Model" field on. */
    const ConnectionSettings *settings =
        reinterpret_cast<const ConnectionSettings *>(record->device_config + offsetof(DeviceConfig, connection));
    return link_open(settings);
}

/* A stop, or a failure in the middle of a scan followed by a stop, may find the
 * instrument in remote mode: it is handed back to local operation before the link
 * sends "ABORT" and closes. */
int dev_close(void)
{
    if (dev_remote_frame_open() && link_transport() != LINK_NONE)
        dev_remote_off();
    link_close();
    return 0;
}

int dev_after_configure(void)
{
    return 1;
}

int dev_load_path_descriptors(const DeviceRecord *)
{
    return 0;
}

int dev_reset_counters(DeviceConfig *, int, ChannelConfig *)
{
    return 0;
}

} /* extern "C" */
