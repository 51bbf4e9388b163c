/* plant_sched: the server's scan scheduling; see plant_sched.h.
 *
 * Every record is read by the byte offsets of plant.h, as the rest of the plant
 * reads them: nothing here may come from the product library. */
#include "plant_sched.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "plant.h"

namespace {

const uint32_t SCAN_CODE = 300;
/* A poll gives up a lock it cannot have soon and tries again at the next one. */
const DWORD LOCK_WAIT_MS = 50;
const DWORD THREAD_JOIN_MS = 5000;
const DWORD POLL_MIN_MS = 1, POLL_MAX_MS = 1000, POLL_DEFAULT_MS = 5;
const int64_t DAY_MS = 86400000;
const int64_t GRID_STEP_MAX_MS = 60000;
const int64_t FILETIME_1970 = 116444736000000000LL; /* 100 ns units from 1601 to 1970 */

struct Device {
    int on = 0;
    /* The watched group: its data section, lock and our waiter slot in it. */
    uint8_t *group = NULL;
    HANDLE group_mutex = NULL;
    int slot = 0;          /* offset of the slot from the section start */
    int wide = 0;          /* the 32-bit slot form (i32 pid, i16 waiting, i16 pending) */
    /* The driver as last seen. */
    int fresh = 0;         /* no driver seen since scheduling started */
    DWORD pid = 0;
    int64_t seen_next = 0; /* the record's next scan time last seen */
    /* A driver found starting (or restarted): its initialisation's end, the busy
     * flag falling, brings its first next scan time, which may equal the one its
     * predecessor left. */
    int await_init = 0;
    int saw_busy = 0;
    int64_t grid = 0;      /* our copy of the next scan time; 0: none yet */
    int outstanding = 0;
    LARGE_INTEGER sent_at = {};
    uint32_t requested = 0, published = 0, failed = 0, skipped = 0;
    int64_t last_published_ms = 0;
    std::deque<PlantSchedRequest> history;
};

struct {
    CRITICAL_SECTION guard; /* the devices' state: the thread against the callers */
    int guard_made;
    uint8_t *records;       /* "qd_device" */
    HANDLE records_mutex;
    int count;
    std::deque<Device> devices; /* one per record, made at the first start */
    HANDLE thread;
    volatile LONG stop;
    volatile LONG poll_ms;
    double ms_per_tick;
} g_sched = {};

int fail(int code, const char *text)
{
    return plant_set_error(code, "%s", text);
}

int16_t get_i16(const uint8_t *p) { int16_t v; memcpy(&v, p, 2); return v; }
int32_t get_i32(const uint8_t *p) { int32_t v; memcpy(&v, p, 4); return v; }
void put_i16(uint8_t *p, int16_t v) { memcpy(p, &v, 2); }
void put_i32(uint8_t *p, int32_t v) { memcpy(p, &v, 4); }

uint8_t *record_at(int index)
{
    return g_sched.records + PLANT_DIR_OFF_RECORDS + PLANT_DEV_RECORD_SIZE * index;
}

/* An 8-byte time stamp (i32 seconds, i16 milliseconds) in milliseconds. */
int64_t stamp_ms(const uint8_t *p)
{
    return (int64_t)get_i32(p) * 1000 + get_i16(p + 4);
}

DWORD own_slot_pid(int wide)
{
    DWORD own = GetCurrentProcessId();
    return wide ? own : (own & 0xFFFF);
}

int slot_pid_offset(const Device &) { return 0; }
int slot_waiting_offset(const Device &d) { return d.wide ? 4 : 2; }
int slot_pending_offset(const Device &d) { return d.wide ? 6 : 4; }

DWORD slot_pid(const Device &d)
{
    const uint8_t *s = d.group + d.slot + slot_pid_offset(d);
    return d.wide ? (DWORD)get_i32(s) : (DWORD)(uint16_t)get_i16(s);
}

void slot_write(Device &d, DWORD pid)
{
    uint8_t *s = d.group + d.slot;
    if (d.wide)
        put_i32(s + slot_pid_offset(d), (int32_t)pid);
    else
        put_i16(s + slot_pid_offset(d), (int16_t)pid);
    put_i16(s + slot_waiting_offset(d), 0);
    put_i16(s + slot_pending_offset(d), 0);
}

/* The data section of the record's lowest channel kind: the last one a scan
 * cycle publishes (kinds go ci, do, ao, di, ai). */
int find_group(int index, Device &d)
{
    const uint8_t *prefixes = record_at(index) + PLANT_DEV_PREFIXES;
    for (int k = 0; k < PLANT_PREFIX_KINDS; k++) {
        char prefix[PLANT_PREFIX_LEN + 1] = {(char)prefixes[PLANT_PREFIX_LEN * k],
                                             (char)prefixes[PLANT_PREFIX_LEN * k + 1], 0};
        if (!prefix[0])
            continue;
        std::string name = plant_group_section(prefix, "");
        if (plant_section_handles(name.c_str(), &d.group, NULL, &d.group_mutex) != 0)
            continue;
        int offset = -1;
        d.wide = 1;
        if (plant_waiter_slot_offset(name.c_str(), PLANT_SCHED_SLOT, 1, &offset) == 0 && offset < 0) {
            d.wide = 0;
            plant_waiter_slot_offset(name.c_str(), PLANT_SCHED_SLOT, 0, &offset);
        }
        if (offset < 0)
            return -1; /* plant_error() says why */
        d.slot = offset;
        return 0;
    }
    char text[128];
    snprintf(text, sizeof text, "device record %d has no channel group whose data section opens", index);
    return fail(ENOENT, text);
}

/* Takes our waiter slot, or gives it back, under the section's lock. */
int claim_slot(Device &d, int take)
{
    if (plant_section_enter(d.group, d.group_mutex, THREAD_JOIN_MS) != 0)
        return -1;
    DWORD holder = slot_pid(d), own = own_slot_pid(d.wide);
    int rc = 0;
    if (take && holder != 0 && holder != own) {
        char text[128];
        snprintf(text, sizeof text, "waiter slot %d is held by process %lu", PLANT_SCHED_SLOT, (unsigned long)holder);
        rc = fail(EBUSY, text);
    } else if (take || holder == own) {
        slot_write(d, take ? own : 0);
    }
    plant_section_leave(d.group, d.group_mutex);
    return rc;
}

void forget_driver(Device &d)
{
    d.pid = 0;
    d.outstanding = 0;
    d.grid = 0;
}

double ms_since(const LARGE_INTEGER &t0)
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)(t.QuadPart - t0.QuadPart) * g_sched.ms_per_tick;
}

/* What the driver published since the last look: our slot's pending count, taken
 * (as a waiter takes its pending notifications), and the group's error code. */
void take_answers(Device &d, int64_t now)
{
    if (plant_section_enter(d.group, d.group_mutex, LOCK_WAIT_MS) != 0)
        return;
    uint8_t *pending = d.group + d.slot + slot_pending_offset(d);
    int16_t count = get_i16(pending);
    if (count != 0)
        put_i16(pending, 0);
    int16_t error = get_i16(d.group + PLANT_GRP_LAST_ERROR);
    plant_section_leave(d.group, d.group_mutex);
    if (count == 0 || !d.outstanding)
        return;
    d.outstanding = 0;
    PlantSchedRequest &r = d.history.back();
    r.answered_ms = now;
    r.latency_ms = ms_since(d.sent_at);
    r.published = error == 0;
    if (r.published) {
        d.published++;
        d.last_published_ms = now;
    } else {
        d.failed++;
    }
}

void send_request(Device &d, int64_t now)
{
    if (plant_send_code(d.pid, SCAN_CODE) != 0) {
        d.skipped++; /* the driver's mailslot is gone: nothing was delivered */
        return;
    }
    QueryPerformanceCounter(&d.sent_at);
    d.outstanding = 1;
    d.requested++;
    PlantSchedRequest r = {d.grid, now, 0, 0.0, 0};
    d.history.push_back(r);
    if (d.history.size() > PLANT_SCHED_HISTORY)
        d.history.pop_front();
}

/* One look at a device: its answers first, then, under the device section's lock
 * (which guards the busy flag and the next scan time), its record and a request
 * when one is due. */
void poll_device(int index, Device &d)
{
    int64_t now = plant_sched_now_ms();
    take_answers(d, now);
    if (plant_section_enter(g_sched.records, g_sched.records_mutex, LOCK_WAIT_MS) != 0)
        return;
    const uint8_t *rec = record_at(index);
    int running = rec[PLANT_DEV_RUNNING], busy = rec[PLANT_DEV_BUSY];
    int32_t pid = get_i32(rec + PLANT_DEV_PID);
    int64_t next = stamp_ms(rec + PLANT_DEV_NEXT_SCAN);
    uint32_t rate = (uint32_t)get_i32(rec + PLANT_DEV_SCAN_RATE);
    if (!running || pid <= 0) {
        if (d.pid)
            forget_driver(d);
        d.fresh = 0; /* a driver that comes now is a new one */
    } else {
        if ((DWORD)pid != d.pid) {
            forget_driver(d);
            d.pid = (DWORD)pid;
            /* A driver found serving when scheduling starts is on its grid already;
             * a new one leaves its predecessor's time until its initialisation
             * writes its own. */
            int ready = d.fresh && !busy && rec[PLANT_DEV_INITIALISED] && next != 0;
            d.seen_next = ready ? 0 : next;
            d.await_init = !ready;
            d.saw_busy = 0;
            d.fresh = 0;
        }
        if (busy)
            d.saw_busy = 1;
        int initialised = d.await_init && d.saw_busy && !busy;
        if (next != 0 && (next != d.seen_next || initialised)) {
            d.seen_next = next;
            d.grid = next;
            d.await_init = 0;
        }
        if (d.grid != 0 && now >= d.grid) {
            if (!d.outstanding && !busy)
                send_request(d, now);
            else
                d.skipped++;
            d.grid = plant_sched_next_grid(now, rate);
        }
    }
    plant_section_leave(g_sched.records, g_sched.records_mutex);
}

DWORD WINAPI sched_thread(void *)
{
    while (!g_sched.stop) {
        EnterCriticalSection(&g_sched.guard);
        for (size_t i = 0; i < g_sched.devices.size(); i++)
            if (g_sched.devices[i].on)
                poll_device((int)i, g_sched.devices[i]);
        LeaveCriticalSection(&g_sched.guard);
        Sleep((DWORD)g_sched.poll_ms);
    }
    return 0;
}

/* The device section and the per-record state, at the first start. */
int attach(void)
{
    if (!g_sched.guard_made) {
        InitializeCriticalSection(&g_sched.guard);
        g_sched.guard_made = 1;
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        g_sched.ms_per_tick = 1000.0 / (double)f.QuadPart;
        if (!g_sched.poll_ms)
            g_sched.poll_ms = POLL_DEFAULT_MS;
    }
    if (g_sched.records)
        return 0;
    if (plant_section_handles("qd_device", &g_sched.records, NULL, &g_sched.records_mutex) != 0)
        return -1;
    g_sched.count = get_i32(g_sched.records + PLANT_DIR_OFF_COUNT);
    g_sched.devices.clear();
    g_sched.devices.resize((size_t)(g_sched.count > 0 ? g_sched.count : 0));
    return 0;
}

int check_record(int record)
{
    if (record < 0 || record >= g_sched.count) {
        char text[96];
        snprintf(text, sizeof text, "no device record %d (the section holds %d)", record, g_sched.count);
        return fail(ERANGE, text);
    }
    return 0;
}

int start_one(int record)
{
    Device &d = g_sched.devices[(size_t)record];
    if (!d.group && find_group(record, d) != 0)
        return -1;
    if (claim_slot(d, 1) != 0)
        return -1;
    forget_driver(d);
    d.fresh = 1;
    d.seen_next = 0;
    d.on = 1;
    return 0;
}

void stop_one(int record)
{
    Device &d = g_sched.devices[(size_t)record];
    if (!d.on)
        return;
    d.on = 0;
    forget_driver(d);
    claim_slot(d, 0);
}

void stop_thread(void)
{
    if (!g_sched.thread)
        return;
    InterlockedExchange(&g_sched.stop, 1);
    WaitForSingleObject(g_sched.thread, THREAD_JOIN_MS);
    CloseHandle(g_sched.thread);
    g_sched.thread = NULL;
}

int any_on(void)
{
    for (const Device &d : g_sched.devices)
        if (d.on)
            return 1;
    return 0;
}

} // namespace

int plant_sched_start(int record)
{
    if (attach() != 0)
        return -1;
    if (record != PLANT_SCHED_ALL && check_record(record) != 0)
        return -1;
    EnterCriticalSection(&g_sched.guard);
    int rc = 0;
    std::vector<int> started; /* by this call: a refusal of "all" starts none */
    for (int i = 0; i < g_sched.count && rc == 0; i++) {
        if ((record == PLANT_SCHED_ALL || i == record) && !g_sched.devices[(size_t)i].on) {
            rc = start_one(i);
            if (rc == 0)
                started.push_back(i);
        }
    }
    if (rc != 0)
        for (int i : started)
            stop_one(i);
    int on = any_on();
    LeaveCriticalSection(&g_sched.guard);
    if (on && !g_sched.thread) {
        InterlockedExchange(&g_sched.stop, 0);
        g_sched.thread = CreateThread(NULL, 0, sched_thread, NULL, 0, NULL);
        if (!g_sched.thread) {
            char text[96];
            snprintf(text, sizeof text, "CreateThread failed with error %lu", (unsigned long)GetLastError());
            return fail(EIO, text);
        }
    }
    return rc;
}

int plant_sched_stop(int record)
{
    if (!g_sched.records)
        return 0;
    if (record != PLANT_SCHED_ALL && check_record(record) != 0)
        return -1;
    EnterCriticalSection(&g_sched.guard);
    for (int i = 0; i < g_sched.count; i++)
        if (record == PLANT_SCHED_ALL || i == record)
            stop_one(i);
    int on = any_on();
    LeaveCriticalSection(&g_sched.guard);
    if (!on)
        stop_thread();
    return 0;
}

void plant_sched_reset(void)
{
    plant_sched_stop(PLANT_SCHED_ALL);
    if (!g_sched.guard_made)
        return;
    EnterCriticalSection(&g_sched.guard);
    g_sched.devices.clear();
    g_sched.records = NULL;
    g_sched.records_mutex = NULL;
    g_sched.count = 0;
    LeaveCriticalSection(&g_sched.guard);
}

int plant_sched_find(uint16_t number)
{
    if (attach() != 0)
        return -1;
    for (int i = 0; i < g_sched.count; i++) {
        uint16_t n;
        memcpy(&n, record_at(i) + PLANT_DEV_NUMBER, 2);
        if (n == number)
            return i;
    }
    char text[64];
    snprintf(text, sizeof text, "no device number %u in qd_device", (unsigned)number);
    return fail(ENOENT, text);
}

int plant_sched_stats(int record, PlantSchedStats *stats)
{
    if (attach() != 0 || check_record(record) != 0)
        return -1;
    EnterCriticalSection(&g_sched.guard);
    const Device &d = g_sched.devices[(size_t)record];
    stats->on = d.on;
    stats->requested = d.requested;
    stats->published = d.published;
    stats->failed = d.failed;
    stats->skipped = d.skipped;
    stats->outstanding = d.outstanding;
    stats->last_published_ms = d.last_published_ms;
    stats->now_ms = plant_sched_now_ms();
    LeaveCriticalSection(&g_sched.guard);
    return 0;
}

int plant_sched_requests(int record, std::vector<PlantSchedRequest> &requests)
{
    if (attach() != 0 || check_record(record) != 0)
        return -1;
    EnterCriticalSection(&g_sched.guard);
    const Device &d = g_sched.devices[(size_t)record];
    requests.assign(d.history.begin(), d.history.end());
    LeaveCriticalSection(&g_sched.guard);
    return 0;
}

void plant_sched_poll(DWORD ms)
{
    InterlockedExchange(&g_sched.poll_ms, (LONG)(ms < POLL_MIN_MS ? POLL_MIN_MS : ms > POLL_MAX_MS ? POLL_MAX_MS : ms));
}

int64_t plant_sched_next_grid(int64_t t, uint32_t interval)
{
    if (interval == 0)
        return t;
    int64_t midnight = t - t % DAY_MS;
    int64_t m = t - midnight + interval;
    int64_t step = interval < GRID_STEP_MAX_MS ? interval : GRID_STEP_MAX_MS;
    return midnight + m - m % step;
}

int64_t plant_sched_now_ms(void)
{
    SYSTEMTIME local;
    FILETIME ft;
    GetLocalTime(&local);
    SystemTimeToFileTime(&local, &ft); /* the local clock counted as UTC, as the driver counts it */
    ULARGE_INTEGER v;
    v.LowPart = ft.dwLowDateTime;
    v.HighPart = ft.dwHighDateTime;
    return ((int64_t)v.QuadPart - FILETIME_1970) / 10000;
}
