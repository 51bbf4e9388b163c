/* The debug and trace object (see dbg_trace.h): live registry switches, console,
 * file and debugger-stream outputs, and the ten communication counters.
 *
 * The settings come from values an operator edits, so every one of them is outside
 * input: texts are read only as strings and always end inside their buffers, and the
 * trace file is only ever a regular file (a name such as "COM1", "\\.\pipe\x" or
 * "CONOUT$" would otherwise make the trace open a device or another process's
 * object). The product key is opened for reading and change notification only. */
#include "dbg_trace.h"

#include "VNT_REGISTRY.h"
#include "VNT_SYSTEM.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <new>
#include <stdio.h>
#include <string.h>

namespace {

/* Value name suffixes of the counter slots, receive and transmit, by slot index. */
const char *const RX_VALUE_SUFFIX[DBG_COUNTER_SLOTS] = {
    "_DebugRxCount", "_DebugRxTimeoutCount", "_DebugRxCommErrorCount", "_DebugRxCRCErrorCount",
    "_DebugRxGoodPacketCount"};
const char *const TX_VALUE_SUFFIX[DBG_COUNTER_SLOTS] = {
    "_DebugTxCount", "_DebugTxTimeoutCount", "_DebugTxCommErrorCount", "_DebugTxCRCErrorCount",
    "_DebugTxGoodPacketCount"};

/* A value name: the object's name (131 characters at most) and the longest suffix. */
const size_t VALUE_NAME_SIZE = DBG_NAME_SIZE + 32;

/* The text the debugger stream can hold: the 5000-byte buffer ends at 4999. */
const size_t LINE_LIMIT = DBG_LINE_SIZE - 1;

DebugTrace *g_trace = nullptr;
dbg_value_read_fn g_value_read = nullptr;
dbg_value_write_fn g_value_write = nullptr;

bool valid(HANDLE h)
{
    return h != INVALID_HANDLE_VALUE && h != nullptr;
}

void close_handle(HANDLE *h)
{
    if (valid(*h))
        CloseHandle(*h);
    *h = INVALID_HANDLE_VALUE;
}

/* Names that Windows maps to a device in any directory, with any extension. */
bool reserved_device_name(const char *component)
{
    static const char *const names[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    char base[16];
    size_t n = strcspn(component, ".");
    while (n > 0 && (component[n - 1] == ' '))
        n--;
    if (n == 0 || n >= sizeof base)
        return false;
    for (size_t i = 0; i < n; i++)
        base[i] = (char)toupper((unsigned char)component[i]);
    base[n] = '\0';
    for (const char *name : names)
        if (strcmp(base, name) == 0)
            return true;
    return n == 4 && (strncmp(base, "COM", 3) == 0 || strncmp(base, "LPT", 3) == 0) && isdigit((unsigned char)base[3]);
}

/* Whether path can only name a regular file: not the device or object namespaces,
 * not a pipe or mailslot of some machine, not a reserved device name, no stream
 * name after the drive. */
bool regular_file_path(const char *path)
{
    if (!path[0])
        return false;
    if ((path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/')) {
        if (path[2] == '.' || path[2] == '?')
            return false;
        const char *share = strpbrk(path + 2, "\\/");
        if (!share)
            return false;
        share++;
        size_t n = strcspn(share, "\\/");
        if ((n == 4 && _strnicmp(share, "pipe", 4) == 0) || (n == 8 && _strnicmp(share, "mailslot", 8) == 0))
            return false;
    }
    if (strchr(path + (isalpha((unsigned char)path[0]) && path[1] == ':' ? 2 : 0), ':'))
        return false;
    const char *last = path;
    for (const char *p = path; *p; p++)
        if (*p == '\\' || *p == '/')
            last = p + 1;
    return !reserved_device_name(last);
}

} // namespace

DebugTrace::DebugTrace(const char *object_name)
    : file(INVALID_HANDLE_VALUE), console(INVALID_HANDLE_VALUE), outputs(0), rx_prefix(), rx_number(),
      tx_prefix(), tx_number(), on(0), key(nullptr), name(), line(), changed(INVALID_HANDLE_VALUE),
      console_allocated(false), watcher(nullptr), watch_stop(nullptr), rearmed(nullptr), noticed(0)
{
    snprintf(name, sizeof name, "%s", object_name ? object_name : "");
    SECURITY_ATTRIBUTES *attributes = sys_security_attributes();
    if (!attributes)
        return; /* inert: no key, tracing off */
    char path[MAX_PATH];
    snprintf(path, sizeof path, "%s\\%s", REGISTRY_MAKER_KEY, registry_product_name());
    HKEY k = nullptr;
    /* Read and notify only: the object never writes the key, and a key it has to
     * create gets the shared descriptor, not full access for every account. */
    if (ewf_reg_create_key(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_READ | KEY_NOTIFY, attributes, &k,
                           nullptr) != ERROR_SUCCESS)
        return;
    key = k;
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event)
        changed = event; /* else changes are never noticed */
    reload();
    start_watcher();
}

/* The watcher raises `noticed` when the registry signals a change, then waits until
 * reload has asked for the next one (the event stays signalled until then). */
DWORD WINAPI DebugTrace::watch(void *object)
{
    DebugTrace *trace = (DebugTrace *)object;
    HANDLE change[2] = {trace->watch_stop, trace->changed};
    HANDLE armed[2] = {trace->watch_stop, trace->rearmed};
    while (WaitForMultipleObjects(2, change, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        InterlockedExchange(&trace->noticed, 1);
        if (WaitForMultipleObjects(2, armed, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
            break;
    }
    return 0;
}

/* Without the thread (or its events) each print asks about the event itself:
 * slower, but just as live. */
void DebugTrace::start_watcher()
{
    if (!valid(changed))
        return;
    watch_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    rearmed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (watch_stop && rearmed)
        watcher = CreateThread(nullptr, 0, watch, this, 0, nullptr);
    if (!watcher)
        stop_watcher();
}

void DebugTrace::stop_watcher()
{
    if (watcher) {
        SetEvent(watch_stop);
        WaitForSingleObject(watcher, INFINITE);
        CloseHandle(watcher);
        watcher = nullptr;
    }
    if (watch_stop)
        CloseHandle(watch_stop);
    if (rearmed)
        CloseHandle(rearmed);
    watch_stop = rearmed = nullptr;
}

bool DebugTrace::change_noticed()
{
    if (watcher)
        return noticed && InterlockedExchange(&noticed, 0);
    return valid(changed) && WaitForSingleObject(changed, 0) == WAIT_OBJECT_0;
}

DebugTrace::~DebugTrace()
{
    close();
}

int DebugTrace::read_value(const char *value_name, char *out)
{
    out[0] = '\0';
    if (!key)
        return -1;
    DWORD type = 0, size = DBG_VALUE_SIZE - 1;
    LONG r = RegQueryValueExA(key, value_name, nullptr, &type, (BYTE *)out, &size);
    if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        out[0] = '\0';
        return -1;
    }
    out[size < DBG_VALUE_SIZE - 1 ? size : DBG_VALUE_SIZE - 1] = '\0';
    return 0;
}

void DebugTrace::reload()
{
    char value_name[VALUE_NAME_SIZE], text[DBG_VALUE_SIZE];
    if (valid(changed)) {
        /* Without a request in place the event would never be signalled again: it
         * goes, and the settings stay as they are now. */
        if (!ResetEvent(changed) ||
            RegNotifyChangeKeyValue(key, TRUE,
                                    REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES |
                                        REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY,
                                    changed, TRUE) != ERROR_SUCCESS) {
            stop_watcher();
            close_handle(&changed);
        } else if (watcher) {
            SetEvent(rearmed);
        }
    }
    snprintf(value_name, sizeof value_name, "%s_Debug", name);
    int state = read_value(value_name, text) == 0 && _strnicmp(text, "ON", 2) == 0;
    if (state == on)
        return; /* the other values apply only when the state changes */
    on = state;
    if (on) {
        outputs = DBG_OUT_DEBUGGER;
        line[0] = '\0';
        snprintf(value_name, sizeof value_name, "%s_DebugType", name);
        if (read_value(value_name, text) == 0) {
            _strupr(text);
            if (strstr(text, "CON"))
                outputs |= DBG_OUT_CONSOLE;
            if (strstr(text, "FILE"))
                outputs |= DBG_OUT_FILE;
        }
    } else {
        outputs = 0;
    }

    if (outputs & DBG_OUT_FILE) {
        snprintf(value_name, sizeof value_name, "%s_DebugFile", name);
        if (!valid(file) && read_value(value_name, text) == 0)
            open_file(text);
    } else {
        close_file();
    }
    if (outputs & DBG_OUT_CONSOLE)
        open_console();
    else
        close_console();

    /* Off clears every slot: a counter that kept its channel would go on counting
     * while the operator believes tracing (and counting) is off. */
    for (int i = 0; i < DBG_COUNTER_SLOTS; i++) {
        rx_prefix[i][0] = tx_prefix[i][0] = '\0';
        rx_number[i] = tx_number[i] = 0;
        if (!on)
            continue;
        snprintf(value_name, sizeof value_name, "%s%s", name, RX_VALUE_SUFFIX[i]);
        if (read_value(value_name, text) == 0)
            parse_ref(text, rx_prefix[i], &rx_number[i]);
        snprintf(value_name, sizeof value_name, "%s%s", name, TX_VALUE_SUFFIX[i]);
        if (read_value(value_name, text) == 0)
            parse_ref(text, tx_prefix[i], &tx_number[i]);
    }
}

void DebugTrace::open_file(const char *path)
{
    if (!regular_file_path(path))
        return;
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
        return;
    HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, sys_security_attributes(),
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return;
    }
    file = h;
}

void DebugTrace::close_file()
{
    close_handle(&file);
}

void DebugTrace::open_console()
{
    /* Fails when the process already has a console; that one is used then. */
    if (AllocConsole())
        console_allocated = true;
    if (valid(console))
        return;
    HANDLE h = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE)
        console = h;
}

void DebugTrace::close_console()
{
    close_handle(&console);
}

void DebugTrace::close()
{
    stop_watcher();
    close_file();
    close_console();
    /* Only a console this object allocated is given up: a driver started with a
     * console of its own keeps it. */
    if (console_allocated) {
        FreeConsole();
        console_allocated = false;
    }
    close_handle(&changed);
    if (key) {
        RegCloseKey(key);
        key = nullptr;
    }
    outputs = 0;
}

void DebugTrace::print(const char *text)
{
    print_n(text, text ? (int)strlen(text) : 0);
}

void DebugTrace::print_n(const char *text, int n)
{
    if (change_noticed())
        reload();
    if (!outputs || !text || n < 0)
        return;
    /* A trace that cannot be written is lost, never a failure of the caller. */
    DWORD written;
    if ((outputs & DBG_OUT_CONSOLE) && valid(console))
        WriteFile(console, text, (DWORD)n, &written, nullptr);
    if ((outputs & DBG_OUT_FILE) && valid(file))
        WriteFile(file, text, (DWORD)n, &written, nullptr);
    if (outputs & DBG_OUT_DEBUGGER)
        print_debugger(text, (size_t)n);
}

void DebugTrace::print_debugger(const char *text, size_t n)
{
    if (!line[0])
        snprintf(line, sizeof line, "%s : ", name);
    size_t used = strlen(line);
    if (used + n < LINE_LIMIT) {
        memcpy(line + used, text, n);
        line[used + n] = '\0';
    } else {
        size_t room = LINE_LIMIT - used; /* keep the end of the text, where its LF is */
        memcpy(line + used, text + n - room, room);
        line[LINE_LIMIT] = '\0';
    }
    if (n == 0 || text[n - 1] != '\n')
        return;
    used = strlen(line);
    if (used > 2 && line[used - 1] != '\n') {
        line[used - 2] = '\r';
        line[used - 1] = '\n';
    }
    OutputDebugStringA(line);
    line[0] = '\0';
}

int DebugTrace::parse_ref(const char *text, char *prefix, uint16_t *number)
{
    prefix[0] = '\0';
    *number = 0;
    if (!text)
        return 0;
    size_t n = strlen(text);
    if (n > DBG_REF_MAX_LENGTH || !isalpha((unsigned char)text[0]))
        return 0;
    size_t letters = 0;
    while (letters < n && isalpha((unsigned char)text[letters]))
        letters++;
    if (letters > 2)
        return 0;
    size_t digits = letters;
    long value = 0;
    while (digits < n && isdigit((unsigned char)text[digits]))
        value = value * 10 + (text[digits++] - '0');
    if (digits == letters || digits != n || value < 1 || value > DBG_REF_NUMBER_MAX)
        return 0;
    for (size_t i = 0; i < letters; i++)
        prefix[i] = (char)toupper((unsigned char)text[i]);
    prefix[letters] = '\0';
    *number = (uint16_t)value;
    return 1;
}

void DebugTrace::add(const char *prefix, uint16_t number, int n)
{
    if (number == 0 || !g_value_read || !g_value_write)
        return;
    ChannelPrefix group;
    group.code[0] = prefix[0];
    group.code[1] = prefix[1];
    uint32_t word = 0;
    if (g_value_read(&group, number, number, &word) != 0)
        return;
    float value;
    memcpy(&value, &word, sizeof value);
    float sum = (float)dbg_counter_add(value, n);
    g_value_write(&group, number, number, &sum);
}

void DebugTrace::add_rx(int index, int n)
{
    if (index >= 0 && index < DBG_COUNTER_SLOTS)
        add(rx_prefix[index], rx_number[index], n);
}

void DebugTrace::add_tx(int index, int n)
{
    if (index >= 0 && index < DBG_COUNTER_SLOTS)
        add(tx_prefix[index], tx_number[index], n);
}

extern "C" {

uint32_t dbg_counter_add(float value, int n)
{
    uint32_t count;
    if (!(value > 0.0f)) /* NaN and negatives */
        count = 0;
    else if (value >= 4294967296.0f)
        count = UINT32_MAX;
    else
        count = (uint32_t)value;
    int64_t sum = (int64_t)count + n;
    if (sum < 0)
        return 0;
    return sum > (int64_t)UINT32_MAX ? UINT32_MAX : (uint32_t)sum;
}

void dbg_set_value_access(dbg_value_read_fn read, dbg_value_write_fn write)
{
    g_value_read = read;
    g_value_write = write;
}

void dbg_create(const char *name)
{
    dbg_destroy();
    g_trace = new (std::nothrow) DebugTrace(name);
}

void dbg_destroy(void)
{
    delete g_trace;
    g_trace = nullptr;
}

DebugTrace *dbg_object(void)
{
    return g_trace;
}

void dbg_print(const char *text, int unused)
{
    (void)unused;
    if (g_trace)
        g_trace->print(text);
}

void dbg_print_n(const char *text, int n)
{
    if (g_trace)
        g_trace->print_n(text, n);
}

void dbg_hex_dump(const unsigned char *bytes, int n)
{
    if (!g_trace || !bytes)
        return;
    char text[8];
    for (int i = 0; i < n; i++) {
        snprintf(text, sizeof text, "0x%02x ", bytes[i]);
        g_trace->print(text);
    }
}

#define DBG_COUNT_WRAPPER(function, method) \
    void function(int n)                    \
    {                                       \
        if (g_trace)                        \
            g_trace->method(n);             \
    }
DBG_COUNT_WRAPPER(dbg_count_rx, add_rx_count)
DBG_COUNT_WRAPPER(dbg_count_rx_timeout, add_rx_timeout)
DBG_COUNT_WRAPPER(dbg_count_rx_comm_error, add_rx_comm_error)
DBG_COUNT_WRAPPER(dbg_count_rx_crc_error, add_rx_crc_error)
DBG_COUNT_WRAPPER(dbg_count_rx_good_packet, add_rx_good_packet)
DBG_COUNT_WRAPPER(dbg_count_tx, add_tx_count)
DBG_COUNT_WRAPPER(dbg_count_tx_timeout, add_tx_timeout)
DBG_COUNT_WRAPPER(dbg_count_tx_comm_error, add_tx_comm_error)
DBG_COUNT_WRAPPER(dbg_count_tx_crc_error, add_tx_crc_error)
DBG_COUNT_WRAPPER(dbg_count_tx_good_packet, add_tx_good_packet)
#undef DBG_COUNT_WRAPPER

} // extern "C"
