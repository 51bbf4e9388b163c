/* The instrument's side of the contract with the driver's framework: the one
 * DeviceHandlerTable (whose handlers end a remote-mode frame that their failure
 * left open), the per-kind channel limits, the table's fillers and the device
 * hooks that the framework calls at fixed points (start of every device
 * initialisation, stop, after configure, initialisation, reset counters). */
#include "dev_handlers.h"

#include <errno.h>
#include <stddef.h>
#include <winsock2.h>
#include <windows.h>

#include "dev_io.h"
#include "link.h"

namespace {

/* Winsock's codes for a connection that is gone: a "MODE 0" sent after one of them
 * would reach no instrument. */
bool connection_lost(int code)
{
    return code == WSAENETRESET || code == WSAECONNABORTED || code == WSAECONNRESET || code == WSAENOTCONN ||
           code == WSAESHUTDOWN;
}

/* A command set that fails between its "MODE 2" and its "MODE 0" (a reply that
 * never came or cannot be read) leaves the instrument in remote mode. The frame
 * is ended as soon as the failure is known, before the framework posts it, waits
 * for the retry and closes or re-opens the link: otherwise the instrument would
 * stay locked out of local operation for the whole of a failing
 * re-initialisation. */
void end_failed_frame(void)
{
    if (!connection_lost(errno))
        dev_remote_end();
}

template <dev_configure_fn handler> int configure_then_end_frame(const DeviceConfig *c, int n, ChannelConfig *r)
{
    int rc = handler(c, n, r);
    if (rc == -1)
        end_failed_frame();
    return rc;
}

template <dev_scan_fn handler>
int scan_then_end_frame(const DeviceConfig *c, int n, ChannelConfig *r, ChannelStatus *s, float *v)
{
    int rc = handler(c, n, r, s, v);
    if (rc == -1)
        end_failed_frame();
    return rc;
}

} // namespace

extern "C" {

const DeviceHandlerTable dev_handler_table = {
    {configure_then_end_frame<dev_configure_ai>, dev_no_op_configure, configure_then_end_frame<dev_configure_ao>,
     configure_then_end_frame<dev_configure_do>, dev_not_supported},
    {scan_then_end_frame<dev_scan_ai>, scan_then_end_frame<dev_scan_di>, scan_then_end_frame<dev_scan_ao>,
     scan_then_end_frame<dev_scan_do>, dev_no_op_scan},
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

/* A stop that ends a scan cycle between its kinds (after the one that sent "MODE 2",
 * before the one that sends "MODE 0"), or a frame whose failed ending reached no
 * instrument, may find the instrument in remote mode: it is handed back to local
 * operation before the link sends "ABORT" and closes. */
int dev_close(void)
{
    dev_remote_end();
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
