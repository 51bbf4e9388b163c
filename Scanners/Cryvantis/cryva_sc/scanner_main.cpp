/* cryva_sc's spine: the entry point, the notification handler, the device
 * initialisation loop (entered at start-up and after every failure), the main loop
 * that runs one request at a time, idle saving of outputs, marking every channel
 * invalid, and the stop.
 *
 * The supervisory server starts one process per device with the device number as
 * the only argument; the program's file name carries the device type before its
 * last '_'. The instrument is reached only through the handler table and the device
 * hooks (dev_handlers.h); the configuration and the kind views are scanner_init.cpp's,
 * the scan cycle scanner_scan.cpp's and the three other operations scanner_ops.cpp's.
 *
 * Threads: everything here runs on the main thread except scan_on_command, which the
 * notification reader thread runs whenever the delivery gate is open. The main loop
 * closes the gate only while it examines and clears the request flags (and while an
 * idle pass saves outputs), so requests are counted while an operation runs. */
#include "scanner.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "VNT_NOTIFY.h"
#include "VNT_PATHS.h"
#include "VNT_REPORT.h"
#include "VNT_SECDIR.h"
#include "VNT_SECTION.h"
#include "VNT_SYSTEM.h"
#include "VNT_TIMESTAMP.h"
#include "VNT_COMMSTAT.h"
#include "VNT_MESSAGE.h"
#include "VNT_SERVER.h"
#include "VNT_VALUES.h"
#include "VNT_XML.h"
#include "dbg_trace.h"

std::atomic<int> running{1};
std::atomic<int> pending_scans{0};
std::atomic<int> reconfigure_requested{0};
std::atomic<int> init_values_requested{0};
std::atomic<int> reset_counters_requested{0};

DeviceRecord *scanner_record;
char scanner_standing_notice[80];

#define SCANNER_RETRY_MS 1000

// ---- the notification handler ----

/* Only flags: the reader thread must never take a section lock or talk to the
 * instrument (the gate is closed while the main thread holds locks). */
void scan_on_command(int code)
{
    switch (code) {
    case NOTIFY_SCAN:
        pending_scans.fetch_add(1);
        break;
    case NOTIFY_RECONFIGURE:
        reconfigure_requested.store(1);
        break;
    case NOTIFY_RESET_COUNTERS:
        reset_counters_requested.store(1);
        break;
    case NOTIFY_INIT_VALUES:
        init_values_requested.store(1);
        break;
    case NOTIFY_STOP:
        running.store(0);
        break;
    default:
        break; /* 0 from the reader's own stop, 32 and the rest */
    }
}

/* The command sets' view of `running`: their long set-ups end early at a stop. */
static int running_probe(void)
{
    return running.load();
}

// ---- messages ----

void scanner_post_failure(const char *format, int code, int whole)
{
    int saved = errno;
    if (code == SCANNER_ERROR_CONFIG_TEXT)
        report_message("%s", xml_ErrorText());
    else
        report_message(format, whole ? code : code & 0xFFF);
    errno = saved;
}

void scanner_clear_message(void)
{
    if (scanner_standing_notice[0])
        report_message("%s", scanner_standing_notice);
    else
        report_clear();
}

// ---- the device record ----

void scanner_set_busy(int busy)
{
    SectionHeader *devices = secdir_devices_section();
    int locked = section_lock(devices) == 0;
    scanner_record->busy = (uint8_t)busy;
    if (locked)
        section_unlock(devices);
}

const ChannelPrefix *scanner_comm_prefix(void)
{
    DeviceRecord *first = secdir_device(0);
    if (!first || !scanner_record)
        return NULL;
    const ChannelPrefix *prefix = secdir_comm_prefix((int)(scanner_record - first));
    return prefix && prefix->code[0] ? prefix : NULL;
}

int scanner_operation_done(void)
{
    SectionHeader *devices = secdir_devices_section();
    const DeviceConfig *config = (const DeviceConfig *)scanner_record->device_config;
    Timestamp now;
    int locked = section_lock(devices) == 0;

    pending_scans.store(0);
    timestamp_now(&now);
    scanner_record->next_scan = *timestamp_next_interval(&now, (int)config->scan_rate);
    scanner_record->busy = 0;
    if (locked)
        section_unlock(devices);
    return 0;
}

// ---- marking channels invalid ----

/* The section's own status words: the published ones of an input kind, the
 * evaluated ones of an output kind. */
static ChannelStatus *section_status(int kind, KindView *view)
{
    return scanner_kind_output(kind) ? view->evaluated_status : view->published_status;
}

static ChannelStatus *private_status(int kind, KindView *view)
{
    return scanner_kind_output(kind) ? view->published_status : view->evaluated_status;
}

static int error_alarm_enabled(int kind, const ChannelConfig *record)
{
    uint32_t flags = record->ChannelFlags;
    uint32_t enable = scanner_kind_analogue(kind) ? AnalogChannelFlags::ErrorAlarmEnable
                                                  : DigitalChannelFlags::ErrorAlarmEnable;
    return (flags & enable) && (flags & AnalogChannelFlags::Enable);
}

/* Every channel of every served kind becomes invalid. The conditions in force end
 * with their messages (alarm cleared, warning cleared, event off), so the alarm
 * server and the loggers are never left believing in a condition that the words
 * no longer show; a warning or event bit whose end was reported is cleared with it.
 * After a failure a channel that asks for it gets its error alarm, as an invalid
 * reading would give it: a lost instrument never reaches a scan, and this is the
 * only place its error alarms can come from. Messages go out only on a change, so
 * a repeated attempt sends nothing new. */
static void mark_invalid(int code, int error_alarms)
{
    scanner_record->last_cycle_ms = 0;
    for (int kind = 0; kind < CHANNEL_KINDS_PER_DEVICE; kind++) {
        KindView *view = &kind_views[kind];
        if (!scanner_kind_served(kind))
            continue;
        if (section_lock(view->data_section) != 0)
            continue;
        msg_batch_begin(view->header);
        view->header->last_error = (int16_t)code;
        view->header->last_scan_ms = 0;
        ChannelStatus *words = section_status(kind, view);
        for (int i = 0; i < view->count; i++) {
            const ChannelConfig *record = &view->configuration[i];
            const float *value = scanner_kind_analogue(kind) ? &view->published_values[i] : NULL;
            ChannelStatus old = words[i];
            ChannelStatus marked = (old & ~(ST_ALARM | ST_ALARM_NODELAY | ST_ALARM_EFFECT)) | ST_INVALID;

            if (old & ST_WARNING) {
                msg_warning_cleared(i, &old, scanner_computer, scanner_user, value);
                marked &= ~ST_WARNING;
            }
            if (old & ST_EVENT) {
                msg_event_off(i);
                marked &= ~ST_EVENT;
            }
            if (error_alarms && error_alarm_enabled(kind, record))
                marked = (marked & ~ST_ALARM_HIGH) | ST_ALARM;
            if (!eval_alarm_messages(kind, record, i, &marked, old, value) && (marked & ST_ALARM))
                marked |= old & (ST_ALARM_EFFECT | ST_ALARM_NODELAY); /* the standing error alarm */
            words[i] = marked;
            if (view->state_records)
                view->state_records[i].state = CHANNEL_STATE_INVALID;
        }
        memcpy(private_status(kind, view), words, (size_t)view->count * sizeof(ChannelStatus));
        msg_batch_end();
        section_notify(view->data_section, 0);
        section_unlock(view->data_section);
    }
}

int scanner_mark_invalid(int code)
{
    mark_invalid(code, code != 0);
    errno = code;
    return 0;
}

// ---- the device initialisation loop ----

/* One attempt: open the link, configure every kind present, one forced scan.
 * 0, or -1 with errno. A stop ends it early with 0. */
static int init_attempt(void)
{
    if (dev_open(scanner_record) == -1)
        return -1;
    for (int kind = 0; kind < CHANNEL_KINDS_PER_DEVICE && running.load(); kind++) {
        KindView *view = &kind_views[kind];
        if (!scanner_kind_served(kind))
            continue;
        if (dev_handler_table.configure[kind](&scanner_config, view->count, view->configuration) == -1)
            return -1;
    }
    if (running.load() && scanner_scan(1) == -1)
        return -1;
    return 0;
}

int scanner_init_device(int code)
{
    int failed_before = 0;

    scanner_set_busy(1);
    while (1) {
        /* A reconfigure that arrived meanwhile is taken before the attempt, which
         * then opens the link with the corrected settings and configures every kind
         * from the files as they are now: otherwise a device started with settings
         * that cannot work would retry them until the driver is restarted. */
        if (reconfigure_requested.exchange(0))
            scanner_reread_configuration(NULL);
        /* Error alarms after a failure: the one that brought us here (code) or an
         * attempt of this loop. */
        mark_invalid(code, code != 0 || failed_before);
        errno = code;
        if (init_attempt() == 0 || !running.load())
            break;
        scanner_post_failure("CAN'T INITIALISE DEVICE -%04d", errno, 0);
        failed_before = 1;
        notify_wait(SCANNER_RETRY_MS);
        if (!running.load())
            break;
    }
    dev_after_configure();
    scanner_operation_done();
    scanner_clear_message();
    return 1;
}

// ---- the stop ----

void scanner_exit(int code)
{
    scanner_mark_invalid(code);
    dev_close();
    scanner_record->running = 0;
    /* Whatever ended the process, nobody must see it busy. */
    scanner_set_busy(0);
    notify_uninstall();
    scanner_free_views();
    comm_status_close();
    ExitProcess((UINT)code);
}

// ---- the main loop ----

/* One idle pass with output saving on: save when due, or when the save time lies
 * too far ahead (the clock was set back), and re-align the save time. 1 when it
 * saved (the pass ends without waiting), else 0. */
static int idle_save(void)
{
    Timestamp now;
    timestamp_now(&now);
    int64_t rate = SaveRate;
    int64_t d = timestamp_diff_ms(&now, &scanner_next_save);
    if (!(d > 0 || d < -rate))
        return 0;
    scanner_save_outputs();
    if (d < -rate || d > 2 * rate) {
        scanner_next_save = now;
        timestamp_add_ms(&scanner_next_save, SaveRate);
    } else {
        while (timestamp_diff_ms(&scanner_next_save, &now) <= 0)
            timestamp_add_ms(&scanner_next_save, SaveRate);
    }
    return 1;
}

enum Request { REQ_NONE, REQ_RECONFIGURE, REQ_INIT_VALUES, REQ_RESET_COUNTERS, REQ_SCAN };

static enum Request take_request(void)
{
    if (reconfigure_requested.exchange(0))
        return REQ_RECONFIGURE;
    if (init_values_requested.exchange(0))
        return REQ_INIT_VALUES;
    if (reset_counters_requested.exchange(0))
        return REQ_RESET_COUNTERS;
    if (pending_scans.load() > 0) {
        pending_scans.fetch_sub(1);
        return REQ_SCAN;
    }
    return REQ_NONE;
}

static int run_request(enum Request request)
{
    switch (request) {
    case REQ_RECONFIGURE: return scanner_reconfigure();
    case REQ_INIT_VALUES: return scanner_init_values();
    case REQ_RESET_COUNTERS: return scanner_reset_counters();
    default: return scanner_scan(0);
    }
}

static void post_request_failure(enum Request request, int code)
{
    switch (request) {
    case REQ_RECONFIGURE:
        scanner_post_failure("CAN'T RECONFIGURE DEVICE -%04d", code, 0);
        break;
    case REQ_INIT_VALUES:
        report_message("CAN'T INITIALISE VALUES - %04d", code & 0xFFF);
        break;
    case REQ_RESET_COUNTERS:
        report_message("CAN'T RESET COUNTERS -%04d", code & 0xFFF);
        break;
    default:
        report_message("CAN'T SCAN DEVICE -%04d", code & 0xFFF);
        break;
    }
}

static void main_loop(void)
{
    while (running.load()) {
        notify_block(1);
        enum Request request = take_request();
        if (request != REQ_NONE) {
            notify_block(0);
            if (run_request(request) == -1) {
                int code = errno;
                if (!running.load())
                    break;
                post_request_failure(request, code);
                scanner_init_device(code);
            }
            continue;
        }
        if (SaveOutputs && idle_save()) {
            notify_block(0);
            continue;
        }
        /* Opens the gate and sleeps until a code has been delivered; one delivered
         * since the gate closed above has left done set and ends the wait at once. */
        notify_wait_ticks(0);
    }
}

// ---- start-up ----

static void register_service_process(void)
{
    typedef DWORD(WINAPI * RegisterServiceProcessFn)(DWORD, DWORD);
    HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
    if (!kernel)
        return;
    RegisterServiceProcessFn fn = (RegisterServiceProcessFn)(void *)GetProcAddress(kernel, "RegisterServiceProcess");
    if (fn)
        fn(GetCurrentProcessId(), 1);
}

static void trace_server_text(const char *text)
{
    dbg_print(text, 0);
}

/* The device-type prefix: argv[0] cut at its last '_', after its last '\'.
 * 0, or -1 when the name has no '_'. */
static int device_type_prefix(const char *program, char *prefix, size_t size)
{
    const char *underscore = strrchr(program, '_');
    if (!underscore)
        return -1;
    const char *start = program;
    for (const char *c = program; c < underscore; c++)
        if (*c == '\\')
            start = c + 1;
    size_t n = (size_t)(underscore - start);
    if (n >= size)
        n = size - 1;
    memcpy(prefix, start, n);
    prefix[n] = 0;
    return 0;
}

static void change_to_config_dir(void)
{
    char directory[sizeof scanner_record->directory + 1];
    const char *root = path_resolve("VNT_CURRENT_CONFIG");
    if (!root) {
        int code = errno;
        report_message("CAN'T GET CONFIG DIR -%04d", code & 0xFFF);
        scanner_exit(code);
    }
    text_copy_field(directory, scanner_record->directory, (int)sizeof scanner_record->directory);
    if (!SetCurrentDirectoryA(root) || !SetCurrentDirectoryA(directory)) {
        int code = (int)GetLastError();
        report_message("CAN'T ACCESS CONFIG DIR -%04d", code & 0xFFF);
        scanner_exit(code);
    }
}

void scanner_main(int argc, char **argv)
{
    char prefix[MAX_PATH];
    char name[sizeof scanner_record->print_name + 1];

    if (!SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS))
        ExitProcess(0);
    dev_running_probe = running_probe;
    if (sys_platform_id() == SYS_PLATFORM_LEGACY)
        register_service_process();
    notify_install(scan_on_command);

    /* Bad arguments and unknown devices end the process quietly: nothing is
     * mapped or written yet. */
    if (argc < 1 || device_type_prefix(argv[0], prefix, sizeof prefix) != 0 || argc != 2)
        ExitProcess(0);
    unsigned number = (unsigned)atoi(argv[1]) & 0xFFFFu;
    if (number == 0)
        ExitProcess(0);
    scanner_record = secdir_find_device(prefix, number);
    if (!scanner_record)
        ExitProcess(0);

    text_copy_field(name, scanner_record->directory, (int)sizeof scanner_record->directory);
    dbg_create(name);
    /* The trace's counters read and write their channels through the library's
     * value access, and the server client's failures go into the same trace. */
    dbg_set_value_access(val_read_values, val_write_values);
    srv_set_trace(trace_server_text);
    change_to_config_dir();

    const ChannelPrefix *comm = scanner_comm_prefix();
    if (comm)
        comm_status_open(scanner_record, comm);

    scanner_record->running = 1;
    scanner_record->driver_pid = (int32_t)sys_process_id();
    text_copy_field(name, scanner_record->print_name, (int)sizeof scanner_record->print_name);
    report_register(ERROR_SOURCE_DRIVER, name);
    time_zone_from_system();

    if (scanner_init() == -1)
        scanner_exit(errno);
    scanner_record->initialised = 1;
    scanner_init_device(0);

    main_loop();
    scanner_save_outputs();
    scanner_exit(0);
}
