/* VNT_SECTION: the server's shared sections, their process-recursive locks, the
 * busy count, the waiter slots and the one-shot registrations.
 *
 * Called by the section directory, the channel-group publishers and the driver's
 * scanner: they open the sections the server created, lock them, change their data
 * and wake the processes that wait on them. Codes travel through VNT_NOTIFY.
 *
 * Every header field lives in memory that other processes write. Each operation
 * therefore takes one snapshot of the header, checks it against the size of the
 * view that this process mapped (kept in the view table), and addresses the tables
 * only through that checked snapshot: a damaged or hostile header is refused with
 * error code 0, it never makes us touch memory outside the view.
 *
 * Module state: the per-process view table below. Views are never unmapped and
 * handles never closed: the sections live as long as the process. The table has no
 * lock of its own; sections are opened by the thread that sets the process up. */
#include "VNT_SECTION.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "VNT_NOTIFY.h"
#include "VNT_SYSTEM.h"

#define SECTION_TABLE_GROWTH  20
#define SECTION_PATH_MAX      40 /* "Global\" + 31 characters + NUL */
#define SECTION_MUTEX_NAME_MAX 50 /* "Global\Global\" + 31 characters + ".mut" + NUL */

#define SECTION_WAITERS16_SIZE (SECTION_SLOTS * (int)sizeof(SectionWaiterSlot16))           /* 60 */
#define SECTION_REGS16_SIZE    (SECTION_REGISTRATIONS * (int)sizeof(SectionRegistration16)) /* 128 */
#define SECTION_WAITERS32_SIZE (SECTION_SLOTS * (int)sizeof(SectionWaiterSlot32))           /* 80 */
#define SECTION_REGS32_SIZE    (SECTION_REGISTRATIONS * (int)sizeof(SectionRegistration32)) /* 256 */

/* Size field = L' + tables + the 20 control bytes. */
#define SECTION_NT_EXTRA     (20 + SECTION_WAITERS16_SIZE + SECTION_WAITERS32_SIZE + SECTION_REGS16_SIZE + \
                              SECTION_REGS32_SIZE) /* 544 */
#define SECTION_LEGACY_EXTRA (20 + SECTION_WAITERS32_SIZE + SECTION_REGS32_SIZE) /* 356 */

typedef struct SectionViewEntry {
    char name[SECTION_NAME_MAX];
    SectionHeader *view;
    HANDLE mutex;  /* NULL until the first lock needs it */
    SIZE_T mapped; /* bytes of the view, the bound of every header-driven access */
} SectionViewEntry;
#ifdef _WIN64
static_assert(sizeof(SectionViewEntry) == 56, "view entry");
#else
static_assert(sizeof(SectionViewEntry) == 44, "view entry: 40 bytes plus the mapped size");
#endif

static struct {
    SectionViewEntry *entries;
    int count;
    int capacity;
} section_views;

/* The tables of one section as a checked snapshot of its header. The waiter table
 * and the registration table "in use" follow from these. */
typedef struct SectionLayout {
    int32_t data_length;   /* L */
    int32_t slot_offset;   /* waiter table in use */
    int slot_count;
    int slot_wide;
    int32_t reg16_offset;  /* 16-bit registrations; count 0 on the legacy platform */
    int reg16_count;
    int32_t reg32_offset;  /* 32-bit registrations; count 0 in old platform-2 sections */
    int reg32_count;
} SectionLayout;

/* One waiter slot or registration of either width. */
typedef struct SectionSlot {
    unsigned char *at;
    int wide;
} SectionSlot;

/* ---- errors ---------------------------------------------------------------- */

static int section_fail(DWORD code)
{
    errno = (int)code;
    SetLastError(code);
    return -1;
}

static int section_fail_system(void) { return section_fail(GetLastError()); }

static SectionHeader *section_fail_view(DWORD code)
{
    section_fail(code);
    return SECTION_OPEN_FAILED;
}

/* ---- names ----------------------------------------------------------------- */

/* Names must leave room for the NUL in the 32-byte fields; no system call is
 * made for a longer one. */
static int section_name_ok(const char *name)
{
    return name && strnlen(name, SECTION_NAME_MAX) < SECTION_NAME_MAX;
}

static void section_path(const char *name, char *out)
{
    snprintf(out, SECTION_PATH_MAX, "Global\\%.31s", name);
}

/* "Global\" twice: the server names its mutexes from the already prefixed name. */
static void section_mutex_name(const char *name, char *out)
{
    char inner[SECTION_MUTEX_NAME_MAX];
    snprintf(inner, sizeof inner, "Global\\%.31s.mut", name);
    snprintf(out, SECTION_MUTEX_NAME_MAX, "Global\\%.42s", inner);
}

/* ---- the view table ---------------------------------------------------------- */

static SectionViewEntry *view_table_find(const char *name)
{
    for (int i = 0; i < section_views.count; i++)
        if (strcmp(section_views.entries[i].name, name) == 0)
            return &section_views.entries[i];
    return NULL;
}

static SectionViewEntry *view_table_entry(const SectionHeader *view)
{
    for (int i = 0; i < section_views.count; i++)
        if (section_views.entries[i].view == view)
            return &section_views.entries[i];
    return NULL;
}

/* A table that cannot grow stays as it was: the sections already in it remain
 * usable and only this add fails. */
static int view_table_add(const char *name, SectionHeader *view, SIZE_T mapped)
{
    SectionViewEntry *entry;

    if (view_table_find(name))
        return 0;
    if (section_views.count == section_views.capacity) {
        int capacity = section_views.capacity + SECTION_TABLE_GROWTH;
        SectionViewEntry *grown = (SectionViewEntry *)calloc((size_t)capacity, sizeof *grown);
        if (!grown)
            return section_fail(ERROR_NOT_ENOUGH_MEMORY);
        if (section_views.count)
            memcpy(grown, section_views.entries, (size_t)section_views.count * sizeof *grown);
        free(section_views.entries);
        section_views.entries = grown;
        section_views.capacity = capacity;
    }
    entry = &section_views.entries[section_views.count++];
    strcpy(entry->name, name);
    entry->view = view;
    entry->mutex = NULL;
    entry->mapped = mapped;
    return 0;
}

static void view_table_set_mutex(SectionViewEntry *entry, HANDLE mutex)
{
    if (!entry->mutex)
        entry->mutex = mutex;
}

/* ---- header checks ----------------------------------------------------------- */

static int layout_fits(int64_t offset, int count, int width, int64_t end)
{
    return offset + (int64_t)count * width <= end;
}

/* Platform 2 counts the 32-bit tables from the header: old sections have none. */
static void layout_nt(int64_t W, int64_t R, int64_t size, SectionLayout *out)
{
    int64_t c = (R - W - SECTION_WAITERS16_SIZE) / 8;
    int64_t data_rounded = W - SECTION_DATA_OFFSET; /* L' as the creator laid it out */
    int64_t n = (size - 8 * c - data_rounded - 208) / 8;

    out->slot_wide = c > 0;
    out->slot_offset = (int32_t)(c > 0 ? W + SECTION_WAITERS16_SIZE : W);
    out->slot_count = c > 0 ? (int)(c < SECTION_SLOTS ? c : SECTION_SLOTS) : SECTION_SLOTS;
    out->reg16_offset = (int32_t)R;
    out->reg16_count = SECTION_REGISTRATIONS;
    out->reg32_offset = (int32_t)(R + SECTION_REGS16_SIZE);
    out->reg32_count = n > 0 ? (int)(n < SECTION_REGISTRATIONS ? n : SECTION_REGISTRATIONS) : 0;
}

static void layout_legacy(int64_t W, int64_t R, SectionLayout *out)
{
    out->slot_wide = 1;
    out->slot_offset = (int32_t)W;
    out->slot_count = SECTION_SLOTS;
    out->reg16_offset = 0;
    out->reg16_count = 0;
    out->reg32_offset = (int32_t)R;
    out->reg32_count = SECTION_REGISTRATIONS;
}

/* The header is read once through a volatile pointer, so the checked values are
 * the values used even while another process rewrites it. */
static int layout_read(const SectionHeader *view, SIZE_T mapped, SectionLayout *out)
{
    const volatile SectionHeader *h = view;
    int64_t size, end, L, W, R;
    int slot_width;

    if (mapped < sizeof(SectionHeader) || h->magic != SECTION_MAGIC)
        return section_fail(0);
    size = h->size;
    L = h->data_length;
    W = h->waiter_offset;
    R = h->registration_offset;
    end = SECTION_CONTROL_OFFSET + size;
    if (end > (int64_t)mapped || L < 0 || SECTION_DATA_OFFSET + L > W || W > R || R > end)
        return section_fail(0);
    out->data_length = (int32_t)L;
    if (sys_platform_id() == SYS_PLATFORM_LEGACY)
        layout_legacy(W, R, out);
    else
        layout_nt(W, R, size, out);
    slot_width = out->slot_wide ? (int)sizeof(SectionWaiterSlot32) : (int)sizeof(SectionWaiterSlot16);
    if (!layout_fits(out->slot_offset, out->slot_count, slot_width, end) ||
        !layout_fits(out->reg16_offset, out->reg16_count, sizeof(SectionRegistration16), end) ||
        !layout_fits(out->reg32_offset, out->reg32_count, sizeof(SectionRegistration32), end))
        return section_fail(0);
    return 0;
}

/* The table entry of a view that this process opened, with its checked layout. */
static SectionViewEntry *section_entry(const SectionHeader *section, SectionLayout *layout)
{
    SectionViewEntry *entry = section ? view_table_entry(section) : NULL;

    if (!entry) {
        section_fail(0);
        return NULL;
    }
    if (layout_read(section, entry->mapped, layout) < 0)
        return NULL;
    return entry;
}

static int view_mapped_size(const void *view, SIZE_T *mapped)
{
    MEMORY_BASIC_INFORMATION info;

    if (VirtualQuery(view, &info, sizeof info) != sizeof info)
        return section_fail_system();
    *mapped = info.RegionSize;
    return 0;
}

/* ---- waiter slots and registrations ------------------------------------------ */

static SectionSlot slot_at(SectionHeader *section, const SectionLayout *layout, int k)
{
    int width = layout->slot_wide ? (int)sizeof(SectionWaiterSlot32) : (int)sizeof(SectionWaiterSlot16);
    SectionSlot slot = {(unsigned char *)section + layout->slot_offset + (k - 1) * width, layout->slot_wide};
    return slot;
}

/* 16-bit tables hold the low 16 bits of an id, read back unsigned. */
static DWORD slot_pid(SectionSlot s)
{
    return s.wide ? (DWORD)((SectionWaiterSlot32 *)s.at)->pid : (DWORD)(uint16_t)((SectionWaiterSlot16 *)s.at)->pid;
}

static void slot_set_pid(SectionSlot s, DWORD pid)
{
    if (s.wide)
        ((SectionWaiterSlot32 *)s.at)->pid = (int32_t)pid;
    else
        ((SectionWaiterSlot16 *)s.at)->pid = (int16_t)(uint16_t)pid;
}

static int slot_waiting(SectionSlot s)
{
    return s.wide ? ((SectionWaiterSlot32 *)s.at)->waiting : ((SectionWaiterSlot16 *)s.at)->waiting;
}

static void slot_set_waiting(SectionSlot s, int16_t value)
{
    if (s.wide)
        ((SectionWaiterSlot32 *)s.at)->waiting = value;
    else
        ((SectionWaiterSlot16 *)s.at)->waiting = value;
}

static int slot_pending(SectionSlot s)
{
    return s.wide ? ((SectionWaiterSlot32 *)s.at)->pending : ((SectionWaiterSlot16 *)s.at)->pending;
}

static void slot_set_pending(SectionSlot s, int value)
{
    if (s.wide)
        ((SectionWaiterSlot32 *)s.at)->pending = (int16_t)value;
    else
        ((SectionWaiterSlot16 *)s.at)->pending = (int16_t)value;
}

/* The own id as a table of this width stores it. */
static DWORD own_id_for(int wide)
{
    DWORD own = sys_process_id();
    return wide ? own : (DWORD)(uint16_t)own;
}

static SectionSlot registration_at(SectionHeader *section, int32_t offset, int wide, int r)
{
    int width = wide ? (int)sizeof(SectionRegistration32) : (int)sizeof(SectionRegistration16);
    SectionSlot reg = {(unsigned char *)section + offset + r * width, wide};
    return reg;
}

static DWORD registration_pid(SectionSlot r)
{
    return r.wide ? (DWORD)((SectionRegistration32 *)r.at)->pid
                  : (DWORD)(uint16_t)((SectionRegistration16 *)r.at)->pid;
}

static void registration_set(SectionSlot r, DWORD pid, int code)
{
    if (r.wide) {
        ((SectionRegistration32 *)r.at)->pid = (int32_t)pid;
        ((SectionRegistration32 *)r.at)->code = (int16_t)code;
    } else {
        ((SectionRegistration16 *)r.at)->pid = (int16_t)(uint16_t)pid;
        ((SectionRegistration16 *)r.at)->code = (int16_t)code;
    }
}

static void registration_clear_pid(SectionSlot r)
{
    if (r.wide)
        ((SectionRegistration32 *)r.at)->pid = 0;
    else
        ((SectionRegistration16 *)r.at)->pid = 0;
}

/* Codes are 16-bit signed in the tables and are sent widened with their sign. */
static int registration_code(SectionSlot r)
{
    return r.wide ? ((SectionRegistration32 *)r.at)->code : ((SectionRegistration16 *)r.at)->code;
}

/* ---- the lock ---------------------------------------------------------------- */

static HANDLE section_mutex(SectionViewEntry *entry)
{
    char name[SECTION_NAME_MAX];
    char mutex_name[SECTION_MUTEX_NAME_MAX];
    const volatile char *field = (const volatile char *)entry->view + SECTION_NAME_OFFSET;
    HANDLE mutex;

    if (entry->mutex)
        return entry->mutex;
    /* The name in the header, copied once and bounded by its field. */
    for (int i = 0; i < SECTION_NAME_MAX; i++)
        name[i] = field[i];
    name[SECTION_NAME_MAX - 1] = '\0';
    section_mutex_name(name, mutex_name);
    mutex = OpenMutexA(SYNCHRONIZE, FALSE, mutex_name);
    if (!mutex) {
        section_fail_system();
        return NULL;
    }
    view_table_set_mutex(entry, mutex);
    return mutex;
}

/* A holder that died leaves the mutex abandoned: we own it then, as after a
 * normal wait. */
static int section_mutex_wait(HANDLE mutex)
{
    DWORD result = WaitForSingleObject(mutex, INFINITE);

    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED)
        return 0;
    if (result == WAIT_FAILED)
        return section_fail_system();
    return section_fail(ERROR_INVALID_HANDLE);
}

static int section_mutex_release(HANDLE mutex)
{
    if (!ReleaseMutex(mutex))
        return section_fail_system();
    return 0;
}

/* Lock and return the checked layout taken before the wait. */
static int section_enter(SectionHeader *section, SectionLayout *layout)
{
    SectionViewEntry *entry = section_entry(section, layout);
    HANDLE mutex;
    uint16_t own;

    if (!entry)
        return -1;
    mutex = section_mutex(entry);
    if (!mutex || section_mutex_wait(mutex) < 0)
        return -1;
    own = (uint16_t)sys_process_id();
    if ((uint16_t)section->lock_owner == own) {
        section->recursion_count++;
    } else {
        section->lock_owner = (int16_t)own;
        section->recursion_count = 1;
    }
    return 0;
}

/* Lock for an operation on slot k (0: all slots): a slot outside 0..10 or beyond
 * the table in use is out of range. */
static int section_enter_slot(SectionHeader *section, int k, SectionLayout *layout)
{
    if (k < 0 || k > SECTION_SLOTS)
        return section_fail(SECTION_ERR_RANGE);
    if (section_enter(section, layout) < 0)
        return -1;
    if (k > layout->slot_count) {
        section_unlock(section);
        return section_fail(SECTION_ERR_RANGE);
    }
    return 0;
}

int section_lock(SectionHeader *section)
{
    SectionLayout layout;
    return section_enter(section, &layout);
}

/* Unlocking needs nothing of the header but the owner and recursion fields, which
 * lie inside the 128 bytes every kept view holds: a header that another process
 * damaged while we held the lock must not keep the mutex held for good, so the
 * release never depends on the header check. A view that lost its magic is
 * released and then reported (error code 0).
 *
 * The owner fields change only once the release has succeeded, except for the
 * last release: the moment the mutex is free another process may take it and
 * write its own owner, so the fields are cleared before that release and put back
 * if it fails. */
int section_unlock(SectionHeader *section)
{
    SectionViewEntry *entry = section ? view_table_entry(section) : NULL;
    volatile SectionHeader *header = section;
    uint16_t own = (uint16_t)sys_process_id();
    int16_t owner;
    int32_t recursion;
    int magic_ok;

    if (!entry)
        return section_fail(0);
    if (!entry->mutex)
        return section_fail(ERROR_INVALID_HANDLE);
    magic_ok = header->magic == SECTION_MAGIC;
    owner = header->lock_owner;
    recursion = header->recursion_count;
    if ((uint16_t)owner == own && recursion <= 1) {
        header->recursion_count = 0;
        header->lock_owner = 0;
        if (section_mutex_release(entry->mutex) < 0) {
            header->lock_owner = owner;
            header->recursion_count = recursion;
            return -1;
        }
    } else {
        if (section_mutex_release(entry->mutex) < 0)
            return -1;
        if ((uint16_t)header->lock_owner == own)
            header->recursion_count--;
    }
    return magic_ok ? 0 : section_fail(0);
}

/* Ends one update: the busy count never goes below 0. */
static int section_leave_update(SectionHeader *section)
{
    if (section->busy_count > 0)
        section->busy_count--;
    return section_unlock(section);
}

int section_begin_update(SectionHeader *section)
{
    if (section_lock(section) < 0)
        return -1;
    section->busy_count++;
    return section_unlock(section);
}

/* ---- notification ------------------------------------------------------------ */

/* The 16-bit pending count stops at its maximum: wrapping to a negative count
 * would make the next wait sleep although updates are owed. */
static void slot_wake(SectionSlot slot)
{
    if (slot_waiting(slot))
        notify_send(slot_pid(slot), (int)NOTIFY_SECTION_UPDATED);
    else if (slot_pending(slot) < INT16_MAX)
        slot_set_pending(slot, slot_pending(slot) + 1);
}

/* What notify_others leaves alone: the caller's own slots, and empty ones except
 * on a platform-2 walk of the 32-bit table and a named slot on platform 1. */
static int slot_left_alone(SectionSlot slot, int k)
{
    DWORD pid = slot_pid(slot);

    if (pid == 0) {
        int counted = sys_platform_id() == SYS_PLATFORM_LEGACY ? k != 0 : (slot.wide && k == 0);
        return !counted;
    }
    return pid == own_id_for(slot.wide);
}

static void registrations_fire(SectionHeader *section, const SectionLayout *layout, int others)
{
    int wide = layout->reg32_count > 0;
    int32_t offset = wide ? layout->reg32_offset : layout->reg16_offset;
    int count = wide ? layout->reg32_count : layout->reg16_count;
    DWORD own = own_id_for(wide);

    for (int r = 0; r < count; r++) {
        SectionSlot reg = registration_at(section, offset, wide, r);
        DWORD pid = registration_pid(reg);
        if (pid == 0 || (others && pid == own))
            continue;
        notify_send(pid, registration_code(reg));
        registration_clear_pid(reg);
    }
}

static int section_notify_slots(SectionHeader *section, int k, int others)
{
    SectionLayout layout;

    if (section_enter_slot(section, k, &layout) < 0)
        return -1;
    for (int i = k ? k : 1; i <= (k ? k : layout.slot_count); i++) {
        SectionSlot slot = slot_at(section, &layout, i);
        if (!others || !slot_left_alone(slot, k))
            slot_wake(slot);
    }
    if (k == 0)
        registrations_fire(section, &layout, others);
    return section_leave_update(section);
}

int section_notify(SectionHeader *section, int slot)
{
    return section_notify_slots(section, slot, 0);
}

int section_notify_others(SectionHeader *section, int slot)
{
    return section_notify_slots(section, slot, 1);
}

/* ---- data -------------------------------------------------------------------- */

static int section_copy(SectionHeader *section, void *buffer, int count, int offset, int to_section)
{
    SectionLayout layout;

    if (count < 0 || offset < 0)
        return section_fail(SECTION_ERR_RANGE);
    if (section_enter(section, &layout) < 0)
        return -1;
    if ((int64_t)offset + count > layout.data_length) {
        section_unlock(section);
        return section_fail(SECTION_ERR_RANGE);
    }
    if (to_section)
        memcpy(section_data(section) + offset, buffer, (size_t)count);
    else
        memcpy(buffer, section_data(section) + offset, (size_t)count);
    return section_unlock(section);
}

int section_read(SectionHeader *section, void *destination, int count, int offset)
{
    return section_copy(section, destination, count, offset, 0);
}

int section_write(SectionHeader *section, const void *source, int count, int offset)
{
    return section_copy(section, (void *)source, count, offset, 1);
}

/* ---- slots --------------------------------------------------------------------- */

int section_claim_slot(SectionHeader *section, int k)
{
    SectionLayout layout;
    int result = SECTION_SLOTS;

    if (section_enter_slot(section, k, &layout) < 0)
        return -1;
    for (int i = k ? k : 1; i <= (k ? k : layout.slot_count); i++) {
        SectionSlot slot = slot_at(section, &layout, i);
        if (k)
            result = (int)slot_pid(slot);
        slot_set_pid(slot, k ? own_id_for(slot.wide) : 0);
        slot_set_waiting(slot, 0);
        slot_set_pending(slot, 0);
    }
    if (section_leave_update(section) < 0)
        return -1;
    return result;
}

int section_wait_update(SectionHeader *section, int k)
{
    if (k < 1 || k > SECTION_SLOTS)
        return section_fail(SECTION_ERR_RANGE);
    if (section_lock(section) < 0)
        return -1;
    if (section->busy_count == 0)
        return section_unlock(section);
    if (section_unlock(section) < 0)
        return -1;
    return section_wait_slot(section, k);
}

/* Claims slot k under the lock; 1: a pending notification was taken, 0: the
 * caller must wait, -1: the slot belongs to another process (lock released). */
static int slot_take(SectionHeader *section, SectionSlot slot)
{
    DWORD pid = slot_pid(slot);
    DWORD own = own_id_for(slot.wide);

    if (pid != 0 && pid != own) {
        section_unlock(section);
        return section_fail(SECTION_ERR_RANGE);
    }
    if (pid == 0) {
        slot_set_pid(slot, own);
        slot_set_waiting(slot, 0);
    }
    if (slot_pending(slot) > 0) {
        slot_set_pending(slot, slot_pending(slot) - 1);
        return 1;
    }
    return 0;
}

/* The delivery gate is closed before the waiting flag becomes visible: a code sent
 * by a notifier that sees the flag is held at the gate until notify_wait_ticks
 * opens it, and then ends that wait instead of being lost before it. (The
 * notification callback must therefore never take a section lock.) */
int section_wait_slot(SectionHeader *section, int k)
{
    SectionLayout layout;
    SectionSlot slot;
    int taken;

    if (k < 1 || k > SECTION_SLOTS)
        return section_fail(0);
    if (section_enter_slot(section, k, &layout) < 0)
        return -1;
    slot = slot_at(section, &layout, k);
    taken = slot_take(section, slot);
    if (taken < 0)
        return -1;
    if (taken)
        return section_unlock(section);
    notify_block(1); /* -1 without a dispatcher: the wait follows notify_wait's rules */
    slot_set_waiting(slot, 1);
    if (section_unlock(section) < 0)
        return -1;
    notify_wait_ticks(0);
    if (section_lock(section) < 0)
        return -1;
    /* Another process may have claimed the slot while we slept: its waiting flag
     * is its own, and wiping it would make it sleep through its next notify. */
    if (slot_pid(slot) == own_id_for(slot.wide))
        slot_set_waiting(slot, 0);
    if (section_unlock(section) < 0)
        return -1;
    return 0;
}

/* ---- registrations ------------------------------------------------------------- */

/* The own entry gets the code, or else the first free one; 0 when full. */
static int registration_put(SectionHeader *section, int32_t offset, int count, int wide, int code)
{
    DWORD own = own_id_for(wide);
    int free_entry = -1;

    for (int r = 0; r < count; r++) {
        DWORD pid = registration_pid(registration_at(section, offset, wide, r));
        if (pid == own) {
            registration_set(registration_at(section, offset, wide, r), own, code);
            return 1;
        }
        if (pid == 0 && free_entry < 0)
            free_entry = r;
    }
    if (free_entry < 0)
        return 0;
    registration_set(registration_at(section, offset, wide, free_entry), own, code);
    return 1;
}

static int registration_remove(SectionHeader *section, int32_t offset, int count, int wide)
{
    DWORD own = own_id_for(wide);

    for (int r = 0; r < count; r++) {
        SectionSlot reg = registration_at(section, offset, wide, r);
        if (registration_pid(reg) == own) {
            registration_set(reg, 0, 0);
            return 1;
        }
    }
    return 0;
}

/* Platform 2 registers in the 16-bit table and, when the section has one, in the
 * 32-bit table, whose outcome then decides; platform 1 has only the 32-bit one.
 * A full table fails without an error code of its own. */
int section_register(SectionHeader *section, int code)
{
    SectionLayout layout;
    int done = 0;

    if (section_enter(section, &layout) < 0)
        return -1;
    if (layout.reg16_count > 0)
        done = registration_put(section, layout.reg16_offset, layout.reg16_count, 0, code);
    if (layout.reg32_count > 0)
        done = registration_put(section, layout.reg32_offset, layout.reg32_count, 1, code);
    if (section_unlock(section) < 0)
        return -1;
    return done ? 0 : -1;
}

int section_unregister(SectionHeader *section)
{
    SectionLayout layout;
    int held;

    if (section_enter(section, &layout) < 0)
        return -1;
    held = registration_remove(section, layout.reg16_offset, layout.reg16_count, 0);
    held |= registration_remove(section, layout.reg32_offset, layout.reg32_count, 1);
    if (section_unlock(section) < 0)
        return -1;
    return held ? 0 : -1;
}

/* ---- opening and creating -------------------------------------------------------- */

/* Only an existing section is opened: OpenFileMapping never creates one, so no
 * half-made object can race the server's creation of it. */
SectionHeader *section_open(const char *name)
{
    char path[SECTION_PATH_MAX];
    SectionViewEntry *entry;
    SectionLayout layout;
    SectionHeader *view;
    SIZE_T mapped;
    HANDLE mapping;
    DWORD error;

    if (!section_name_ok(name))
        return section_fail_view(0);
    entry = view_table_find(name);
    if (entry)
        return entry->view;
    section_path(name, path);
    mapping = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, path);
    if (!mapping)
        return section_fail_view(GetLastError());
    view = (SectionHeader *)MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    if (!view) {
        error = GetLastError();
        CloseHandle(mapping);
        return section_fail_view(error);
    }
    /* A view that cannot be checked or kept in the table is not handed out: its
     * mutex handle would have nowhere to live and its lock could never be released. */
    if (view_mapped_size(view, &mapped) < 0 || layout_read(view, mapped, &layout) < 0 ||
        view_table_add(name, view, mapped) < 0) {
        error = (DWORD)errno;
        UnmapViewOfFile(view);
        CloseHandle(mapping);
        return section_fail_view(error);
    }
    /* The mapping handle stays open with the view for the life of the process. */
    return view;
}

/* Fails with ERROR_ALREADY_EXISTS when the object exists: the header of a section
 * that someone else created is never overwritten. */
SectionHeader *section_map_new(const char *name, int32_t size_field)
{
    char path[SECTION_PATH_MAX];
    SECURITY_ATTRIBUTES *attributes;
    SectionHeader *view;
    SIZE_T mapped;
    HANDLE mapping;
    DWORD error;
    DWORD total;

    if (!section_name_ok(name))
        return section_fail_view(0);
    /* The header must fit, and the whole size must be representable. */
    if (size_field < (int32_t)(sizeof(SectionHeader) - SECTION_CONTROL_OFFSET) ||
        size_field > INT32_MAX - SECTION_CONTROL_OFFSET)
        return section_fail_view(SECTION_ERR_RANGE);
    attributes = sys_security_attributes();
    if (!attributes)
        return section_fail_view((DWORD)errno);
    total = (DWORD)size_field + SECTION_CONTROL_OFFSET;
    section_path(name, path);
    mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, attributes, PAGE_READWRITE, 0, total, path);
    if (!mapping)
        return section_fail_view(GetLastError());
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mapping);
        return section_fail_view(ERROR_ALREADY_EXISTS);
    }
    view = (SectionHeader *)MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    if (!view) {
        error = GetLastError();
        CloseHandle(mapping);
        return section_fail_view(error);
    }
    memset(view, 0, total);
    view->magic = SECTION_MAGIC;
    view->size = size_field;
    view->name_offset = SECTION_NAME_OFFSET;
    view->control_offset = SECTION_CONTROL_OFFSET;
    strcpy(view->name, name);
    if (view_mapped_size(view, &mapped) < 0 || view_table_add(name, view, mapped) < 0) {
        error = (DWORD)errno;
        UnmapViewOfFile(view);
        CloseHandle(mapping);
        return section_fail_view(error);
    }
    return view;
}

/* L' and the size field of a section this process lays out. */
static int section_sizes(int32_t data_length, int legacy, int32_t *rounded, int32_t *size_field)
{
    int64_t r = legacy ? ((int64_t)data_length + 3) & ~(int64_t)3 : ((int64_t)data_length + 1) & ~(int64_t)1;
    int64_t size = r + (legacy ? SECTION_LEGACY_EXTRA : SECTION_NT_EXTRA);

    if (data_length < 0 || size > INT32_MAX - SECTION_CONTROL_OFFSET)
        return section_fail(SECTION_ERR_RANGE);
    *rounded = (int32_t)r;
    *size_field = (int32_t)size;
    return 0;
}

SectionHeader *section_create(const char *name, int32_t data_length)
{
    char mutex_name[SECTION_MUTEX_NAME_MAX];
    SECURITY_ATTRIBUTES *attributes;
    int legacy = sys_platform_id() == SYS_PLATFORM_LEGACY;
    int32_t rounded, size_field;
    SectionHeader *view;
    HANDLE mutex;
    DWORD error;

    if (!section_name_ok(name)) {
        section_fail(0);
        return NULL;
    }
    view = section_open(name);
    if (view != SECTION_OPEN_FAILED)
        return view;
    if (section_sizes(data_length, legacy, &rounded, &size_field) < 0)
        return NULL;
    attributes = sys_security_attributes();
    if (!attributes) {
        section_fail((DWORD)errno);
        return NULL;
    }
    section_mutex_name(name, mutex_name);
    mutex = CreateMutexA(attributes, FALSE, mutex_name);
    if (!mutex) {
        section_fail_system();
        return NULL;
    }
    view = section_map_new(name, size_field);
    if (view == SECTION_OPEN_FAILED) {
        error = GetLastError();
        CloseHandle(mutex);
        section_fail(error);
        return NULL;
    }
    view->data_length = data_length;
    view->waiter_offset = SECTION_DATA_OFFSET + rounded;
    view->registration_offset =
        view->waiter_offset + (legacy ? SECTION_WAITERS32_SIZE : SECTION_WAITERS16_SIZE + SECTION_WAITERS32_SIZE);
    view_table_set_mutex(view_table_entry(view), mutex);
    return view;
}
