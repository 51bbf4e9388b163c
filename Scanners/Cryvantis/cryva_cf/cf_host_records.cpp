/* cf_host_records: the host's records by byte offset and the host application
 * object handed over by DLL_SetHostApplication (see cf_host_records.h).
 *
 * Called by the exports and the dialogs. */
#include "cf_host_records.h"

#include <string.h>

static const void *host_application;

DeviceConfig *host_device_config(HostDeviceRecord *device)
{
    return (DeviceConfig *)((uint8_t *)device + HOST_DEVICE_CONFIG_OFFSET);
}

int16_t host_device_model(const HostDeviceRecord *device)
{
    int16_t model;
    memcpy(&model, (const uint8_t *)device + HOST_DEVICE_CONFIG_OFFSET + offsetof(DeviceConfig, connection) +
                       offsetof(ConnectionSettings, model),
           sizeof model);
    return model;
}

void host_set_application(const void *application)
{
    host_application = application;
}

void host_settings(HostSettings *out)
{
    out->default_com_port = HOST_DEFAULT_COM_PORT;
    out->target_computer[0] = '\0';
    if (!host_application)
        return;
    const uint8_t *app = (const uint8_t *)host_application;
    memcpy(&out->default_com_port, app + HOST_APP_COM_PORT_OFFSET, sizeof out->default_com_port);
    /* The host's text is read no further than a computer name can reach: an
     * unterminated field must not run into the rest of the object. */
    const uint8_t *name = app + HOST_APP_TARGET_NAME_OFFSET;
    const void *end = memchr(name, '\0', sizeof out->target_computer);
    if (!end)
        return;
    memcpy(out->target_computer, name, (size_t)((const uint8_t *)end - name) + 1);
}
