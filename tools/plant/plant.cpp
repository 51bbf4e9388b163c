/* plant: sections, directory and channel group layouts, section locks, mailslot
 * recorders and notification codes of the supervisory server's stand-in. Called by
 * plant.exe's command dispatcher (plant_main.cpp); see plant.h.
 *
 * Everything is laid out by the offsets of plant.h: nothing here may come from the
 * product library, or a layout mistake there would be repeated here and pass. */
#include "plant.h"

#include <ctype.h>
#include <errno.h>
#include <sddl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Builds and opens named shared-memory sections, holds their mutexes on request, records what
// arrives in mailslots and writes codes to other processes' mailslots. Callers name a section;
// get_section finds it in g_plant or opens and caches it, and the copy, lock and dump functions
// work on the cached view. Locks and recorders each wait in a thread of their own, which is joined
// before its handles are closed. g_plant has no lock, so the functions that use it must be called
// from one thread at a time.
struct Section {
    char name[PLANT_NAME_MAX + 1];
    HANDLE mapping;
    HANDLE mutex;       /* NULL until needed for a section another process made */
    uint8_t *view;
    size_t total;       /* size field + 108, bounded by the mapping */
};

/* A lock held by a thread of the plant: a mutex belongs to the thread that took
 * it, so the thread lives as long as the lock is held. */
struct HeldLock {
    char name[PLANT_NAME_MAX + 1];
    // Borrowed from the Section, like the view below: free_lock must not close it, because the
    // section goes on using it for later locks.
    HANDLE mutex;
    uint8_t *view;
    HANDLE thread;
    HANDLE taken;       /* set by the thread once it owns the mutex */
    HANDLE cancel;      /* gives up a wait that has not succeeded yet */
    HANDLE release;     /* ends the hold */
    // Set when the previous owner ended without releasing the mutex; written before `taken` is
    // signalled, so it is settled once await_lock succeeds.
    volatile LONG abandoned;
};

// One mailslot name and what arrived on it. It stays in g_plant after it is stopped, so its
// messages can still be read and the name can be served again.
struct Recorder {
    std::string name;
    HANDLE slot;        /* INVALID_HANDLE_VALUE once stopped */
    HANDLE thread;
    volatile LONG stop;
    CRITICAL_SECTION guard; /* messages are appended by the thread, read by commands */
    // One element per message in order of arrival; a message of zero bytes is kept as an empty
    // element.
    std::vector<std::vector<uint8_t>> messages;
};

/* A recorder's read waits this long before it looks at its stop flag again. */
const DWORD RECORDER_POLL_MS = 20;
// Upper limit for joining a lock or recorder thread. When it runs out the thread may still be
// using its handles and its struct, so these are left alone.
const DWORD THREAD_JOIN_MS = 5000;
// Only the starting size: recorder_thread enlarges its buffer when a longer message is waiting.
const size_t RECORDER_BUFFER = 64 * 1024;
const size_t MAILSLOT_NAME_MAX = 200;

// All state shared by the functions below. The lock and recorder threads do not touch it; each
// works on the HeldLock or Recorder it was given.
struct {
    std::vector<Section> sections;
    std::vector<HeldLock *> locks;
    std::vector<Recorder *> recorders;
    SECURITY_ATTRIBUTES sa;
    int sa_built;
} g_plant;

/* Per thread: the scheduler's thread sends codes while the command thread works. */
thread_local char t_error[512];

/* A failed system call: its error code goes into the text. */
void fail_win32(const char *call, const char *object)
{
    // Read before any other call, which could overwrite the thread's last error.
    DWORD e = GetLastError();
    plant_set_error(EIO, "%s %s failed with error %lu", call, object, (unsigned long)e);
}

/* The one descriptor of every object other processes open: full access for
 * LocalSystem and Administrators, read/write/execute/synchronize for
 * Authenticated Users. */
SECURITY_ATTRIBUTES *security_attributes()
{
    // The descriptor is built once and kept for the life of the process, since each later
    // CreateMutexA, CreateFileMappingA and CreateMailslotA call uses it through g_plant.sa.
    if (g_plant.sa_built)
        return &g_plant.sa;
    PSECURITY_DESCRIPTOR sd = NULL;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
            "D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0xe0100000;;;AU)", SDDL_REVISION_1, &sd, NULL)) {
        fail_win32("ConvertStringSecurityDescriptorToSecurityDescriptorA", "");
        return NULL;
    }
    g_plant.sa.nLength = sizeof g_plant.sa;
    g_plant.sa.lpSecurityDescriptor = sd;
    g_plant.sa.bInheritHandle = FALSE;
    g_plant.sa_built = 1;
    return &g_plant.sa;
}

// These helpers go through memcpy because a field may lie at an offset that is not aligned for its
// type; values are stored in the machine's own byte order.
void put_u16(uint8_t *p, uint16_t v) { memcpy(p, &v, 2); }
void put_u32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }
void put_i32(uint8_t *p, int32_t v) { memcpy(p, &v, 4); }
int32_t get_i32(const uint8_t *p) { int32_t v; memcpy(&v, p, 4); return v; }
int16_t get_i16(const uint8_t *p) { int16_t v; memcpy(&v, p, 2); return v; }

/* Copies at most width bytes: a text as long as its field fills it without NUL. */
void put_text(uint8_t *field, const char *text, size_t width)
{
    // A NULL text writes nothing, and a short one leaves the rest of the field as it was. The
    // directory builders rely on plant_section_create having zeroed the view, which pads the field
    // with NULs.
    if (text)
        memcpy(field, text, strnlen(text, width));
}

// The length limit is what lets callers copy the name with its NUL into Section::name without
// another check.
int check_name(const char *name)
{
    if (!name || !*name || strlen(name) > PLANT_NAME_MAX) {
        plant_set_error(EINVAL, "section name '%s' is empty or longer than %d characters",
             name ? name : "", PLANT_NAME_MAX);
        return -1;
    }
    return 0;
}

// For "qd_device" this gives "Global\qd_device", a name visible from every session, and mutex_name
// below gives "Global\Global\qd_device.mut".
std::string mapping_name(const char *name) { return std::string("Global\\") + name; }
/* The lock's name carries the "Global\" prefix twice. */
std::string mutex_name(const char *name) { return std::string("Global\\Global\\") + name + ".mut"; }

// Compares case-sensitively, as Windows does for the names of kernel objects. The pointer is good
// only until g_plant.sections grows or is cleared.
Section *find_section(const char *name)
{
    for (Section &s : g_plant.sections)
        if (strcmp(s.name, name) == 0)
            return &s;
    return NULL;
}

// Rounds the data length up so that the tables behind the data start on a multiple of the unit. A
// length of 57 becomes (57 + 1) / 2 * 2 = 58, or (57 + 3) / 4 * 4 = 60 in the legacy layout.
int32_t rounded_length(int32_t length, PlantLayout layout)
{
    int32_t unit = layout == PLANT_LAYOUT_LEGACY ? 4 : 2;
    return (length + unit - 1) / unit * unit;
}

// The value stored in the header's size field. It does not count the bytes before
// PLANT_CONTROL_OFFSET, so the whole section is this value plus that offset, as
// plant_section_create and open_section both reckon it.
int32_t size_field(int32_t rounded, PlantLayout layout)
{
    switch (layout) {
    case PLANT_LAYOUT_NT: return rounded + PLANT_NT_SIZE_EXTRA;
    case PLANT_LAYOUT_NT_OLD: return rounded + PLANT_NTOLD_SIZE_EXTRA;
    default: return rounded + PLANT_LEGACY_SIZE_EXTRA;
    }
}

// Distance from the waiter table to the registration table. No field stores the layout itself:
// fill_header places the tables this far apart and section_layout recognises the layout by it, so
// the three values must stay distinct.
int32_t waiter_area(PlantLayout layout)
{
    switch (layout) {
    case PLANT_LAYOUT_NT: return PLANT_NT_WAITER_AREA;
    case PLANT_LAYOUT_NT_OLD: return PLANT_NTOLD_WAITER_AREA;
    default: return PLANT_LEGACY_WAITER_AREA;
    }
}

// Expects a zeroed view and a name that check_name accepted. The data length is stored as the
// caller gave it; only the size and the table offsets use the rounded length.
void fill_header(uint8_t *view, const char *name, int32_t length, PlantLayout layout)
{
    int32_t rounded = rounded_length(length, layout);
    int32_t w = PLANT_OFF_DATA + rounded;
    put_u16(view + PLANT_OFF_MAGIC, PLANT_SECTION_MAGIC);
    put_i32(view + PLANT_OFF_SIZE, size_field(rounded, layout));
    put_i32(view + PLANT_OFF_NAME_OFFSET, PLANT_NAME_OFFSET);
    put_i32(view + PLANT_OFF_CONTROL_OFFSET, PLANT_CONTROL_OFFSET);
    memcpy(view + PLANT_NAME_OFFSET, name, strlen(name) + 1);
    put_i32(view + PLANT_OFF_DATA_LENGTH, length);
    put_i32(view + PLANT_OFF_WAITERS, w);
    put_i32(view + PLANT_OFF_REGISTRATIONS, w + waiter_area(layout));
}

/* Opens a section that another process created, for reading and writing. */
Section *open_section(const char *name)
{
    std::string mname = mapping_name(name);
    HANDLE h = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, mname.c_str());
    if (!h) {
        // A section that does not exist gets ENOENT, so callers can tell it from the other system
        // failures, which are reported as EIO.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            plant_set_error(ENOENT, "no section %s", name);
            return NULL;
        }
        fail_win32("OpenFileMappingA", mname.c_str());
        return NULL;
    }
    // A length of 0 maps the whole object, whose size is not known at this point.
    uint8_t *view = (uint8_t *)MapViewOfFile(h, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    MEMORY_BASIC_INFORMATION info;
    if (!view || VirtualQuery(view, &info, sizeof info) != sizeof info) {
        fail_win32(view ? "VirtualQuery" : "MapViewOfFile", mname.c_str());
        if (view)
            UnmapViewOfFile(view);
        CloseHandle(h);
        return NULL;
    }
    // The region size is a whole number of pages, so it is usually larger than the section. It
    // serves as the upper bound for the size that the header declares.
    size_t total = info.RegionSize;
    if (total >= PLANT_OFF_SIZE + 4) {
        // Added in 64 bits so that a huge size field cannot overflow. With a region of 4096 and a
        // declared sum of 700 the total becomes 700; a sum of 5000, or one not above zero, is
        // ignored and the total stays 4096.
        int64_t declared = (int64_t)get_i32(view + PLANT_OFF_SIZE) + PLANT_CONTROL_OFFSET;
        if (declared > 0 && (uint64_t)declared <= total)
            total = (size_t)declared;
    }
    // The mutex stays NULL here and is opened by section_mutex at first need, so a section can be
    // read even if its mutex does not exist.
    Section s = {};
    memcpy(s.name, name, strlen(name) + 1);
    s.mapping = h;
    s.view = view;
    s.total = total;
    // Growing the vector may move its elements, so a Section pointer obtained earlier must not be
    // used after this. The mapped views themselves do not move.
    g_plant.sections.push_back(s);
    return &g_plant.sections.back();
}

// Every access by name goes through here. An opened section stays cached until
// plant_release_sections, so later calls see the same mapping even if its creator has ended.
Section *get_section(const char *name)
{
    if (check_name(name) != 0)
        return NULL;
    Section *s = find_section(name);
    return s ? s : open_section(name);
}

// The sum is taken in 64 bits, so a large offset plus length cannot wrap round. In a section of
// 700 bytes, 10 bytes at offset 690 pass and 11 bytes fail with ERANGE.
int check_range(const Section *s, int offset, int length)
{
    if (offset < 0 || length < 0 || (int64_t)offset + length > (int64_t)s->total) {
        plant_set_error(ERANGE, "%d bytes at offset %d are outside section %s (%lu bytes)", length, offset,
             s->name, (unsigned long)s->total);
        return -1;
    }
    return 0;
}

/* The table layout of a section, told by the distance between its tables. */
int section_layout(const Section *s, PlantLayout *layout)
{
    // Only the difference between the two header fields counts, so the answer does not depend on
    // the data length. A section whose header was not filled in usually ends in the error branch
    // below.
    int32_t gap = get_i32(s->view + PLANT_OFF_REGISTRATIONS) - get_i32(s->view + PLANT_OFF_WAITERS);
    if (gap == PLANT_NT_WAITER_AREA)
        *layout = PLANT_LAYOUT_NT;
    else if (gap == PLANT_NTOLD_WAITER_AREA)
        *layout = PLANT_LAYOUT_NT_OLD;
    else if (gap == PLANT_LEGACY_WAITER_AREA)
        *layout = PLANT_LAYOUT_LEGACY;
    else {
        plant_set_error(EINVAL, "section %s has tables %d bytes apart, no known layout", s->name, (int)gap);
        return -1;
    }
    return 0;
}

// Both 0 and max are allowed. Callers check before they multiply a count by a record size.
int check_count(const char *what, int count, int max)
{
    if (count < 0 || count > max) {
        plant_set_error(EINVAL, "%s count %d outside 0..%d", what, count, max);
        return -1;
    }
    return 0;
}

void put_prefix(uint8_t *field, const char *prefix)
{
    put_text(field, prefix, PLANT_PREFIX_LEN);
}

/* "qd_" + the prefix cut at 2 characters and upper-cased, + suffix. */
std::string group_section_name(const char *prefix, const char *suffix)
{
    // The prefix must not be NULL. "ab" with "_conf" gives "qd_AB_conf", and an empty suffix gives
    // "qd_AB", the data section.
    std::string name = "qd_";
    for (size_t i = 0; i < PLANT_PREFIX_LEN && prefix[i]; i++)
        name += (char)toupper((unsigned char)prefix[i]);
    return name + suffix;
}

// ---- lock threads ----

void write_owner(uint8_t *view, int taking)
{
    // The field has 16 bits, so only the low half of the process id is kept: 70000 is 0x11170 and
    // is stored as 0x1170. Ids above 0x7FFF turn negative here, as they do in get_i16, so the
    // comparison below still matches.
    int16_t own = (int16_t)(GetCurrentProcessId() & 0xFFFF);
    if (taking) {
        // Must run while the calling thread owns the mutex, which is the only thing that protects
        // these two fields.
        put_u16(view + PLANT_OFF_OWNER, (uint16_t)own);
        put_i32(view + PLANT_OFF_RECURSION, 1);
    } else if (get_i16(view + PLANT_OFF_OWNER) == own) {
        // The fields are cleared only while they still name this process, so an entry that someone
        // else wrote in the meantime survives.
        put_u16(view + PLANT_OFF_OWNER, 0);
        put_i32(view + PLANT_OFF_RECURSION, 0);
    }
}

DWORD WINAPI lock_thread(void *arg)
{
    HeldLock *l = (HeldLock *)arg;
    HANDLE waits[2] = {l->cancel, l->mutex}; /* a cancel wins over a late success */
    // The wait has no limit of its own; await_lock keeps the time and signals cancel when it runs
    // out.
    DWORD r = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    // An abandoned mutex is owned just like a normally acquired one. In the other cases the thread
    // ends without it: with exit code 0 after a cancel, or with the system's error code, which
    // await_lock puts in its message.
    if (r != WAIT_OBJECT_0 + 1 && r != WAIT_ABANDONED_0 + 1)
        return r == WAIT_OBJECT_0 ? 0 : GetLastError();
    InterlockedExchange(&l->abandoned, r == WAIT_ABANDONED_0 + 1);
    /* The server's lock records its holder as every process does. */
    write_owner(l->view, 1);
    // Signalled last, so that a caller who sees it finds the owner fields and the abandoned flag
    // already written.
    SetEvent(l->taken);
    WaitForSingleObject(l->release, INFINITE);
    // Comes before ReleaseMutex: once the mutex is free, another process may write its own id into
    // these fields.
    write_owner(l->view, 0);
    if (!ReleaseMutex(l->mutex))
        return GetLastError();
    return 0;
}

// Accepts both values that stand for "no handle", because CreateFile and CreateMailslot report
// failure with INVALID_HANDLE_VALUE while most other calls return NULL.
void close_if(HANDLE h)
{
    if (h && h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
}

// Call this only when the lock thread has ended or never started, since the thread waits on these
// events and reads the struct.
void free_lock(HeldLock *l)
{
    close_if(l->thread);
    close_if(l->taken);
    close_if(l->cancel);
    close_if(l->release);
    delete l;
}

HeldLock *find_lock(const char *name)
{
    for (HeldLock *l : g_plant.locks)
        if (strcmp(l->name, name) == 0)
            return l;
    return NULL;
}

// Returns the mutex the section was created with, or opens it by name and caches it. The section
// owns the handle and plant_release_sections closes it. A failed open leaves NULL, so the next
// call tries again.
HANDLE section_mutex(Section *s)
{
    if (s->mutex)
        return s->mutex;
    std::string n = mutex_name(s->name);
    s->mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, n.c_str());
    if (!s->mutex)
        fail_win32("OpenMutexA", n.c_str());
    return s->mutex;
}

HeldLock *start_lock_thread(Section *s, HANDLE mutex)
{
    // The parentheses zero the struct, so free_lock can run after any of the steps below has
    // failed and skips the handles not yet made.
    HeldLock *l = new HeldLock();
    memcpy(l->name, s->name, sizeof l->name);
    l->mutex = mutex;
    l->view = s->view;
    // All three are manual-reset events that start unsignalled. They stay set once signalled, so
    // it does not matter whether the other side is already waiting.
    l->taken = CreateEventA(NULL, TRUE, FALSE, NULL);
    l->cancel = CreateEventA(NULL, TRUE, FALSE, NULL);
    l->release = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (!l->taken || !l->cancel || !l->release) {
        fail_win32("CreateEventA", s->name);
        free_lock(l);
        return NULL;
    }
    l->thread = CreateThread(NULL, 0, lock_thread, l, 0, NULL);
    if (!l->thread) {
        fail_win32("CreateThread", s->name);
        free_lock(l);
        return NULL;
    }
    return l;
}

/* Waits for the thread to hold the lock; on failure the thread is ended. */
int await_lock(HeldLock *l, DWORD timeout_ms)
{
    // Waiting on the thread as well notices at once when it ends without the mutex, instead of
    // sitting out the whole timeout.
    HANDLE waits[2] = {l->taken, l->thread};
    DWORD r = WaitForMultipleObjects(2, waits, FALSE, timeout_ms);
    if (r == WAIT_OBJECT_0)
        return 0;
    SetEvent(l->cancel);
    DWORD end = WaitForSingleObject(l->thread, THREAD_JOIN_MS);
    DWORD code = 0;
    GetExitCodeThread(l->thread, &code);
    // Only a timeout becomes ETIMEDOUT. Otherwise the thread ended by itself, and its exit code is
    // the error of its failed wait.
    if (r == WAIT_TIMEOUT)
        plant_set_error(ETIMEDOUT, "lock of %s not taken within %lu ms", l->name, (unsigned long)timeout_ms);
    else
        plant_set_error(EIO, "waiting for the lock of %s failed with error %lu", l->name, (unsigned long)code);
    if (end == WAIT_OBJECT_0)
        free_lock(l);
    /* else the thread still runs: leaving its handles is all that is safe. */
    return -1;
}

// ---- mailslot recorders ----

void record(Recorder *r, const uint8_t *bytes, DWORD length)
{
    // Held only while the copy is appended, so a command that reads the messages delays the
    // recorder but loses nothing: new messages queue in the mailslot.
    EnterCriticalSection(&r->guard);
    r->messages.emplace_back(bytes, bytes + length);
    LeaveCriticalSection(&r->guard);
}

// Reads one message per pass until the stop flag is set. The mailslot's read timeout brings
// ReadFile back regularly even when nothing arrives, so the flag is noticed without an event.
DWORD WINAPI recorder_thread(void *arg)
{
    Recorder *r = (Recorder *)arg;
    std::vector<uint8_t> buffer(RECORDER_BUFFER);
    while (!r->stop) {
        DWORD n = 0;
        if (ReadFile(r->slot, buffer.data(), (DWORD)buffer.size(), &n, NULL)) {
            record(r, buffer.data(), n);
            continue;
        }
        DWORD e = GetLastError();
        DWORD next = 0;
        // A message longer than the buffer stays in the mailslot. For one of 100000 bytes the
        // buffer grows from 65536 to 100000 and the next pass reads it whole.
        if (e == ERROR_INSUFFICIENT_BUFFER && GetMailslotInfo(r->slot, NULL, &next, NULL, NULL) &&
            next != MAILSLOT_NO_MESSAGE && next > buffer.size()) {
            buffer.resize(next);
            continue;
        }
        if (e != ERROR_SEM_TIMEOUT)
            Sleep(RECORDER_POLL_MS); /* an unexpected error must not spin */
    }
    return 0;
}

// Ignores case, as Windows does for mailslot names, so "A.slt" and "a.slt" share one recorder.
// Stopped recorders are found too.
Recorder *find_recorder(const char *name)
{
    for (Recorder *r : g_plant.recorders)
        if (_stricmp(r->name.c_str(), name) == 0)
            return r;
    return NULL;
}

// Stopping a recorder that is already stopped succeeds. The messages are kept for plant_messages.
int stop_recorder(Recorder *r)
{
    if (r->slot == INVALID_HANDLE_VALUE)
        return 0;
    InterlockedExchange(&r->stop, 1);
    // The thread must be gone before its slot is closed, because it may be inside ReadFile on that
    // handle. After a timeout the flag stays set and the slot stays marked as served, so a later
    // call can join again.
    if (WaitForSingleObject(r->thread, THREAD_JOIN_MS) != WAIT_OBJECT_0) {
        plant_set_error(ETIMEDOUT, "recorder of %s did not stop", r->name.c_str());
        return -1;
    }
    CloseHandle(r->thread);
    r->thread = NULL;
    CloseHandle(r->slot);
    r->slot = INVALID_HANDLE_VALUE;
    return 0;
}

} // namespace

const char *plant_error(void) { return t_error; }

// Formats into the calling thread's buffer, cutting the text at 511 characters, and always returns
// -1. errno is set last so that the formatting cannot change it.
int plant_set_error(int code, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(t_error, sizeof t_error, fmt, ap);
    va_end(ap);
    errno = code;
    return -1;
}

// Matches the exact lower-case words; on failure *layout is left untouched.
int plant_layout_parse(const char *text, PlantLayout *layout)
{
    static const struct { const char *name; PlantLayout layout; } names[] = {
        {"nt", PLANT_LAYOUT_NT}, {"ntold", PLANT_LAYOUT_NT_OLD}, {"legacy", PLANT_LAYOUT_LEGACY}};
    for (const auto &n : names)
        if (strcmp(text, n.name) == 0) {
            *layout = n.layout;
            return 0;
        }
    plant_set_error(EINVAL, "unknown layout '%s' (nt, ntold, legacy)", text);
    return -1;
}

// Creates mutex and section, writes the header and registers both in g_plant, which owns them from
// then on. Returns the start of the view, not of the data. A section that exists already is an
// error with errno EEXIST, which installation_section_create depends on.
uint8_t *plant_section_create(const char *name, int32_t data_length, PlantLayout layout)
{
    if (check_name(name) != 0 || check_count("data length", data_length, PLANT_DATA_LENGTH_MAX) != 0)
        return NULL;
    SECURITY_ATTRIBUTES *sa = security_attributes();
    if (!sa)
        return NULL;
    /* The lock exists before the section, so whoever finds the section can lock it. */
    std::string mtx = mutex_name(name), map = mapping_name(name);
    HANDLE mutex = CreateMutexA(sa, FALSE, mtx.c_str());
    if (!mutex) {
        fail_win32("CreateMutexA", mtx.c_str());
        return NULL;
    }
    // The size field leaves out the bytes before the control offset, so they are added back to get
    // the size of the mapping.
    DWORD total = (DWORD)size_field(rounded_length(data_length, layout), layout) + PLANT_CONTROL_OFFSET;
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, sa, PAGE_READWRITE, 0, total, map.c_str());
    // For a name already in use Windows returns a valid handle to the existing object and tells
    // the difference only through the last error. It must therefore be read directly after the
    // call, and the handle still has to be closed.
    if (!mapping || GetLastError() == ERROR_ALREADY_EXISTS) {
        if (mapping)
            plant_set_error(EEXIST, "section %s exists already", name);
        else
            fail_win32("CreateFileMappingA", map.c_str());
        close_if(mapping);
        CloseHandle(mutex);
        return NULL;
    }
    uint8_t *view = (uint8_t *)MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, total);
    if (!view) {
        fail_win32("MapViewOfFile", map.c_str());
        CloseHandle(mapping);
        CloseHandle(mutex);
        return NULL;
    }
    memset(view, 0, total);
    fill_header(view, name, data_length, layout);
    Section s = {};
    memcpy(s.name, name, strlen(name) + 1);
    s.mapping = mapping;
    s.mutex = mutex;
    s.view = view;
    s.total = total;
    g_plant.sections.push_back(s);
    return view;
}

// The pointer stays valid until plant_release_sections. `total` may be NULL.
uint8_t *plant_section_view(const char *name, size_t *total)
{
    Section *s = get_section(name);
    if (!s)
        return NULL;
    if (total)
        *total = s->total;
    return s->view;
}

// Gives a caller what plant_section_enter and plant_section_leave need. g_plant keeps ownership of
// the view and the mutex, so the caller must not close them; the outputs are written only on
// success.
int plant_section_handles(const char *name, uint8_t **view, size_t *total, HANDLE *mutex)
{
    Section *s = get_section(name);
    if (!s || !section_mutex(s))
        return -1;
    *view = s->view;
    if (total)
        *total = s->total;
    *mutex = s->mutex;
    return 0;
}

// Takes the mutex in the calling thread, unlike plant_lock, so the same thread has to call
// plant_section_leave. It uses only its arguments and not g_plant. The recursion field is set to 1
// rather than counted up, so calls must not be nested.
int plant_section_enter(uint8_t *view, HANDLE mutex, DWORD timeout_ms)
{
    DWORD r = WaitForSingleObject(mutex, timeout_ms);
    if (r == WAIT_TIMEOUT) {
        plant_set_error(ETIMEDOUT, "section lock not taken within %lu ms", (unsigned long)timeout_ms);
        return -1;
    }
    // An abandoned mutex counts as taken, and the caller is not told that the previous owner ended
    // while holding it.
    if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) {
        fail_win32("WaitForSingleObject", "section lock");
        return -1;
    }
    write_owner(view, 1);
    return 0;
}

void plant_section_leave(uint8_t *view, HANDLE mutex)
{
    write_owner(view, 0);
    ReleaseMutex(mutex);
}

void plant_release_sections(void)
{
    // Has to come first: on release the lock threads still write the owner fields through the
    // views that are unmapped below.
    plant_unlock_all();
    for (Section &s : g_plant.sections) {
        UnmapViewOfFile(s.view);
        close_if(s.mapping);
        close_if(s.mutex);
    }
    g_plant.sections.clear();
}

std::string plant_group_section(const char *prefix, const char *suffix)
{
    return group_section_name(prefix, suffix);
}

// Copies raw bytes at an offset from the start of the section, header included. It does not take
// the section lock, so a caller who needs a consistent picture has to hold it.
int plant_section_read(const char *name, int offset, void *dst, int length)
{
    Section *s = get_section(name);
    if (!s || check_range(s, offset, length) != 0)
        return -1;
    memcpy(dst, s->view + offset, (size_t)length);
    return 0;
}

// The header and tables can be overwritten as well as the data, since only the section's bounds
// are checked. A changed table offset affects the later offset functions, which read it anew on
// each call.
int plant_section_write(const char *name, int offset, const void *src, int length)
{
    Section *s = get_section(name);
    if (!s || check_range(s, offset, length) != 0)
        return -1;
    memcpy(s->view + offset, src, (size_t)length);
    return 0;
}

// Slots count from 1. A width that the layout does not have is no error: the result is 0 with
// *offset set to -1, so callers must look at both.
int plant_waiter_slot_offset(const char *name, int k, int wide, int *offset)
{
    Section *s = get_section(name);
    PlantLayout layout;
    if (!s || section_layout(s, &layout) != 0)
        return -1;
    if (k < 1 || k > PLANT_SLOTS) {
        plant_set_error(EINVAL, "waiter slot %d outside 1..%d", k, PLANT_SLOTS);
        return -1;
    }
    int w = get_i32(s->view + PLANT_OFF_WAITERS), i = k - 1;
    // This layout holds both widths, all narrow slots first. Slot 3 has i = 2, so its narrow form
    // is two narrow slots after w, and its wide form two wide slots after the end of the narrow
    // table.
    if (layout == PLANT_LAYOUT_NT)
        *offset = wide ? w + PLANT_SLOTS * PLANT_SLOT16_SIZE + i * PLANT_SLOT32_SIZE
                       : w + i * PLANT_SLOT16_SIZE;
    else if (layout == PLANT_LAYOUT_NT_OLD)
        *offset = wide ? -1 : w + i * PLANT_SLOT16_SIZE;
    else
        *offset = wide ? w + i * PLANT_SLOT32_SIZE : -1;
    return 0;
}

// Works like plant_waiter_slot_offset, with -1 in *offset for a width the layout lacks, but
// registrations count from 0.
int plant_registration_offset(const char *name, int r, int wide, int *offset)
{
    Section *s = get_section(name);
    PlantLayout layout;
    if (!s || section_layout(s, &layout) != 0)
        return -1;
    if (r < 0 || r >= PLANT_REGISTRATIONS) {
        plant_set_error(EINVAL, "registration %d outside 0..%d", r, PLANT_REGISTRATIONS - 1);
        return -1;
    }
    int base = get_i32(s->view + PLANT_OFF_REGISTRATIONS);
    if (layout == PLANT_LAYOUT_NT)
        *offset = wide ? base + PLANT_REGISTRATIONS * PLANT_REG16_SIZE + r * PLANT_REG32_SIZE
                       : base + r * PLANT_REG16_SIZE;
    else if (layout == PLANT_LAYOUT_NT_OLD)
        *offset = wide ? -1 : base + r * PLANT_REG16_SIZE;
    else
        *offset = wide ? base + r * PLANT_REG32_SIZE : -1;
    return 0;
}

size_t plant_hex_dump_capacity(size_t total)
{
    // A dump line is at most 79 characters, and the spare lines cover a partial last row. For 40
    // bytes this gives 128 + (2 + 2) * 80 = 448, while the three rows take 237.
    return 128 + (total / 16 + 2) * 80;
}

static int dump_line(char *out, size_t capacity, size_t offset, const uint8_t *p, size_t n)
{
    char hex[16 * 3 + 2] = "", text[17] = "";
    for (size_t i = 0; i < n; i++) {
        // The extra blank before the ninth byte splits the row in two halves. A full row takes 2 +
        // 15 * 3 + 1 = 48 characters, which fits the buffer with its NUL.
        snprintf(hex + strlen(hex), sizeof hex - strlen(hex), i == 8 ? "  %02x" : i ? " %02x" : "%02x", p[i]);
        text[i] = p[i] >= 0x20 && p[i] < 0x7F ? (char)p[i] : '.';
    }
    text[n] = 0;
    return snprintf(out, capacity, "%08lx  %-49s |%s|\n", (unsigned long)offset, hex, text);
}

int plant_hex_dump(const char *name, char *out, size_t capacity)
{
    Section *s = get_section(name);
    if (!s)
        return -1;
    size_t used = (size_t)snprintf(out, capacity, "section %s, %lu bytes\n", s->name, (unsigned long)s->total);
    int starred = 0;
    // snprintf returns the length it would have needed, so a text that was cut pushes `used` to
    // the capacity or beyond. That ends the loop before the remaining space could be computed as
    // negative, and the check after the loop reports it.
    for (size_t off = 0; off < s->total && used < capacity; off += 16) {
        size_t n = s->total - off < 16 ? s->total - off : 16;
        /* A run of identical full lines shows as its first line and a "*". */
        if (off >= 16 && n == 16 && off + 16 < s->total && memcmp(s->view + off, s->view + off - 16, 16) == 0) {
            // The last row is exempt from the folding above, so a dump always ends with the offset
            // and bytes of the section's end. Three equal rows in the middle print as the first
            // row and one star.
            if (!starred)
                used += (size_t)snprintf(out + used, capacity - used, "*\n");
            starred = 1;
            continue;
        }
        starred = 0;
        used += (size_t)dump_line(out + used, capacity - used, off, s->view + off, n);
    }
    if (used >= capacity) {
        plant_set_error(ENOSPC, "hex dump of %s does not fit %lu bytes", s->name, (unsigned long)capacity);
        return -1;
    }
    return (int)used;
}

/* The installation's own sections (directories and channel groups) have fixed
 * names. When a test's plant has just ended, Wine may not yet have closed the
 * handles of its processes although they have exited, so an existing name is
 * tried again for a while before it counts as taken. */
static uint8_t *installation_section_create(const char *name, int32_t data_length, PlantLayout layout)
{
    const DWORD wait_ms = 5000, step_ms = 20;
    for (DWORD waited = 0;; waited += step_ms) {
        uint8_t *view = plant_section_create(name, data_length, layout);
        // Only EEXIST is worth another try. The waits add up to 250 sleeps of 20 ms, so the last
        // attempt comes after about five seconds, and its error is the one the caller sees.
        if (view || errno != EEXIST || waited >= wait_ms)
            return view;
        Sleep(step_ms);
    }
}

// Writes the count, then all device records, then, if asked for, one communication prefix per
// device as a separate array behind the last record. Text fields rely on the zeroed view for their
// padding.
int plant_create_devices(const PlantDevice *devices, int count, int comm_prefixes, PlantLayout layout)
{
    if (check_count("device", count, 10000) != 0)
        return -1;
    // The optional prefix adds to the length per device although it is not stored inside the
    // record.
    int per_device = PLANT_DEV_RECORD_SIZE + (comm_prefixes ? PLANT_PREFIX_LEN : 0);
    uint8_t *view = installation_section_create("qd_device", 4 + per_device * count, layout);
    if (!view)
        return -1;
    put_i32(view + PLANT_DIR_OFF_COUNT, count);
    // With three devices the array starts three record sizes after the first record, and the
    // prefix of device 2 lies two prefix lengths into it.
    uint8_t *comm = view + PLANT_DIR_OFF_RECORDS + PLANT_DEV_RECORD_SIZE * count;
    for (int i = 0; i < count; i++) {
        const PlantDevice &d = devices[i];
        uint8_t *rec = view + PLANT_DIR_OFF_RECORDS + PLANT_DEV_RECORD_SIZE * i;
        put_text(rec + PLANT_DEV_TYPE_NAME, d.type_name, PLANT_DEV_TYPE_NAME_LEN);
        put_text(rec + PLANT_DEV_PRINT_NAME, d.print_name, PLANT_DEV_PRINT_NAME_LEN);
        put_u16(rec + PLANT_DEV_NUMBER, d.number);
        put_text(rec + PLANT_DEV_DIRECTORY, d.directory, PLANT_DEV_DIRECTORY_LEN);
        for (int k = 0; k < PLANT_PREFIX_KINDS; k++)
            put_prefix(rec + PLANT_DEV_PREFIXES + PLANT_PREFIX_LEN * k, d.prefixes[k]);
        put_u32(rec + PLANT_DEV_SCAN_RATE, d.scan_rate);
        if (comm_prefixes)
            put_prefix(comm + PLANT_PREFIX_LEN * i, d.comm_prefix);
    }
    return 0;
}

// The section holds a 4-byte count followed by fixed-size records; a count of 0 gives a valid,
// empty directory.
int plant_create_datprocs(const PlantDatproc *datprocs, int count, PlantLayout layout)
{
    if (check_count("processor", count, 10000) != 0)
        return -1;
    uint8_t *view = installation_section_create("qd_datproc", 4 + PLANT_DP_RECORD_SIZE * count, layout);
    if (!view)
        return -1;
    put_i32(view + PLANT_DIR_OFF_COUNT, count);
    for (int i = 0; i < count; i++) {
        const PlantDatproc &d = datprocs[i];
        uint8_t *rec = view + PLANT_DIR_OFF_RECORDS + PLANT_DP_RECORD_SIZE * i;
        put_text(rec + PLANT_DP_NAME, d.name, PLANT_DP_NAME_LEN);
        put_text(rec + PLANT_DP_PRINT_NAME, d.print_name, PLANT_DP_PRINT_NAME_LEN);
        put_prefix(rec + PLANT_DP_PREFIX, d.prefix);
        rec[PLANT_DP_KIND] = (uint8_t)d.kind;
        rec[PLANT_DP_RUNNING] = d.running;
        rec[PLANT_DP_VALUE_RECORDS] = d.value_records;
        put_i32(rec + PLANT_DP_PID, d.pid);
    }
    return 0;
}

// Has the same shape as the processor directory: a count and then fixed-size records, with
// everything not written here left zero.
int plant_create_loggers(const PlantLogger *loggers, int count, PlantLayout layout)
{
    if (check_count("logger", count, 10000) != 0)
        return -1;
    uint8_t *view = installation_section_create("qd_loggers", 4 + PLANT_LOG_RECORD_SIZE * count, layout);
    if (!view)
        return -1;
    put_i32(view + PLANT_DIR_OFF_COUNT, count);
    for (int i = 0; i < count; i++) {
        const PlantLogger &l = loggers[i];
        uint8_t *rec = view + PLANT_DIR_OFF_RECORDS + PLANT_LOG_RECORD_SIZE * i;
        put_text(rec + PLANT_LOG_TYPE_NAME, l.type_name, PLANT_LOG_TYPE_NAME_LEN);
        rec[PLANT_LOG_ACTIVE] = l.active;
        put_i32(rec + PLANT_LOG_PID, l.pid);
        put_text(rec + PLANT_LOG_NAME, l.name, PLANT_LOG_NAME_LEN);
    }
    return 0;
}

int plant_create_errors(int entries, int legacy, PlantLayout layout)
{
    if (check_count("error entry", entries, 10000) != 0)
        return -1;
    /* The legacy layout is recognised by its data length of exactly 57 per entry. */
    int32_t length = legacy ? PLANT_ERR_LEGACY_ENTRY * entries
                            : 4 + (PLANT_ERR_LEGACY_ENTRY + PLANT_ERR_ENTRY) * entries;
    uint8_t *view = installation_section_create("qd_errors", length, layout);
    if (!view)
        return -1;
    put_i32(view + PLANT_DIR_OFF_COUNT, entries); /* 0 with no entries: nothing to write */
    return 0;
}

// Creates the three sections of one channel group: data, configuration and events. The prefix is
// checked first because group_section_name would silently cut a longer one, and two groups could
// then end up with the same names.
int plant_create_group(const PlantGroup *g, PlantLayout layout)
{
    size_t plen = g->prefix ? strlen(g->prefix) : 0;
    if (plen < 1 || plen > PLANT_PREFIX_LEN) {
        plant_set_error(EINVAL, "channel prefix '%s' is not one or two characters", g->prefix ? g->prefix : "");
        return -1;
    }
    if (check_count("channel kind", g->kind, 6) != 0 || check_count("channel", g->count, PLANT_GRP_COUNT_MAX) != 0 ||
        check_count("event row", g->event_rows, 1024) != 0)
        return -1;
    // Even kinds are analog and odd ones digital; this decides the bytes per channel, which are
    // also stored in the group header.
    int bpc = g->kind % 2 == 0 ? PLANT_GRP_BPC_ANALOG : PLANT_GRP_BPC_DIGITAL;
    int per_channel = bpc + (g->state_records ? PLANT_GRP_STATE_RECORD : 0);
    std::string data = group_section_name(g->prefix, ""), conf = group_section_name(g->prefix, "_conf"),
                event = group_section_name(g->prefix, "_event");
    uint8_t *view = installation_section_create(data.c_str(), PLANT_GRP_HEADER_SIZE + per_channel * g->count, layout);
    if (!view)
        return -1;
    // Stored in the case the caller used, whereas the section names carry it in upper case.
    put_prefix(view + PLANT_GRP_PREFIX, g->prefix);
    put_u16(view + PLANT_GRP_BPC, (uint16_t)bpc);
    put_u16(view + PLANT_GRP_COUNT, (uint16_t)g->count);

    uint8_t *cview = installation_section_create(conf.c_str(), PLANT_CONF_RECORD_SIZE * g->count, layout);
    if (!cview)
        return -1;
    for (int i = 0; i < g->count; i++)
        cview[PLANT_OFF_DATA + PLANT_CONF_RECORD_SIZE * i + PLANT_CONF_TYPE] = (uint8_t)g->kind;

    // Counts whole blocks of eight channels: 20 channels with 4 event rows give 4 * (20 / 8) = 8
    // bytes. The section never gets less than the minimum length, also when there are no rows.
    int32_t rows = g->event_rows * (g->count / 8);
    if (!installation_section_create(event.c_str(), rows > PLANT_EVENT_MIN_LENGTH ? rows : PLANT_EVENT_MIN_LENGTH, layout))
        return -1;
    return 0;
}

// Holds the section's mutex in a separate thread until plant_unlock, so the command thread can go
// on with other work. A second lock of the same name is refused with EBUSY instead of being
// nested. *abandoned is written only on success.
int plant_lock(const char *name, DWORD timeout_ms, int *abandoned)
{
    Section *s = get_section(name);
    if (!s)
        return -1;
    if (find_lock(name)) {
        plant_set_error(EBUSY, "the plant holds the lock of %s already", name);
        return -1;
    }
    HANDLE mutex = section_mutex(s);
    if (!mutex)
        return -1;
    HeldLock *l = start_lock_thread(s, mutex);
    if (!l || await_lock(l, timeout_ms) != 0)
        return -1;
    // Added only after the thread owns the mutex, so find_lock does not report a lock that is
    // still being waited for.
    g_plant.locks.push_back(l);
    if (abandoned)
        *abandoned = (int)l->abandoned;
    return 0;
}

// Only the thread that owns a mutex can release it, so this signals the lock thread, which clears
// the owner fields, releases the mutex and ends.
int plant_unlock(const char *name)
{
    HeldLock *l = find_lock(name);
    if (!l) {
        plant_set_error(ENOENT, "the plant holds no lock of %s", name);
        return -1;
    }
    SetEvent(l->release);
    if (WaitForSingleObject(l->thread, THREAD_JOIN_MS) != WAIT_OBJECT_0) {
        // The entry stays in the list, because the thread may still hold the mutex and use the
        // struct.
        plant_set_error(ETIMEDOUT, "the lock thread of %s did not end", name);
        return -1;
    }
    DWORD code = 0;
    GetExitCodeThread(l->thread, &code);
    for (size_t i = 0; i < g_plant.locks.size(); i++)
        if (g_plant.locks[i] == l)
            g_plant.locks.erase(g_plant.locks.begin() + (long)i);
    free_lock(l);
    if (code != 0) {
        plant_set_error(EIO, "ReleaseMutex of %s failed with error %lu", name, (unsigned long)code);
        return -1;
    }
    return 0;
}

void plant_unlock_all(void)
{
    while (!g_plant.locks.empty())
        if (plant_unlock(g_plant.locks.back()->name) != 0)
            g_plant.locks.pop_back(); /* a thread that did not end keeps its lock */
}

// Creates the mailslot and starts the thread that records it. A name that was stopped earlier gets
// its old Recorder back, so there is at most one per name and its critical section is initialised
// once.
int plant_serve_mailslot(const char *name)
{
    if (!name || !*name || strlen(name) > MAILSLOT_NAME_MAX) {
        plant_set_error(EINVAL, "mailslot name is empty or longer than %u characters", (unsigned)MAILSLOT_NAME_MAX);
        return -1;
    }
    Recorder *r = find_recorder(name);
    if (r && r->slot != INVALID_HANDLE_VALUE) {
        plant_set_error(EBUSY, "mailslot %s is served already", name);
        return -1;
    }
    SECURITY_ATTRIBUTES *sa = security_attributes();
    if (!sa)
        return -1;
    std::string path = std::string("\\\\.\\mailslot\\") + name;
    // A maximum size of 0 accepts messages of any length; the read timeout is what lets the thread
    // look at its stop flag.
    HANDLE slot = CreateMailslotA(path.c_str(), 0, RECORDER_POLL_MS, sa);
    if (slot == INVALID_HANDLE_VALUE) {
        fail_win32("CreateMailslotA", path.c_str());
        return -1;
    }
    if (!r) {
        r = new Recorder();
        r->name = name;
        InitializeCriticalSection(&r->guard);
        g_plant.recorders.push_back(r);
    }
    /* Serving again starts a new record. */
    EnterCriticalSection(&r->guard);
    r->messages.clear();
    LeaveCriticalSection(&r->guard);
    r->slot = slot;
    // Slot and flag must be set before the thread starts: a flag left at 1 by an earlier stop
    // would end it at once.
    r->stop = 0;
    r->thread = CreateThread(NULL, 0, recorder_thread, r, 0, NULL);
    if (!r->thread) {
        fail_win32("CreateThread", path.c_str());
        CloseHandle(slot);
        // Marks the recorder as stopped again, so the name can be served by a later call.
        r->slot = INVALID_HANDLE_VALUE;
        return -1;
    }
    return 0;
}

int plant_stop_mailslot(const char *name)
{
    Recorder *r = find_recorder(name);
    if (!r || r->slot == INVALID_HANDLE_VALUE) {
        plant_set_error(ENOENT, "mailslot %s is not served", name);
        return -1;
    }
    return stop_recorder(r);
}

void plant_stop_all_mailslots(void)
{
    // One recorder that does not stop in time does not keep the others from being stopped.
    for (Recorder *r : g_plant.recorders)
        stop_recorder(r);
}

// Passes each message to fn in order of arrival, also after the mailslot was stopped. fn runs with
// the guard held: it must not clear the messages or serve the name again, and has to copy bytes it
// wants to keep. An empty message may come with a null pointer and length 0.
int plant_messages(const char *name, void (*fn)(const uint8_t *, DWORD, void *), void *ctx)
{
    Recorder *r = find_recorder(name);
    if (!r) {
        plant_set_error(ENOENT, "mailslot %s was never served", name);
        return -1;
    }
    EnterCriticalSection(&r->guard);
    for (const std::vector<uint8_t> &m : r->messages)
        fn(m.data(), (DWORD)m.size(), ctx);
    LeaveCriticalSection(&r->guard);
    return 0;
}

// Recording goes on if the mailslot is being served; messages that arrive afterwards start the new
// list.
int plant_clear_messages(const char *name)
{
    Recorder *r = find_recorder(name);
    if (!r) {
        plant_set_error(ENOENT, "mailslot %s was never served", name);
        return -1;
    }
    EnterCriticalSection(&r->guard);
    r->messages.clear();
    LeaveCriticalSection(&r->guard);
    return 0;
}

// Opens, writes and closes on each call and does not touch g_plant, so a second thread can send
// while commands run. For process 1234 the target is "qd_1234.slt". The open fails if no such
// mailslot exists.
int plant_send_code(DWORD pid, uint32_t code)
{
    char path[64];
    snprintf(path, sizeof path, "\\\\.\\mailslot\\qd_%lu.slt", (unsigned long)pid);
    /* Share for writing too: the process's other writers may hold it open. */
    HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        fail_win32("CreateFileA", path);
        return -1;
    }
    DWORD written = 0;
    // The code goes out as one message of four bytes in the machine's byte order.
    BOOL ok = WriteFile(h, &code, sizeof code, &written, NULL);
    if (!ok || written != sizeof code) {
        if (ok)
            plant_set_error(EIO, "WriteFile %s wrote %lu of 4 bytes", path, (unsigned long)written);
        else
            fail_win32("WriteFile", path);
        CloseHandle(h);
        return -1;
    }
    CloseHandle(h);
    return 0;
}

static int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two lower-case digits per byte, so 0x0A 0xFF becomes "0aff". An empty input gives "-", because
// an empty word would vanish from a line that is split at blanks.
std::string plant_encode_hex(const uint8_t *bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    if (length == 0)
        return "-";
    std::string out(length * 2, '0');
    for (size_t i = 0; i < length; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    return out;
}

// Accepts digits of either case and "-" for no bytes. After a bad digit the bytes decoded before
// it remain in the vector, so the return value has to be checked.
int plant_decode_hex(const std::string &word, std::vector<uint8_t> &bytes)
{
    bytes.clear();
    if (word == "-")
        return 0;
    if (word.size() % 2) {
        plant_set_error(EINVAL, "odd number of hex digits");
        return -1;
    }
    bytes.reserve(word.size() / 2);
    for (size_t i = 0; i < word.size(); i += 2) {
        int hi = hex_value(word[i]), lo = hex_value(word[i + 1]);
        if (hi < 0 || lo < 0) {
            plant_set_error(EINVAL, "bad hex digit in '%.2s'", word.c_str() + i);
            return -1;
        }
        // For "2f" the digits are 2 and 15, which gives 2 * 16 + 15 = 47.
        bytes.push_back((uint8_t)(hi * 16 + lo));
    }
    return 0;
}

// Deletes the contents depth first, since Windows removes only empty directories. Results are not
// checked: a file that cannot be deleted stays behind, together with the directories above it. A
// missing directory is no error.
void plant_remove_tree(const std::string &dir)
{
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            // Without this the recursion would enter the directory itself again or climb into its
            // parent.
            if (name == "." || name == "..")
                continue;
            std::string path = dir + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                plant_remove_tree(path);
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(h, &found));
        // The search handle keeps the directory open, so it is closed before the directory is
        // removed.
        FindClose(h);
    }
    RemoveDirectoryA(dir.c_str());
}
