/* plant.exe: the supervisory server's stand-in as a console program. A test drives
 * it through plant::PlantProcess (plant_client.cpp) over its stdin and stdout; a
 * person can run `wine plant.exe` and type the same lines.
 *
 * Protocol (the loop is line_server.h's)
 *   One command per line (at most 1 MiB; longer lines are refused whole), one reply
 *   line per command, written and flushed before the next command is read:
 *     "OK", "OK <payload>" or "ERR <message>".
 *   Words are separated by blanks. A text word is percent-encoded: %XX stands for
 *   the byte XX and must be used for blanks, '%' and control characters; the word
 *   "-" stands for the empty text. Numbers are decimal, or hexadecimal after "0x".
 *   Binary data is hexadecimal, two digits per byte ("-" for none). LAYOUT is one
 *   of nt, ntold, legacy; flags are 0 or 1.
 *
 *   ping                            OK plant <pid>
 *   help                            OK <command names>
 *   quit                            OK; releases the locks, stops the recorders, ends
 *   section NAME LENGTH LAYOUT      creates a section of data length LENGTH
 *   read NAME OFFSET LENGTH         OK <hex>: bytes from the section start
 *   write NAME OFFSET HEX
 *   dump NAME                       OK <percent-encoded hex dump, lines end in %0A>
 *   slot NAME K WIDE                OK <offset of waiter slot K (1..10)>, -1: none
 *   registration NAME R WIDE        OK <offset of registration R (0..31)>, -1: none
 *   devices LAYOUT COMM {TYPE PRINT NUMBER DIR AI DI AO DO CI COMMPREFIX SCANRATE}...
 *                                   "qd_device"; COMM: append the statistics prefixes
 *   datprocs LAYOUT {NAME PRINT PREFIX KIND RUNNING VALUERECORDS PID}...
 *   loggers LAYOUT {TYPE NAME ACTIVE PID}...
 *   errors LAYOUT ENTRIES LEGACY    "qd_errors"
 *   group LAYOUT PREFIX KIND COUNT STATERECORDS EVENTROWS
 *                                   "qd_<P>", "qd_<P>_conf", "qd_<P>_event"
 *   lock NAME [TIMEOUT_MS]          OK taken | OK abandoned; held by a plant thread
 *   unlock NAME
 *   exit_locked NAME                takes the lock, answers OK, exits with code 3
 *   serve NAME                      records "\\.\mailslot\NAME" (a new, empty record)
 *   stop NAME                       closes it; the record stays readable
 *   messages NAME                   OK <count> <hex>... in arrival order
 *   clear NAME                      empties the record
 *   code PID VALUE                  4 bytes into "\\.\mailslot\qd_<PID>.slt"
 *   pipe_serve                      serves "\\.\pipe\vantorel" (new, empty script and record)
 *   pipe_stop                       closes every instance; record and count stay
 *   pipe_drop                       closes the connections so far, keeps accepting
 *   pipe_reply MATCH TIMES MODE [DATA]
 *                                   a script row for the request text MATCH ("*": any),
 *                                   used TIMES times (0: always); MODE text DATA (the
 *                                   reply bytes, percent-encoded), hex DATA, close,
 *                                   silent, oversize SIZE (SIZE bytes of 'x')
 *   pipe_requests                   OK <count> <hex>... every request as received
 *   pipe_connections                OK <connections accepted>
 *   env NAME VALUE                  sets the plant's environment variable ("-": removes
 *                                   it); programs it starts inherit it, as the server's do
 *   file PATH HEX                   writes a file whole, creating missing directories
 *   start PROGRAM ARGS CWD          OK <pid>: runs "PROGRAM" ARGS (the command line the
 *                                   server gives a driver) in CWD ("-": the plant's own)
 *   wait PID TIMEOUT_MS             OK <exit code> | OK running
 *   kill PID                        ends a started program (exit code 9)
 *
 *   The server's scan scheduling (plant_sched.h): DEVICE is a device number of
 *   "qd_device" (the first record with it) or "all".
 *   schedule DEVICE                 sends each running driver the scan code 300 on its
 *                                   record's ScanRate grid, one request at a time,
 *                                   none while it is busy
 *   unschedule DEVICE               stops that; the figures stay readable
 *   scans DEVICE                    OK <on> <requested> <published> <failed> <skipped>
 *                                   <outstanding> <ms since the last published scan,
 *                                   -1: none>
 *   scan_requests DEVICE            OK <count> <due>,<sent>,<answered>,<published>...
 *                                   the latest requests, oldest first: local times in
 *                                   ms since 1970 as the driver counts them (answered
 *                                   0: outstanding), published 1 or 0 (a failure)
 *
 * Commands are a table: add a row and a handler for a new one. */
#include "plant.h"
#include "plant_sched.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "line_server.h"
#include "line_words.h"
#include "plant_pipe.h"

namespace {

typedef LineArgs Args; /* the words after the command's name */

const size_t LINE_MAX_BYTES = 1024 * 1024;
const DWORD LOCK_TIMEOUT_MS = 5000;

int g_quit;

// ---- words ----

int number(const std::string &word, long long lo, long long hi, long long &value, std::string &err)
{
    return line_number(word, lo, hi, value, err);
}

/* A text word decoded in place: the library's inputs point into Args. */
int texts(Args &a, size_t first, size_t count, std::string &err)
{
    std::string text;
    for (size_t i = first; i < first + count; i++) {
        if (line_decode_text(a[i], text) != 0) {
            err = "bad escape in '" + a[i].substr(0, 64) + "'";
            return -1;
        }
        a[i].swap(text);
    }
    return 0;
}

int lib_failed(std::string &out)
{
    out = plant_error();
    return -1;
}

int layout_arg(const std::string &word, PlantLayout &layout, std::string &out)
{
    return plant_layout_parse(word.c_str(), &layout) == 0 ? 0 : lib_failed(out);
}

/* Repeated groups of words: the list must divide evenly. */
int record_count(const Args &a, size_t first, size_t per_record, size_t &count, std::string &out)
{
    if ((a.size() - first) % per_record) {
        out = "records need " + std::to_string(per_record) + " words each";
        return -1;
    }
    count = (a.size() - first) / per_record;
    return 0;
}

// ---- commands ----

int cmd_ping(Args &, std::string &out)
{
    out = "plant " + std::to_string(GetCurrentProcessId());
    return 0;
}

int cmd_help(Args &, std::string &out);
void end_started(void);

int cmd_quit(Args &, std::string &)
{
    plant_sched_stop(PLANT_SCHED_ALL);
    end_started();
    plant_unlock_all();
    plant_stop_all_mailslots();
    plant_pipe_stop();
    g_quit = 1;
    return 0;
}

int cmd_section(Args &a, std::string &out)
{
    long long length;
    PlantLayout layout;
    if (texts(a, 0, 1, out) || number(a[1], 0, PLANT_DATA_LENGTH_MAX, length, out) || layout_arg(a[2], layout, out))
        return -1;
    return plant_section_create(a[0].c_str(), (int32_t)length, layout) ? 0 : lib_failed(out);
}

int cmd_read(Args &a, std::string &out)
{
    long long offset, length;
    if (texts(a, 0, 1, out) || number(a[1], 0, INT32_MAX, offset, out) ||
        number(a[2], 0, (long long)LINE_MAX_BYTES, length, out))
        return -1;
    std::vector<uint8_t> bytes((size_t)length);
    if (plant_section_read(a[0].c_str(), (int)offset, bytes.data(), (int)length) != 0)
        return lib_failed(out);
    out = plant_encode_hex(bytes.data(), bytes.size());
    return 0;
}

int cmd_write(Args &a, std::string &out)
{
    long long offset;
    std::vector<uint8_t> bytes;
    if (texts(a, 0, 1, out) || number(a[1], 0, INT32_MAX, offset, out))
        return -1;
    if (plant_decode_hex(a[2], bytes) != 0)
        return lib_failed(out);
    return plant_section_write(a[0].c_str(), (int)offset, bytes.data(), (int)bytes.size()) == 0 ? 0 : lib_failed(out);
}

int cmd_dump(Args &a, std::string &out)
{
    size_t total = 0;
    if (texts(a, 0, 1, out))
        return -1;
    if (!plant_section_view(a[0].c_str(), &total))
        return lib_failed(out);
    std::vector<char> text(plant_hex_dump_capacity(total));
    int n = plant_hex_dump(a[0].c_str(), text.data(), text.size());
    if (n < 0)
        return lib_failed(out);
    out = line_encode_text(std::string(text.data(), (size_t)n));
    return 0;
}

int table_offset(Args &a, std::string &out, int (*fn)(const char *, int, int, int *), long long lo, long long hi)
{
    long long index, wide;
    int offset = -1;
    if (texts(a, 0, 1, out) || number(a[1], lo, hi, index, out) || number(a[2], 0, 1, wide, out))
        return -1;
    if (fn(a[0].c_str(), (int)index, (int)wide, &offset) != 0)
        return lib_failed(out);
    out = std::to_string(offset);
    return 0;
}

int cmd_slot(Args &a, std::string &out)
{
    return table_offset(a, out, plant_waiter_slot_offset, 1, PLANT_SLOTS);
}

int cmd_registration(Args &a, std::string &out)
{
    return table_offset(a, out, plant_registration_offset, 0, PLANT_REGISTRATIONS - 1);
}

int cmd_devices(Args &a, std::string &out)
{
    PlantLayout layout;
    long long comm;
    size_t n;
    if (layout_arg(a[0], layout, out) || number(a[1], 0, 1, comm, out) || record_count(a, 2, 11, n, out))
        return -1;
    std::vector<PlantDevice> devices(n);
    for (size_t i = 0; i < n; i++) {
        size_t w = 2 + 11 * i;
        long long number_, rate;
        if (texts(a, w, 2, out) || texts(a, w + 3, 7, out) || number(a[w + 2], 0, 65535, number_, out) ||
            number(a[w + 10], 0, UINT32_MAX, rate, out))
            return -1;
        PlantDevice &d = devices[i];
        d.type_name = a[w].c_str();
        d.print_name = a[w + 1].c_str();
        d.number = (uint16_t)number_;
        d.directory = a[w + 3].c_str();
        for (int k = 0; k < PLANT_PREFIX_KINDS; k++)
            d.prefixes[k] = a[w + 4 + k].c_str();
        d.comm_prefix = a[w + 9].c_str();
        d.scan_rate = (uint32_t)rate;
    }
    return plant_create_devices(devices.data(), (int)n, (int)comm, layout) == 0 ? 0 : lib_failed(out);
}

int cmd_datprocs(Args &a, std::string &out)
{
    PlantLayout layout;
    size_t n;
    if (layout_arg(a[0], layout, out) || record_count(a, 1, 7, n, out))
        return -1;
    std::vector<PlantDatproc> procs(n);
    for (size_t i = 0; i < n; i++) {
        size_t w = 1 + 7 * i;
        long long kind, running, values, pid;
        if (texts(a, w, 3, out) || number(a[w + 3], INT8_MIN, INT8_MAX, kind, out) ||
            number(a[w + 4], 0, 255, running, out) || number(a[w + 5], 0, 255, values, out) ||
            number(a[w + 6], INT32_MIN, INT32_MAX, pid, out))
            return -1;
        procs[i] = PlantDatproc{a[w].c_str(), a[w + 1].c_str(), a[w + 2].c_str(), (int8_t)kind,
                                (uint8_t)running, (uint8_t)values, (int32_t)pid};
    }
    return plant_create_datprocs(procs.data(), (int)n, layout) == 0 ? 0 : lib_failed(out);
}

int cmd_loggers(Args &a, std::string &out)
{
    PlantLayout layout;
    size_t n;
    if (layout_arg(a[0], layout, out) || record_count(a, 1, 4, n, out))
        return -1;
    std::vector<PlantLogger> loggers(n);
    for (size_t i = 0; i < n; i++) {
        size_t w = 1 + 4 * i;
        long long active, pid;
        if (texts(a, w, 2, out) || number(a[w + 2], 0, 255, active, out) ||
            number(a[w + 3], INT32_MIN, INT32_MAX, pid, out))
            return -1;
        loggers[i] = PlantLogger{a[w].c_str(), a[w + 1].c_str(), (uint8_t)active, (int32_t)pid};
    }
    return plant_create_loggers(loggers.data(), (int)n, layout) == 0 ? 0 : lib_failed(out);
}

int cmd_errors(Args &a, std::string &out)
{
    PlantLayout layout;
    long long entries, legacy;
    if (layout_arg(a[0], layout, out) || number(a[1], 0, 10000, entries, out) || number(a[2], 0, 1, legacy, out))
        return -1;
    return plant_create_errors((int)entries, (int)legacy, layout) == 0 ? 0 : lib_failed(out);
}

int cmd_group(Args &a, std::string &out)
{
    PlantLayout layout;
    long long kind, count, state, rows;
    if (layout_arg(a[0], layout, out) || texts(a, 1, 1, out) || number(a[2], 0, 6, kind, out) ||
        number(a[3], 0, PLANT_GRP_COUNT_MAX, count, out) || number(a[4], 0, 1, state, out) ||
        number(a[5], 0, 1024, rows, out))
        return -1;
    PlantGroup g = {a[1].c_str(), (int)kind, (int)count, (int)state, (int)rows};
    return plant_create_group(&g, layout) == 0 ? 0 : lib_failed(out);
}

int cmd_lock(Args &a, std::string &out)
{
    long long timeout = LOCK_TIMEOUT_MS;
    int abandoned = 0;
    if (texts(a, 0, 1, out) || (a.size() > 1 && number(a[1], 0, 60000, timeout, out)))
        return -1;
    if (plant_lock(a[0].c_str(), (DWORD)timeout, &abandoned) != 0)
        return lib_failed(out);
    out = abandoned ? "abandoned" : "taken";
    return 0;
}

int cmd_unlock(Args &a, std::string &out)
{
    if (texts(a, 0, 1, out))
        return -1;
    return plant_unlock(a[0].c_str()) == 0 ? 0 : lib_failed(out);
}

int cmd_exit_locked(Args &a, std::string &out)
{
    if (texts(a, 0, 1, out))
        return -1;
    /* A lock the plant holds already will do as well. */
    if (plant_lock(a[0].c_str(), LOCK_TIMEOUT_MS, NULL) != 0 && errno != EBUSY)
        return lib_failed(out);
    /* The lock thread still owns the mutex: the exit abandons it. */
    line_reply("OK");
    ExitProcess(3);
}

int cmd_serve(Args &a, std::string &out)
{
    if (texts(a, 0, 1, out))
        return -1;
    return plant_serve_mailslot(a[0].c_str()) == 0 ? 0 : lib_failed(out);
}

int cmd_stop(Args &a, std::string &out)
{
    if (texts(a, 0, 1, out))
        return -1;
    return plant_stop_mailslot(a[0].c_str()) == 0 ? 0 : lib_failed(out);
}

struct MessageList {
    size_t count;
    std::string words;
};

void add_message(const uint8_t *bytes, DWORD length, void *ctx)
{
    MessageList *list = (MessageList *)ctx;
    list->count++;
    list->words += " " + plant_encode_hex(bytes, length);
}

int cmd_messages(Args &a, std::string &out)
{
    MessageList list = {0, ""};
    if (texts(a, 0, 1, out))
        return -1;
    if (plant_messages(a[0].c_str(), add_message, &list) != 0)
        return lib_failed(out);
    out = std::to_string(list.count) + list.words;
    return 0;
}

int cmd_clear(Args &a, std::string &out)
{
    if (texts(a, 0, 1, out))
        return -1;
    return plant_clear_messages(a[0].c_str()) == 0 ? 0 : lib_failed(out);
}

int cmd_code(Args &a, std::string &out)
{
    long long pid, code;
    if (number(a[0], 0, UINT32_MAX, pid, out) || number(a[1], INT32_MIN, UINT32_MAX, code, out))
        return -1;
    return plant_send_code((DWORD)pid, (uint32_t)code) == 0 ? 0 : lib_failed(out);
}

int cmd_pipe_serve(Args &, std::string &out)
{
    return plant_pipe_serve(out);
}

int cmd_pipe_stop(Args &, std::string &)
{
    plant_pipe_stop();
    return 0;
}

int cmd_pipe_drop(Args &, std::string &)
{
    plant_pipe_drop();
    return 0;
}

int cmd_pipe_reply(Args &a, std::string &out)
{
    long long times, size = 0;
    std::vector<uint8_t> bytes;
    PlantPipeMode mode;
    if (texts(a, 0, 1, out) || number(a[1], 0, INT32_MAX, times, out))
        return -1;
    const std::string &m = a[2];
    bool with_data = m == "text" || m == "hex" || m == "oversize";
    if (with_data != (a.size() == 4)) {
        out = "mode " + m + (with_data ? " needs" : " takes no") + " data";
        return -1;
    }
    if (m == "text") {
        if (texts(a, 3, 1, out))
            return -1;
        bytes.assign(a[3].begin(), a[3].end());
        mode = PIPE_REPLY;
    } else if (m == "hex") {
        if (plant_decode_hex(a[3], bytes) != 0)
            return lib_failed(out);
        mode = PIPE_REPLY;
    } else if (m == "oversize") {
        if (number(a[3], 1, 1 << 20, size, out))
            return -1;
        mode = PIPE_OVERSIZE;
    } else if (m == "close") {
        mode = PIPE_CLOSE;
    } else if (m == "silent") {
        mode = PIPE_SILENT;
    } else {
        out = "unknown mode " + m;
        return -1;
    }
    return plant_pipe_row(a[0], (int)times, mode, bytes, (size_t)size, out);
}

int cmd_pipe_requests(Args &, std::string &out)
{
    std::vector<std::vector<uint8_t>> requests = plant_pipe_requests();
    out = std::to_string(requests.size());
    for (const std::vector<uint8_t> &r : requests)
        out += " " + (r.empty() ? std::string("-") : plant_encode_hex(r.data(), r.size()));
    return 0;
}

int cmd_pipe_connections(Args &, std::string &out)
{
    out = std::to_string(plant_pipe_connections());
    return 0;
}

// ---- scan scheduling ----

/* A device number's record index, or PLANT_SCHED_ALL for "all". */
int device_arg(const std::string &word, int all_allowed, int &record, std::string &out)
{
    long long number;
    if (all_allowed && word == "all") {
        record = PLANT_SCHED_ALL;
        return 0;
    }
    if (line_number(word, 0, 65535, number, out))
        return -1;
    record = plant_sched_find((uint16_t)number);
    return record < 0 ? lib_failed(out) : 0;
}

int cmd_schedule(Args &a, std::string &out)
{
    int record;
    if (device_arg(a[0], 1, record, out))
        return -1;
    return plant_sched_start(record) == 0 ? 0 : lib_failed(out);
}

int cmd_unschedule(Args &a, std::string &out)
{
    int record;
    if (device_arg(a[0], 1, record, out))
        return -1;
    return plant_sched_stop(record) == 0 ? 0 : lib_failed(out);
}

int cmd_scans(Args &a, std::string &out)
{
    int record;
    PlantSchedStats s;
    if (device_arg(a[0], 0, record, out))
        return -1;
    if (plant_sched_stats(record, &s) != 0)
        return lib_failed(out);
    long long age = s.last_published_ms ? (long long)(s.now_ms - s.last_published_ms) : -1;
    out = std::to_string(s.on) + " " + std::to_string(s.requested) + " " + std::to_string(s.published) + " " +
          std::to_string(s.failed) + " " + std::to_string(s.skipped) + " " + std::to_string(s.outstanding) + " " +
          std::to_string(age);
    return 0;
}

int cmd_scan_requests(Args &a, std::string &out)
{
    int record;
    std::vector<PlantSchedRequest> requests;
    if (device_arg(a[0], 0, record, out))
        return -1;
    if (plant_sched_requests(record, requests) != 0)
        return lib_failed(out);
    out = std::to_string(requests.size());
    for (const PlantSchedRequest &r : requests)
        out += " " + std::to_string(r.due_ms) + "," + std::to_string(r.sent_ms) + "," +
               std::to_string(r.answered_ms) + "," + std::to_string(r.published);
    return 0;
}

// ---- the server's side of a driver: environment, files, processes ----

struct Started {
    DWORD pid;
    HANDLE process;
};
std::vector<Started> g_started;

HANDLE started_process(long long pid, std::string &out)
{
    for (const Started &p : g_started)
        if (p.pid == (DWORD)pid)
            return p.process;
    out = "no program " + std::to_string(pid) + " was started here";
    return NULL;
}

int system_failed(const char *what, std::string &out)
{
    out = std::string(what) + " failed with error " + std::to_string(GetLastError());
    return -1;
}

int cmd_env(Args &a, std::string &out)
{
    if (texts(a, 0, 2, out))
        return -1;
    if (!SetEnvironmentVariableA(a[0].c_str(), a[1].empty() ? NULL : a[1].c_str()))
        return system_failed("SetEnvironmentVariable", out);
    return 0;
}

/* Every directory on the way to path's last component. */
int make_parents(const std::string &path, std::string &out)
{
    for (size_t i = 3; i < path.size(); i++) {
        if (path[i] != '\\' && path[i] != '/')
            continue;
        std::string dir = path.substr(0, i);
        if (!CreateDirectoryA(dir.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS)
            return system_failed(("CreateDirectory " + dir).c_str(), out);
    }
    return 0;
}

int cmd_file(Args &a, std::string &out)
{
    std::vector<uint8_t> bytes;
    if (texts(a, 0, 1, out))
        return -1;
    if (plant_decode_hex(a[1], bytes) != 0)
        return lib_failed(out);
    if (make_parents(a[0], out))
        return -1;
    HANDLE file = CreateFileA(a[0].c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return system_failed("CreateFile", out);
    DWORD written = 0;
    BOOL ok = bytes.empty() || WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, NULL);
    int result = ok && written == bytes.size() ? 0 : system_failed("WriteFile", out);
    CloseHandle(file);
    return result;
}

int cmd_start(Args &a, std::string &out)
{
    if (texts(a, 0, 3, out))
        return -1;
    std::string line = "\"" + a[0] + "\"" + (a[1].empty() ? "" : " " + a[1]);
    std::vector<char> writable(line.begin(), line.end());
    writable.push_back(0);
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    if (!CreateProcessA(a[0].c_str(), writable.data(), NULL, NULL, FALSE, 0, NULL,
                        a[2].empty() ? NULL : a[2].c_str(), &si, &pi))
        return system_failed("CreateProcess", out);
    CloseHandle(pi.hThread);
    g_started.push_back(Started{pi.dwProcessId, pi.hProcess});
    out = std::to_string(pi.dwProcessId);
    return 0;
}

int cmd_wait(Args &a, std::string &out)
{
    long long pid, timeout;
    if (line_number(a[0], 0, UINT32_MAX, pid, out) || line_number(a[1], 0, 600000, timeout, out))
        return -1;
    HANDLE process = started_process(pid, out);
    if (!process)
        return -1;
    DWORD result = WaitForSingleObject(process, (DWORD)timeout);
    if (result == WAIT_TIMEOUT) {
        out = "running";
        return 0;
    }
    DWORD code = 0;
    if (result != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &code))
        return system_failed("waiting for the program", out);
    out = std::to_string(code);
    return 0;
}

int cmd_kill(Args &a, std::string &out)
{
    long long pid;
    if (line_number(a[0], 0, UINT32_MAX, pid, out))
        return -1;
    HANDLE process = started_process(pid, out);
    if (!process)
        return -1;
    if (!TerminateProcess(process, 9) && WaitForSingleObject(process, 0) != WAIT_OBJECT_0)
        return system_failed("TerminateProcess", out);
    WaitForSingleObject(process, LOCK_TIMEOUT_MS);
    return 0;
}

/* A test that failed half-way must not leave a driver behind for the next one. */
void end_started(void)
{
    for (const Started &p : g_started) {
        if (WaitForSingleObject(p.process, 0) == WAIT_TIMEOUT) {
            TerminateProcess(p.process, 9);
            WaitForSingleObject(p.process, LOCK_TIMEOUT_MS);
        }
        CloseHandle(p.process);
    }
    g_started.clear();
}

const LineCommand commands[] = {
    {"ping", 0, 0, cmd_ping},
    {"help", 0, 0, cmd_help},
    {"quit", 0, 0, cmd_quit},
    {"section", 3, 3, cmd_section},
    {"read", 3, 3, cmd_read},
    {"write", 3, 3, cmd_write},
    {"dump", 1, 1, cmd_dump},
    {"slot", 3, 3, cmd_slot},
    {"registration", 3, 3, cmd_registration},
    {"devices", 2, SIZE_MAX, cmd_devices},
    {"datprocs", 1, SIZE_MAX, cmd_datprocs},
    {"loggers", 1, SIZE_MAX, cmd_loggers},
    {"errors", 3, 3, cmd_errors},
    {"group", 6, 6, cmd_group},
    {"lock", 1, 2, cmd_lock},
    {"unlock", 1, 1, cmd_unlock},
    {"exit_locked", 1, 1, cmd_exit_locked},
    {"serve", 1, 1, cmd_serve},
    {"stop", 1, 1, cmd_stop},
    {"messages", 1, 1, cmd_messages},
    {"clear", 1, 1, cmd_clear},
    {"code", 2, 2, cmd_code},
    {"pipe_serve", 0, 0, cmd_pipe_serve},
    {"pipe_stop", 0, 0, cmd_pipe_stop},
    {"pipe_drop", 0, 0, cmd_pipe_drop},
    {"pipe_reply", 3, 4, cmd_pipe_reply},
    {"pipe_requests", 0, 0, cmd_pipe_requests},
    {"pipe_connections", 0, 0, cmd_pipe_connections},
    {"env", 2, 2, cmd_env},
    {"file", 2, 2, cmd_file},
    {"start", 3, 3, cmd_start},
    {"wait", 2, 2, cmd_wait},
    {"kill", 1, 1, cmd_kill},
    {"schedule", 1, 1, cmd_schedule},
    {"unschedule", 1, 1, cmd_unschedule},
    {"scans", 1, 1, cmd_scans},
    {"scan_requests", 1, 1, cmd_scan_requests},
};

int cmd_help(Args &, std::string &out)
{
    for (const LineCommand &c : commands)
        out += (out.empty() ? "" : " ") + std::string(c.name);
    return 0;
}

} // namespace

int main()
{
    int rc = line_serve(commands, sizeof commands / sizeof commands[0], &g_quit);
    plant_sched_stop(PLANT_SCHED_ALL);
    end_started();
    plant_unlock_all();
    plant_stop_all_mailslots();
    plant_pipe_stop();
    return rc;
}
