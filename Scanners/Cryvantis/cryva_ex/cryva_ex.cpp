/* cryva_ex: the extension library's exports that need no typed structures (see
 * cryva_ex.h). Loaded by the shared runtime library of the driver and of the
 * configuration tool; it keeps no state. */
#include "cryva_ex.h"

#include <stdio.h>
#include <string.h>

#include "device_config.h"

namespace {

/* A text field of fixed width that holds a NUL only when it is shorter. */
size_t field_copy(char *text, size_t size, const char *field, size_t width)
{
    size_t n = 0;
    while (n < width && n + 1 < size && field[n] != '\0')
        n++;
    memcpy(text, field, n);
    text[n] = '\0';
    return n;
}

} // namespace

extern "C" {

void Ex_Get_Config_Port(const DeviceRecord *device, int maxLen, char *out)
{
    if (!device || !out || maxLen <= 0)
        return;
    DeviceConfig config;
    memcpy(&config, device->device_config, sizeof config);
    const ConnectionSettings &c = config.connection;
    char text[EX_PORT_WORK_SIZE] = "";
    switch (c.communication) {
    case COMM_GPIB:
        snprintf(text, sizeof text, "GPIB BOARD %d ADDR %d", (int)c.gpib_board, (int)c.gpib_address);
        break;
    case COMM_RS232:
        field_copy(text, sizeof text, c.com_port, sizeof c.com_port);
        break;
    case COMM_ETHERNET:
        field_copy(text, sizeof text, c.ethernet_address, sizeof c.ethernet_address);
        break;
    default:
        break;
    }
    size_t n = strlen(text);
    if (n >= (size_t)maxLen) {
        memcpy(out, text, (size_t)maxLen); /* the caller's last byte stays its NUL */
    } else {
        memcpy(out, text, n + 1);
    }
}

void Ex_Undecorate_Channel_Hw(int, int, DecoratedBuffer *)
{
}

} /* extern "C" */
