/* VNT_SECDIR: the server's directory sections and the way from a ChannelPrefix to
 * the three sections of its channel group.
 *
 * Called by the driver's start-up (its DeviceRecord), the error slots (VNT_REPORT),
 * the message batches and the channel-group publishers, which ask who owns a group
 * and whether its writer evaluates the values itself.
 *
 * The directories are the server's: every count in them is data that another
 * process writes, so no walk trusts one. Counts are bounded by the data length
 * measured when the section was opened (the header's length is the creator's and
 * does not change), and every record, prefix and bit is reached through the
 * bounded accessors below. Char fields that fill their width carry no NUL and are
 * read with their width as the bound.
 *
 * The section cache is indexed by a prefix's position in the directories, and a
 * position can change its prefix while we run: each entry remembers the prefix it
 * was filled for and is emptied when a lookup finds another one there, so a write
 * is never sent to another group's section.
 *
 * Module state: the struct `secdir` below (directory views, the cache and the
 * print-name buffer). It has no lock: the driver uses it from its scan thread. */
#include "VNT_SECDIR.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "VNT_UTIL.h"

#define SECDIR_COUNT_BYTES     4   /* the i32 count before the records */
#define SECDIR_PREFIXES_PER_DEVICE 6
#define SECDIR_COMM_KIND       5   /* cache slot of the communication-statistics prefix */
#define SECDIR_PREFIX_LEN      2
#define SECDIR_CUT_NAME        8   /* names are compared cut to this */
#define SECDIR_TYPE_MATCH      5   /* device-type prefix and processor short match */
#define SECDIR_TVRK_LEN        4
#define SECDIR_DEVICE_WITH_COMM ((int)sizeof(DeviceRecord) + (int)sizeof(ChannelPrefix)) /* 790 */

enum { GROUP_DATA = 0, GROUP_CONF = 1, GROUP_EVENT = 2, GROUP_SECTIONS = 3 };

typedef struct SecdirDirectory {
    const char *name;
    SectionHeader *view; /* null until opened */
    int32_t length;      /* data length, measured at the open */
} SecdirDirectory;

/* One cache entry: the group's three sections and their measured data lengths,
 * for the prefix they were opened for (upper-cased, second byte may be NUL). */
typedef struct SecdirCacheEntry {
    ChannelPrefix prefix;
    SectionHeader *views[GROUP_SECTIONS];
    int32_t lengths[GROUP_SECTIONS];
} SecdirCacheEntry;

/* Where a directory names a prefix. */
typedef struct SecdirOwner {
    int index;               /* cache index */
    DatprocRecord *datproc;  /* the owning processor, or */
    DeviceRecord *device;    /* the owning device with */
    int kind;                /* its slot: 0..4 channel kinds, 5 communication statistics */
} SecdirOwner;

static struct {
    SecdirDirectory devices, datprocs, loggers, errors;
    SecdirCacheEntry *cache; /* sized once, at the first use */
    int cache_entries;
    int cache_sized;
    char print_name[sizeof(((DeviceRecord *)0)->print_name) + 1];
} secdir = {{SECDIR_DEVICES, NULL, 0}, {SECDIR_DATPROCS, NULL, 0}, {SECDIR_LOGGERS, NULL, 0},
            {SECDIR_ERRORS, NULL, 0}, NULL, 0, 0, ""};

static const char *const group_suffixes[GROUP_SECTIONS] = {"", "_conf", "_event"};
static const char *const kind_names[] = {"ai", "di", "ao", "do", "ci", "dc", "dc"};

/* ---- texts -------------------------------------------------------------------- */

char *text_lower(char *text, int n)
{
    for (int i = 0; i < n && text[i]; i++)
        text[i] = (char)tolower((unsigned char)text[i]);
    return text;
}

char *text_copy_field(char *out, const char *field, int width)
{
    size_t n = strnlen(field, (size_t)width);
    memcpy(out, field, n);
    out[n] = '\0';
    return out;
}

const char *channel_kind_name(int kind)
{
    if (kind < KIND_AI || kind > KIND_DC6)
        return NULL;
    return kind_names[kind];
}

/* ---- prefixes ------------------------------------------------------------------- */

static int prefix_empty(const ChannelPrefix *prefix)
{
    return !prefix || prefix->code[0] == '\0';
}

/* Case-insensitive over at most two characters, ending at a NUL. */
static int prefix_equal(const ChannelPrefix *a, const ChannelPrefix *b)
{
    for (int i = 0; i < SECDIR_PREFIX_LEN; i++) {
        int ca = toupper((unsigned char)a->code[i]), cb = toupper((unsigned char)b->code[i]);
        if (ca != cb)
            return 0;
        if (ca == '\0')
            return 1;
    }
    return 1;
}

/* "qd_" + the prefix cut at two and upper-cased + the suffix. */
static void prefix_section_name(const ChannelPrefix *prefix, const char *suffix, char *out)
{
    char code[SECDIR_PREFIX_LEN + 1];

    text_copy_field(code, prefix->code, SECDIR_PREFIX_LEN);
    text_upper_n(code, (int)strlen(code));
    snprintf(out, SECTION_NAME_MAX, "qd_%s%s", code, suffix);
}

/* ---- section lengths and directories ---------------------------------------------- */

int secdir_section_length(SectionHeader *section)
{
    MEMORY_BASIC_INFORMATION info;
    int32_t length;

    if (!section || section == SECTION_OPEN_FAILED) {
        errno = 0;
        return -1;
    }
    if (VirtualQuery(section, &info, sizeof info) != sizeof info) {
        errno = (int)GetLastError();
        return -1;
    }
    length = ((const volatile SectionHeader *)section)->data_length;
    if (length < 0 || info.RegionSize < SECTION_DATA_OFFSET ||
        (SIZE_T)length > info.RegionSize - SECTION_DATA_OFFSET) {
        errno = 0;
        return -1;
    }
    return length;
}

/* On failure nothing is kept, so the next call tries again. */
static int secdir_open(SecdirDirectory *dir)
{
    SectionHeader *view;
    int length;

    if (dir->view)
        return 0;
    view = section_open(dir->name);
    if (view == SECTION_OPEN_FAILED)
        return -1;
    length = secdir_section_length(view);
    if (length < 0)
        return -1;
    dir->length = length;
    dir->view = view;
    return 0;
}

int secdir_open_devices(void) { return secdir_open(&secdir.devices); }
int secdir_open_datprocs(void) { return secdir_open(&secdir.datprocs); }
int secdir_open_loggers(void) { return secdir_open(&secdir.loggers); }
int secdir_open_errors(void) { return secdir_open(&secdir.errors); }

SectionHeader *secdir_devices_section(void) { return secdir.devices.view; }
SectionHeader *secdir_datprocs_section(void) { return secdir.datprocs.view; }
SectionHeader *secdir_loggers_section(void) { return secdir.loggers.view; }
SectionHeader *secdir_errors_section(void) { return secdir.errors.view; }

/* The count at 128 as the server wrote it; 0 without the section or room for it. */
static int32_t directory_raw_count(const SecdirDirectory *dir)
{
    if (!dir->view || dir->length < SECDIR_COUNT_BYTES)
        return 0;
    return *(const volatile int32_t *)section_data(dir->view);
}

/* Records that lie wholly inside the data area after the count. */
static int32_t directory_fit(const SecdirDirectory *dir, int record_size)
{
    if (!dir->view || dir->length < SECDIR_COUNT_BYTES)
        return 0;
    return (dir->length - SECDIR_COUNT_BYTES) / record_size;
}

/* A count as the server wrote it, never more records than the data area holds. */
static int directory_bounded(const SecdirDirectory *dir, int record_size, int32_t raw)
{
    int32_t fit = directory_fit(dir, record_size);

    if (raw < 0)
        return 0;
    return raw < fit ? (int)raw : (int)fit;
}

static int directory_count(SecdirDirectory *dir, int record_size)
{
    if (secdir_open(dir) < 0)
        return 0;
    return directory_bounded(dir, record_size, directory_raw_count(dir));
}

/* Records are addressed within what fits in the data area, not within the live
 * count: the server may shrink the count while a walk runs, and every walk takes
 * its count once, so each record it visits must stay reachable. */
static void *directory_record(SecdirDirectory *dir, int record_size, int index)
{
    if (secdir_open(dir) < 0 || index < 0 || index >= directory_fit(dir, record_size))
        return NULL;
    return section_data(dir->view) + SECDIR_COUNT_BYTES + record_size * index;
}

int secdir_device_count(void) { return directory_count(&secdir.devices, sizeof(DeviceRecord)); }
int secdir_datproc_count(void) { return directory_count(&secdir.datprocs, sizeof(DatprocRecord)); }
int secdir_logger_count(void) { return directory_count(&secdir.loggers, sizeof(LoggerRecord)); }

DeviceRecord *secdir_device(int index)
{
    return (DeviceRecord *)directory_record(&secdir.devices, sizeof(DeviceRecord), index);
}

DatprocRecord *secdir_datproc(int index)
{
    return (DatprocRecord *)directory_record(&secdir.datprocs, sizeof(DatprocRecord), index);
}

LoggerRecord *secdir_logger(int index)
{
    return (LoggerRecord *)directory_record(&secdir.loggers, sizeof(LoggerRecord), index);
}

/* The prefix array follows all count records, so it exists only when the whole
 * count of records and prefixes fits the data area; count is the raw count that
 * the caller read once. */
static ChannelPrefix *comm_prefix_in(int32_t count, int index)
{
    if (!secdir.devices.view || count <= 0 || index < 0 || index >= count ||
        (int64_t)SECDIR_COUNT_BYTES + (int64_t)SECDIR_DEVICE_WITH_COMM * count > secdir.devices.length)
        return NULL;
    return (ChannelPrefix *)(section_data(secdir.devices.view) + SECDIR_COUNT_BYTES +
                             (int)sizeof(DeviceRecord) * count + (int)sizeof(ChannelPrefix) * index);
}

ChannelPrefix *secdir_comm_prefix(int index)
{
    if (secdir_open_devices() < 0)
        return NULL;
    return comm_prefix_in(directory_raw_count(&secdir.devices), index);
}

/* ---- finding records ----------------------------------------------------------------- */

DeviceRecord *secdir_find_device(const char *type_prefix, unsigned number)
{
    char wanted[SECDIR_CUT_NAME + 1];
    int count = secdir_device_count();

    if (!type_prefix)
        return NULL;
    text_copy_field(wanted, type_prefix, SECDIR_CUT_NAME);
    for (int i = 0; i < count; i++) {
        DeviceRecord *device = secdir_device(i);
        if (_strnicmp(device->type_name, wanted, SECDIR_TYPE_MATCH) == 0 &&
            device->device_number == (uint16_t)number)
            return device;
    }
    return NULL;
}

/* An exact name first, then the first one that matches in five letters. */
DatprocRecord *secdir_find_datproc(const char *name)
{
    char wanted[SECDIR_CUT_NAME + 1], have[sizeof(((DatprocRecord *)0)->name) + 1];
    int count = secdir_datproc_count();

    if (!name)
        return NULL;
    text_copy_field(wanted, name, SECDIR_CUT_NAME);
    text_upper_n(wanted, (int)strlen(wanted));
    for (int i = 0; i < count; i++) {
        DatprocRecord *datproc = secdir_datproc(i);
        text_copy_field(have, datproc->name, sizeof datproc->name);
        if (_stricmp(have, wanted) == 0)
            return datproc;
    }
    for (int i = 0; i < count; i++) {
        DatprocRecord *datproc = secdir_datproc(i);
        if (_strnicmp(datproc->name, wanted, SECDIR_TYPE_MATCH) == 0)
            return datproc;
    }
    return NULL;
}

int secdir_find_logger(const char *name)
{
    char have[sizeof(((LoggerRecord *)0)->name) + 1];
    int count = secdir_logger_count();

    for (int i = 0; name && i < count; i++) {
        LoggerRecord *logger = secdir_logger(i);
        text_copy_field(have, logger->name, sizeof logger->name);
        if (_stricmp(have, name) == 0)
            return i + 1;
    }
    errno = 0;
    return 0;
}

/* Processors first, then device by device its five prefixes and its
 * communication-statistics prefix; the first match decides. */
static int secdir_locate(const ChannelPrefix *prefix, SecdirOwner *owner)
{
    int processors = secdir_datproc_count();
    /* One reading of the device count places both the records and the prefix
     * array after them. */
    int32_t raw_devices = secdir_open_devices() == 0 ? directory_raw_count(&secdir.devices) : 0;
    int devices = directory_bounded(&secdir.devices, sizeof(DeviceRecord), raw_devices);

    memset(owner, 0, sizeof *owner);
    owner->index = -1;
    if (prefix_empty(prefix))
        return -1;
    for (int i = 0; i < processors; i++) {
        DatprocRecord *datproc = secdir_datproc(i);
        if (prefix_equal(&datproc->prefix, prefix)) {
            owner->datproc = datproc;
            return owner->index = i;
        }
    }
    for (int d = 0; d < devices; d++) {
        DeviceRecord *device = secdir_device(d);
        for (int k = 0; k < SECDIR_PREFIXES_PER_DEVICE; k++) {
            const ChannelPrefix *p = k < SECDIR_COMM_KIND ? &device->prefixes[k] : comm_prefix_in(raw_devices, d);
            if (p && !prefix_empty(p) && prefix_equal(p, prefix)) {
                owner->device = device;
                owner->kind = k;
                return owner->index = processors + SECDIR_PREFIXES_PER_DEVICE * d + k;
            }
        }
    }
    return -1;
}

/* ---- the section cache ------------------------------------------------------------------ */

/* Sized once for the counts of the first use; without either directory it is not
 * built and the next use tries again. */
static void secdir_cache_build(void)
{
    int entries;

    if (secdir.cache_sized || secdir_open_datprocs() < 0 || secdir_open_devices() < 0)
        return;
    entries = secdir_datproc_count() + SECDIR_PREFIXES_PER_DEVICE * secdir_device_count();
    if (entries > 0) {
        secdir.cache = (SecdirCacheEntry *)calloc((size_t)entries, sizeof *secdir.cache);
        if (!secdir.cache)
            return;
    }
    secdir.cache_entries = entries;
    secdir.cache_sized = 1;
}

/* The entry of index for this prefix: emptied and re-keyed when it was filled for
 * another one. Null for indexes beyond the cache. */
static SecdirCacheEntry *cache_entry(int index, const ChannelPrefix *prefix)
{
    SecdirCacheEntry *entry;

    if (index < 0 || index >= secdir.cache_entries)
        return NULL;
    entry = &secdir.cache[index];
    if (!prefix_equal(&entry->prefix, prefix)) {
        memset(entry, 0, sizeof *entry);
        entry->prefix.code[0] = (char)toupper((unsigned char)prefix->code[0]);
        entry->prefix.code[1] = (char)toupper((unsigned char)prefix->code[1]);
    }
    return entry;
}

static SectionHeader *group_open(const ChannelPrefix *prefix, int which, int32_t *length)
{
    char name[SECTION_NAME_MAX];
    SectionHeader *view;

    prefix_section_name(prefix, group_suffixes[which], name);
    view = section_open(name);
    if (view == SECTION_OPEN_FAILED)
        return NULL;
    *length = secdir_section_length(view);
    return *length < 0 ? NULL : view;
}

/* One of a group's sections with its data length: from the cache when the prefix
 * has an entry, else opened by name at each call. */
static SectionHeader *group_section(const ChannelPrefix *prefix, int which, int32_t *length)
{
    SecdirCacheEntry *entry;
    SectionHeader *view;
    int32_t measured = 0;

    *length = 0;
    if (prefix_empty(prefix))
        return NULL;
    entry = cache_entry(secdir_cache_index(prefix), prefix);
    if (entry && entry->views[which]) {
        *length = entry->lengths[which];
        return entry->views[which];
    }
    view = group_open(prefix, which, &measured);
    if (entry) {
        entry->views[which] = view;
        entry->lengths[which] = view ? measured : 0;
    }
    if (view)
        *length = measured;
    return view;
}

int secdir_cache_index(const ChannelPrefix *prefix)
{
    SecdirOwner owner;
    SecdirCacheEntry *entry;
    int32_t length;

    errno = 0;
    if (prefix_empty(prefix))
        return -1;
    secdir_cache_build();
    if (secdir_locate(prefix, &owner) < 0)
        return -1;
    entry = cache_entry(owner.index, prefix);
    if (entry) {
        if (!entry->views[GROUP_DATA]) {
            entry->views[GROUP_DATA] = group_open(prefix, GROUP_DATA, &length);
            entry->lengths[GROUP_DATA] = entry->views[GROUP_DATA] ? length : 0;
        }
        return entry->views[GROUP_DATA] ? owner.index : -1;
    }
    return group_open(prefix, GROUP_DATA, &length) ? owner.index : -1;
}

SectionHeader *secdir_data_section(const ChannelPrefix *prefix)
{
    int32_t length;
    return group_section(prefix, GROUP_DATA, &length);
}

SectionHeader *secdir_conf_section(const ChannelPrefix *prefix)
{
    int32_t length;
    return group_section(prefix, GROUP_CONF, &length);
}

SectionHeader *secdir_event_section(const ChannelPrefix *prefix)
{
    int32_t length;
    return group_section(prefix, GROUP_EVENT, &length);
}

void *secdir_conf_records(const ChannelPrefix *prefix)
{
    SectionHeader *conf = secdir_conf_section(prefix);
    return conf ? section_data(conf) : NULL;
}

/* Null also when the data area is too short to hold the header. */
ChannelDataHeader *secdir_data_header(const ChannelPrefix *prefix)
{
    int32_t length;
    SectionHeader *data = group_section(prefix, GROUP_DATA, &length);

    if (!data || length < (int32_t)sizeof(ChannelDataHeader))
        return NULL;
    return (ChannelDataHeader *)section_data(data);
}

uint32_t *secdir_status_array(const ChannelPrefix *prefix)
{
    ChannelDataHeader *header = secdir_data_header(prefix);
    return header ? (uint32_t *)((unsigned char *)header + sizeof *header) : NULL;
}

/* ---- questions about a group's owner ------------------------------------------------------- */

int secdir_owner_pid(const ChannelPrefix *prefix)
{
    SecdirOwner owner;

    if (!secdir_data_section(prefix))
        return -1;
    if (secdir_locate(prefix, &owner) < 0)
        return 0;
    return owner.datproc ? owner.datproc->pid : owner.device->driver_pid;
}

const char *secdir_print_name(const ChannelPrefix *prefix)
{
    SecdirOwner owner;

    if (!secdir_data_section(prefix))
        return NULL;
    secdir.print_name[0] = '\0';
    if (secdir_locate(prefix, &owner) >= 0)
        text_copy_field(secdir.print_name, owner.datproc ? owner.datproc->print_name : owner.device->print_name,
                        sizeof owner.device->print_name);
    return secdir.print_name;
}

/* A processor of kind 0 and the "tvrk" processors leave evaluation to the writer;
 * a device's driver evaluates its channels in its own scan. */
int secdir_writer_evaluates(const ChannelPrefix *prefix)
{
    SecdirOwner owner;

    if (!secdir_data_section(prefix))
        return -1;
    if (secdir_locate(prefix, &owner) < 0)
        return 1;
    if (owner.datproc) {
        if (_strnicmp(owner.datproc->name, "tvrk", SECDIR_TVRK_LEN) == 0)
            return 1;
        return owner.datproc->kind + 1;
    }
    return owner.kind == SECDIR_COMM_KIND ? 1 : 0;
}

int secdir_wants_value_records(const ChannelPrefix *prefix)
{
    SecdirOwner owner;

    if (!secdir_data_section(prefix))
        return -1;
    if (secdir_locate(prefix, &owner) < 0 || !owner.datproc)
        return 0;
    return owner.datproc->value_records;
}

/* ---- moving a processor ------------------------------------------------------------------------ */

/* The cache entries of processors first..last move with their records. */
static void cache_rotate_left(int first, int last)
{
    SecdirCacheEntry moved;

    if (last >= secdir.cache_entries)
        last = secdir.cache_entries - 1;
    if (first >= last)
        return;
    moved = secdir.cache[first];
    memmove(&secdir.cache[first], &secdir.cache[first + 1], (size_t)(last - first) * sizeof moved);
    secdir.cache[last] = moved;
}

/* The record is found under the lock: until we hold it the server may move or
 * remove records, and a record found before would be another one by then. */
int secdir_move_datproc_last(const char *name)
{
    DatprocRecord *found, *first, moved;
    int count, index;

    if (secdir_open_datprocs() < 0)
        return 0;
    if (section_lock(secdir.datprocs.view) < 0)
        return -1;
    found = secdir_find_datproc(name);
    count = secdir_datproc_count();
    first = secdir_datproc(0);
    index = found ? (int)(found - first) : -1;
    if (index >= 0 && index < count - 1) {
        moved = *found;
        memmove(found, found + 1, (size_t)(count - 1 - index) * sizeof moved);
        first[count - 1] = moved;
        cache_rotate_left(index, count - 1);
    }
    return section_unlock(secdir.datprocs.view);
}

/* ---- event rows ------------------------------------------------------------------------------------ */

int secdir_event_row_bytes(const ChannelPrefix *prefix)
{
    ChannelDataHeader *header = secdir_data_header(prefix);

    if (!header || !secdir_event_section(prefix))
        return -1;
    return header->channel_count / 8;
}

/* The row that holds the channel's bit, or null when the bit lies outside the row
 * (count / 8 bytes) or the row outside the event section's data area. */
static unsigned char *event_row(const ChannelPrefix *prefix, int row, int channel)
{
    int bytes = secdir_event_row_bytes(prefix);
    int32_t length;
    SectionHeader *event = group_section(prefix, GROUP_EVENT, &length);

    errno = 0;
    if (bytes <= 0 || !event || row < 0 || channel < 0 || channel >= bytes * 8 ||
        ((int64_t)row + 1) * bytes > length)
        return NULL;
    return section_data(event) + (size_t)row * (size_t)bytes;
}

int secdir_event_bit_test(const ChannelPrefix *prefix, int row, int channel)
{
    unsigned char *bits = event_row(prefix, row, channel);
    return bits ? bits_test(bits, channel) : -1;
}

int secdir_event_bit_set(const ChannelPrefix *prefix, int row, int channel, int on)
{
    unsigned char *bits = event_row(prefix, row, channel);

    if (!bits)
        return -1;
    if (on)
        bits_set(bits, channel);
    else
        bits_clear(bits, channel);
    return on ? 1 : 0;
}
