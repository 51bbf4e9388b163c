/* advance_settings: defaults, list texts, value rules and the serial-port list of
 * the device settings dialog. See advance_settings.h. */
#include "advance_settings.h"

#include "VNT_SERVER.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

const char *const advance_model_texts[ADVANCE_MODEL_COUNT] = {"218", "340", "350", "370"};
const char *const advance_speed_texts[ADVANCE_SPEED_COUNT] = {"300 baud",  "1200 baud", "2400 baud",
                                                              "4800 baud", "9600 baud", "19200 baud"};
const char *const advance_parity_texts[ADVANCE_PARITY_COUNT] = {"none, 8 bits", "even, 7 bits", "odd, 7 bits"};
const char *const advance_excitation_texts[ADVANCE_EXCITATION_COUNT] = {"9.8Hz", "13.7Hz", "16.2Hz"};

namespace {

const char SERIALCOMM_KEY[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
/* The enumeration reads each value into buffers of these sizes; a port name is
 * short, so anything longer is no port the dialog offers. */
const DWORD VALUE_NAME_SIZE = 100;
const DWORD VALUE_DATA_SIZE = 10;
/* "\\" and a computer name (at most 15 NetBIOS characters, or a DNS name). */
const size_t MACHINE_PATH_SIZE = 260;

/* Opens the HKEY_LOCAL_MACHINE of the computer: *remote is set when a connection was
 * made (the caller closes it). */
LONG open_machine(const char *computer, HKEY *root, int *remote)
{
    *remote = 0;
    if (!computer || !computer[0] || srv_is_local(computer)) {
        *root = HKEY_LOCAL_MACHINE;
        return ERROR_SUCCESS;
    }
    char path[MACHINE_PATH_SIZE];
    int n = snprintf(path, sizeof path, "\\\\%s", computer);
    if (n < 0 || (size_t)n >= sizeof path)
        return ERROR_INVALID_NAME;
    LONG r = RegConnectRegistryA(path, HKEY_LOCAL_MACHINE, root);
    if (r == ERROR_SUCCESS)
        *remote = 1;
    return r;
}

} // namespace

void advance_store_text(char *field, size_t size, const char *text)
{
    size_t n = strnlen(text, size);
    memcpy(field, text, n);
    if (n < size)
        field[n] = '\0';
}

void advance_field_text(const char *field, size_t size, char *out)
{
    size_t n = strnlen(field, size);
    memcpy(out, field, n);
    out[n] = '\0';
}

void advance_format_port(char field[COM_PORT_SIZE], unsigned port)
{
    /* Formatted apart and cut to the field: "COM" and five digits would otherwise
     * run over into the GPIB board and address bytes that follow the field. */
    char text[16];
    snprintf(text, sizeof text, "COM%u", port);
    advance_store_text(field, COM_PORT_SIZE, text);
}

void advance_fill_defaults(AdvanceSettings *settings, unsigned default_port, int *changed)
{
    ConnectionSettings *c = &settings->connection;
    if (c->gpib_address == 0) {
        c->gpib_address = DEFAULT_GPIB_ADDRESS;
        *changed = 1;
    }
    if (c->com_port[0] == '\0') {
        advance_format_port(c->com_port, default_port);
        *changed = 1;
    }
    if (c->baud_rate == 0) {
        c->baud_rate = DEFAULT_BAUD_RATE;
        c->parity = DEFAULT_PARITY;
        *changed = 1;
    }
    if (c->model == 0) {
        c->model = DEFAULT_MODEL;
        *changed = 1;
    }
    if (c->excitation_frequency == 0) {
        c->excitation_frequency = DEFAULT_EXCITATION_FREQUENCY;
        *changed = 1;
    }
}

long advance_leading_number(const char *text)
{
    return text ? strtol(text, NULL, 10) : 0;
}

int serial_port_from_value(DWORD type, const BYTE *data, DWORD length, char *out)
{
    if (type != REG_SZ)
        return 0;
    /* The data is cut at its length: a text stored without its NUL must not run on
     * into whatever the buffer held after it. */
    size_t n = strnlen((const char *)data, length);
    if (n > COM_PORT_SIZE)
        return 0;
    memcpy(out, data, n);
    out[n] = '\0';
    return 1;
}

int serial_ports_enumerate(const char *computer, SerialPortSink sink, void *context)
{
    HKEY root;
    int remote;
    LONG r = open_machine(computer, &root, &remote);
    if (r != ERROR_SUCCESS) {
        errno = (int)r;
        return -1;
    }
    /* Query only: the list reads the device map and must never create the key (nor,
     * on the embedded controller, trip the write-filter guard for it). */
    HKEY key;
    r = RegOpenKeyExA(root, SERIALCOMM_KEY, 0, KEY_QUERY_VALUE, &key);
    if (r != ERROR_SUCCESS) {
        if (remote)
            RegCloseKey(root);
        errno = (int)r;
        return -1;
    }
    int listed = 0;
    for (DWORD index = 0;; index++) {
        char name[VALUE_NAME_SIZE];
        BYTE data[VALUE_DATA_SIZE];
        DWORD name_size = sizeof name, data_size = sizeof data, type = 0;
        r = RegEnumValueA(key, index, name, &name_size, NULL, &type, data, &data_size);
        if (r == ERROR_MORE_DATA)
            continue; /* a long name or data: not a port, but later values may be */
        if (r != ERROR_SUCCESS)
            break; /* ERROR_NO_MORE_ITEMS, or the key went away */
        char port[COM_PORT_SIZE + 1];
        if (serial_port_from_value(type, data, data_size, port)) {
            sink(context, port);
            listed++;
        }
    }
    RegCloseKey(key);
    if (remote)
        RegCloseKey(root);
    return listed;
}
