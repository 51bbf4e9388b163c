/* VNT_DESC: descriptor file parsers, lookups and the parse error text (see
 * VNT_DESC.h).
 *
 * Numbers are read at full width and checked before they are narrowed, so a
 * count such as 65636 cannot pass as 100; no character past a field's end is
 * read. */
#include "VNT_DESC.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "VNT_LINES.h"
#include "VNT_SRVPATH.h"
#include "VNT_UTIL.h"

namespace {

LineReaderSlot g_slot; /* the lookups' own reader, apart from the locator's */
// Each thread has its own text, so an error must be fetched by the thread whose parse was refused.
thread_local char g_error[DESC_ERROR_SIZE];

// These bounds apply to the third field of the ALARM processor alone; the default stands in when
// that field is empty or missing.
const long ALARM_QUEUE_DEFAULT = 256, ALARM_QUEUE_MIN = 2, ALARM_QUEUE_MAX = 1000;
const size_t NAME_MAX_CHARS = 8, PRINT_MAX_CHARS = 24, DEVICE_NUMBER_DIGITS = 3;
const long DEVICE_NUMBER_MAX = 99;

/* A field's number: digits only, read at full width (more than 9 digits is out of
 * every range the callers check); -1 for an empty or non-numeric text. */
long field_number(const char *text)
{
    size_t n = strlen(text);
    if (n == 0 || strspn(text, "0123456789") != n)
        return -1;
    return n > 9 ? LONG_MAX : strtol(text, NULL, 10);
}

/* The count of a lookup argument ("*,n" or "n"), at full width. */
long decimal(const char *text)
{
    errno = 0;
    long v = strtol(text, NULL, 10);
    return errno == ERANGE ? (v < 0 ? LONG_MIN : LONG_MAX) : v;
}

// Callers may pass null offsets; an error is then marked from column 0.
int column(const int offsets[], int i) { return offsets ? offsets[i] : 0; }

// A negative field means the field is absent: the line is quoted without a mark. Otherwise the
// mark covers the field's text as it stands at the call.
int reject(const char *message, const int offsets[], int field, char *const fields[])
{
    if (field < 0)
        desc_error(1, message, 0, 0);
    else
        desc_error(1, message, column(offsets, field), (int)strlen(fields[field]));
    return DESC_REJECTED;
}

void copy_upper(char *out, size_t size, const char *text)
{
    snprintf(out, size, "%s", text);
    text_upper_n(out, (int)size);
}

int is_processor_file(const char *file) { return _stricmp(file, DESC_PROCESSORS_FILE) == 0; }

/* The root of the server's descriptor files, or null: an empty root is none. */
const char *root_of(const char *server)
{
    const char *root = srv_path(server, "VNT_CURRENT_CONFIG");
    return root && root[0] ? root : NULL;
}

// A path that does not fit is a failure, since a cut one would name another file. The reader's own
// result is passed on, and desc_count hands it out as the count.
int open_file(const char *root, const char *file)
{
    char path[LINE_READER_PATH_SIZE];
    int n = snprintf(path, sizeof path, "%s\\%s", root, file);
    if (n < 0 || (size_t)n >= sizeof path)
        return -1;
    return line_reader_open(&g_slot, path);
}

// The start of the array goes along as first, so a record is checked for duplicates against those
// before it. At index 0 there are none to compare.
int parse_entry(int processors, void *records, int index, char *fields[], const int offsets[], int count)
{
    if (processors) {
        ProcessorInfo *first = (ProcessorInfo *)records;
        return desc_parse_processor(first + index, fields, offsets, count, first);
    }
    DeviceInfo *first = (DeviceInfo *)records;
    return desc_parse_device(first + index, fields, offsets, count, first);
}

// Takes three forms of arg: "*,n" fills up to n records, a leading digit picks the n-th line, and
// other text is looked up as a name. Gives the number of records filled, 0 when nothing matched,
// or DESC_REJECTED for a line that does not parse.
int lookup(const char *arg, int processors, void *records)
{
    char *fields[DESC_DEVICE_FIELDS];
    int offsets[DESC_DEVICE_FIELDS];
    int max = processors ? DESC_PROCESSOR_FIELDS : DESC_DEVICE_FIELDS;
    int count;
    if (arg[0] == '*') {
        // Skips the star and one separator: "*,12" gives 12, while "*" or "*," gives 0 and reads
        // nothing.
        long n = strlen(arg) > 2 ? decimal(arg + 2) : 0;
        int filled = 0;
        while (filled < n && (count = line_reader_fields(&g_slot, fields, offsets, max)) > 0) {
            // One bad line refuses the whole list; the records filled before it stay in the
            // caller's array.
            if (parse_entry(processors, records, filled, fields, offsets, count) != 1)
                return DESC_REJECTED;
            filled++;
        }
        return filled;
    }
    if (isdigit((unsigned char)arg[0])) {
        long n = decimal(arg);
        // Earlier lines are read but not parsed, so an error in them goes unreported here: "3"
        // reads three lines and parses the third. The test of n comes first, so "0" reads no line.
        for (long i = 1; n > 0 && (count = line_reader_fields(&g_slot, fields, offsets, max)) > 0; i++)
            if (i == n)
                return parse_entry(processors, records, 0, fields, offsets, count);
        return 0;
    }
    int print_field = processors ? 1 : 2;
    while ((count = line_reader_fields(&g_slot, fields, offsets, max)) > 0) {
        // The print name must match whole, the name in its first five characters, both in either
        // case. The first line that meets either test is taken; the count test keeps a short
        // line's missing print name from being read.
        if ((count > print_field && _stricmp(fields[print_field], arg) == 0) || _strnicmp(fields[0], arg, 5) == 0)
            return parse_entry(processors, records, 0, fields, offsets, count);
    }
    return 0;
}

} // namespace

extern "C" {

// The caller fills in the prefix first: one letter and a null, or two letters. The channel count
// is stored only when both checks pass; column and length serve the error mark alone. Failure is 0
// here, which the parsers turn into DESC_REJECTED.
int desc_check_range(ChannelRange *range, long n, int column, int length)
{
    const char *p = range->prefix.code;
    if (!isalpha((unsigned char)p[0]) || (p[1] && !isalpha((unsigned char)p[1]))) {
        desc_error(1, "invalid channel prefix", column, length);
        return 0;
    }
    if (n < 1 || n > DESC_CHANNELS_MAX) {
        desc_error(1, "invalid number of channels", column, length);
        return 0;
    }
    range->channels = (uint16_t)n;
    return 1;
}

// Where first is given, rec must lie in the same array, since the duplicate check walks from first
// up to rec. A refused record may be partly filled and must not be used.
int desc_parse_processor(ProcessorInfo *rec, char *fields[], const int offsets[], int count,
                         const ProcessorInfo *first)
{
    memset(rec, 0, sizeof *rec);
    if (count < 1 || !fields[0][0])
        return reject("no processor name specified", offsets, -1, fields);
    const char *name = fields[0];
    if (strlen(name) > NAME_MAX_CHARS)
        return reject("processor name too long", offsets, 0, fields);
    copy_upper(rec->name, sizeof rec->name, name);
    // Remembers which field supplied the print name: without one the name takes its place, and a
    // duplicate is then marked on the name.
    int print_field = 0;
    if (count > 1 && fields[1][0]) {
        print_field = 1;
        if (strlen(fields[1]) > PRINT_MAX_CHARS)
            return reject("processor print name too long", offsets, 1, fields);
    }
    copy_upper(rec->print_name, sizeof rec->print_name, fields[print_field]);
    // Both names are already upper-cased in every record, so this plain comparison ignores the
    // case used in the file.
    for (const ProcessorInfo *r = first; r && r < rec; r++) {
        if (strcmp(r->name, rec->name) == 0)
            return reject("duplicate processor name", offsets, 0, fields);
        if (strcmp(r->print_name, rec->print_name) == 0)
            return reject("duplicate processor print name", offsets, print_field, fields);
    }
    // For ALARM the third field is a queue length, so it must bypass the channel group parsing
    // below.
    int alarm = _stricmp(name, "ALARM") == 0;
    const char *group = count > 2 ? fields[2] : "";
    if (group[0] && !alarm) {
        size_t len = strlen(group);
        // "A-AI:32" gives an analogue kind, prefix "AI" and 32 channels; "D-D:16" gives a digital
        // kind, prefix "D" and 16 channels.
        if (len > 1 && group[1] == '-') {
            char type = (char)toupper((unsigned char)group[0]);
            // Tested before the type letter, so a name starting with tvrk, in either case, is
            // accepted with whatever letter stands before the dash.
            if (_strnicmp(name, "tvrk", 4) == 0)
                rec->kind = DESC_KIND_DIAGNOSTICS;
            else if (type == 'A')
                rec->kind = DESC_KIND_ANALOGUE;
            else if (type == 'D')
                rec->kind = DESC_KIND_DIGITAL;
            else
                return reject("channel type must be A or D", offsets, 2, fields);
        } else {
            rec->kind = DESC_KIND_DIGITAL;
        }
        // Must follow the choice above, because it overrides the kind found there.
        if (_stricmp(name, "CUSNA") == 0)
            rec->kind = DESC_KIND_ANALOGUE;
        /* The 3rd and 4th characters, read only while they are inside the field. */
        ChannelRange range = {};
        range.prefix.code[0] = len > 2 ? group[2] : '\0';
        range.prefix.code[1] = len > 3 && group[3] != ':' ? group[3] : '\0';
        const char *colon = strchr(group, ':');
        // A missing colon counts as 0 channels and an empty or non-numeric count as -1, so both
        // fail the range check.
        if (!desc_check_range(&range, colon ? field_number(colon + 1) : 0, column(offsets, 2), (int)len))
            return DESC_REJECTED;
        rec->prefix = range.prefix;
        rec->channels = range.channels;
    }
    if (count > 3 && fields[3][0]) {
        // Lower-cases the caller's field in place; only the whole word "run", in either case, sets
        // the flag.
        text_lower(fields[3], (int)strlen(fields[3]));
        rec->run = strcmp(fields[3], "run") == 0;
    }
    /* The alarm queue length, whatever the run field holds. */
    if (alarm) {
        // An empty field gives 256 entries; text that is not a number becomes -1 and is refused by
        // the minimum.
        long queue = group[0] ? field_number(group) : ALARM_QUEUE_DEFAULT;
        if (queue < ALARM_QUEUE_MIN || queue > ALARM_QUEUE_MAX)
            return reject("invalid number of alarm queue entries", offsets, 2, fields);
        rec->channels = (uint16_t)queue;
    }
    return 1;
}

// Expects name, number, print name, then the channel ranges. The rules for first and for a refused
// record are those of desc_parse_processor.
int desc_parse_device(DeviceInfo *rec, char *fields[], const int offsets[], int count, const DeviceInfo *first)
{
    memset(rec, 0, sizeof *rec);
    if (count < 1 || !fields[0][0])
        return reject("no device name specified", offsets, -1, fields);
    const char *name = fields[0];
    if (strlen(name) > NAME_MAX_CHARS)
        return reject("device name too long", offsets, 0, fields);
    // The name keeps the case of the file, unlike the directory and the print name.
    snprintf(rec->name, sizeof rec->name, "%s", name);
    if (count < 2 || !fields[1][0])
        return reject("no device number specified", offsets, -1, fields);
    const char *digits = fields[1];
    size_t nd = strlen(digits);
    // Leading zeros are allowed within three digits: "007" is 7, "0007" is refused for its length
    // and "100" for its value.
    long number = nd <= DEVICE_NUMBER_DIGITS ? field_number(digits) : -1;
    if (number < 1 || number > DEVICE_NUMBER_MAX)
        return reject("invalid device number", offsets, 1, fields);
    rec->number = (int16_t)number;
    // Built from the parsed number, so leading zeros vanish: "pump" and "07" give "PUMP_7".
    snprintf(rec->directory, sizeof rec->directory, "%s_%ld", name, number);
    text_upper_n(rec->directory, (int)sizeof rec->directory);
    if (count < 3 || !fields[2][0])
        return reject("no print name specified", offsets, -1, fields);
    if (strlen(fields[2]) > PRINT_MAX_CHARS)
        return reject("print name too long", offsets, 2, fields);
    copy_upper(rec->print_name, sizeof rec->print_name, fields[2]);
    for (const DeviceInfo *r = first; r && r < rec; r++) {
        if (strcmp(r->name, rec->name) == 0 && r->number == rec->number) {
            /* Marked over the name, the comma and the number. */
            int from = column(offsets, 0);
            // Without offsets the fields are taken to start the line with one comma between:
            // "PUMP,7" ends at 4 + 1 + 1 = 6.
            int to = offsets ? offsets[1] + (int)nd : (int)(strlen(name) + 1 + nd);
            desc_error(1, "duplicate device name and number", from, to - from);
            return DESC_REJECTED;
        }
        if (strcmp(r->print_name, rec->print_name) == 0)
            return reject("duplicate print name", offsets, 2, fields);
    }
    if (count <= 3)
        return reject("no channel range(s) defined", offsets, -1, fields);
    // A range keeps the slot of its field: "AI:32,,DO:16" fills slots 0 and 2 and leaves slot 1
    // zero.
    for (int j = 0; j < DESC_RANGES && 3 + j < count; j++) {
        char *field = fields[3 + j];
        // Measured before the colon is overwritten, so that an error mark covers the count as well
        // as the prefix.
        int len = (int)strlen(field);
        char *colon = strchr(field, ':');
        if (!colon)
            continue;
        *colon = '\0';
        ChannelRange range = {};
        range.prefix.code[0] = field[0];
        range.prefix.code[1] = field[0] ? field[1] : '\0';
        if (!desc_check_range(&range, field_number(colon + 1), column(offsets, 3 + j), len))
            return DESC_REJECTED;
        rec->ranges[j] = range;
    }
    return 1;
}

// Takes no count, so fields[0] must exist. The name is stored in lower case, and its eight
// characters and the null fill rec exactly.
int desc_parse_logger_type(char rec[9], char *fields[])
{
    const char *name = fields[0];
    if (!name[0]) {
        desc_error(1, "no logger name specified", 0, 0);
        return DESC_REJECTED;
    }
    if (strlen(name) > NAME_MAX_CHARS) {
        desc_error(1, "logger type name too long", 0, (int)strlen(name));
        return DESC_REJECTED;
    }
    snprintf(rec, 9, "%s", name);
    text_lower(rec, 9);
    return 1;
}

int desc_lookup(const char *server, const char *file, const char *arg, void *records)
{
    if (!file || !arg || !records || (!is_processor_file(file) && _stricmp(file, DESC_DEVICES_FILE) != 0)) {
        errno = EINVAL;
        return -1;
    }
    const char *root = root_of(server);
    if (!root)
        return -1;
    // A file that cannot be opened reads as "nothing found", whereas desc_count reports it as -1.
    if (open_file(root, file) < 0)
        return 0;
    int result = lookup(arg, is_processor_file(file), records);
    // The lookup returns from many places, so the reader is closed here once for all of them.
    line_reader_close(&g_slot);
    return result;
}

int desc_count(const char *server, const char *file)
{
    const char *root = root_of(server);
    if (!root || !file)
        return -1;
    int n = open_file(root, file);
    if (n >= 0)
        line_reader_close(&g_slot);
    return n < 0 ? -1 : n;
}

// Quotes the reader's current line with the faulty part between marks: column 5 and length 3 turn
// "PUMP,700,MAIN" into "PUMP,>700<,MAIN". Without a reader state the previous text stays.
void desc_error(int code, const char *message, int column, int length)
{
    LineReader *r = line_reader_state(&g_slot);
    if (!r)
        return;
    const char *line = r->accepted;
    int n = snprintf(g_error, sizeof g_error, "Can't Parse %s\nLine %d : **** %s ****\n", r->path, (int)r->counter,
                     message ? message : "");
    // Keeps the mark inside the line: a column outside it moves to the end, and a length that is
    // negative or too long runs to the end.
    int line_len = (int)strlen(line);
    if (column < 0 || column > line_len)
        column = line_len;
    if (length < 0 || length > line_len - column)
        length = line_len - column;
    // snprintf returns the length it wanted, which can exceed the buffer; without this test the
    // remaining size would wrap to a huge value.
    if (n >= 0 && (size_t)n < sizeof g_error) {
        if (length == 0)
            n += snprintf(g_error + n, sizeof g_error - n, "%s", line);
        else
            n += snprintf(g_error + n, sizeof g_error - n, "%.*s>%.*s<%s", column, line, length, line + column,
                          line + column + length);
    }
    if (code != 0 && n >= 0 && (size_t)n < sizeof g_error)
        snprintf(g_error + n, sizeof g_error - n, "\nError : %d\n", code);
}

// Points at the calling thread's buffer, which its next error overwrites; copy the text to keep
// it.
const char *desc_error_text(void) { return g_error; }

void desc_set_error_text(const char *text) { snprintf(g_error, sizeof g_error, "%s", text ? text : ""); }

int desc_line_number(void)
{
    LineReader *r = line_reader_state(&g_slot);
    return r ? (int)r->counter : -1;
}

// Hands out the reader's own text, not a copy.
const char *desc_current_line(void)
{
    LineReader *r = line_reader_state(&g_slot);
    return r ? r->accepted : NULL;
}

const char *desc_path(void)
{
    LineReader *r = line_reader_state(&g_slot);
    return r ? r->path : NULL;
}

} // extern "C"
