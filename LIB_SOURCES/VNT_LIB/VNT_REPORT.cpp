/* VNT_REPORT: each process's one operator-visible status message, kept in its entry
 * of the error section "qd_errors".
 *
 * Called by the driver (its "CAN'T ..." messages), the loggers and the export
 * processes: they register once under their type and name, then post and clear.
 * Posting must never disturb the caller: it cannot fail and keeps errno and the
 * last error as they were.
 *
 * The section comes in two layouts, told apart by the server's sizing: legacy, when
 * the data length is exactly 57 x count (LegacyErrorEntry[count] from 132), and
 * current, where N = (length - 4) / 443 legacy entries are followed by N ErrorEntry
 * records. The legacy sizing leaves no room for the 4-byte count, so its last entry
 * would end 4 bytes past the data area: every walk stops at the entries that fit,
 * and no write ever goes past 128 + data length. The two entry forms differ only in
 * their widths, kept in one ReportForm each, so both layouts share one code path.
 *
 * The process's entry also has a channel on the "SYSER" pseudo-device, which shows
 * the message to the operator's displays: the channel whose description (for long
 * export names: tag and description) is the process's channel name, the name the
 * server gave it when it made the channel. Registering finds and remembers it; a
 * post copies the text into its state and alarm texts and stamps its group's data
 * header. The channel's number is data of the server's, so it is taken only when
 * it lies within the header's count, the configuration records and the status
 * words that the sections really hold. The channel's value follows the entry: 1
 * while a message stands, 0 once it is cleared, published through the digital
 * publisher (VNT_PUBLISH), which evaluates it when the "SYSER" group's writer
 * evaluates (its alarm and event messages included).
 *
 * Module state: the struct `report` below. It is used from the thread that posts. */
#include "VNT_REPORT.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "VNT_CHANNEL.h"
#include "VNT_PUBLISH.h"
#include "VNT_SECDIR.h"
#include "VNT_SECTION.h"
#include "VNT_TIMESTAMP.h"

#define REPORT_COUNT_BYTES 4
#define REPORT_PAIR_SIZE   ((int)(sizeof(LegacyErrorEntry) + sizeof(ErrorEntry))) /* 443 */
#define REPORT_TEXT_SIZE        121 /* formatting buffers: 120 / 123 characters */
#define LEGACY_REPORT_TEXT_SIZE 124
#define REPORT_SYSER            "SYSER"
#define REPORT_CHANNEL_NAME_MAX (CHAN_NAME_SIZE - 1) /* 47, as a shortened name */
#define REPORT_MESSAGE_SHOWN    0x1u /* status bit 0: the channel shows 1 */
#define REPORT_STATE_TEXT_WIDTH ((int)sizeof(((ChannelConfigDigital *)0)->HighStateText)) /* 32 */

/* The widths of one entry form. */
typedef struct ReportForm {
    int entry_size;
    int name_width;     /* the name is cut to name_width - 1 */
    int message_offset;
    int message_width;
    int message_max;    /* what storing keeps of a text */
    int text_size;      /* the formatting buffer */
    int legacy;
} ReportForm;

static const ReportForm report_current_form = {
    (int)sizeof(ErrorEntry), (int)sizeof(((ErrorEntry *)0)->name), (int)offsetof(ErrorEntry, message),
    (int)sizeof(((ErrorEntry *)0)->message), ERROR_MESSAGE_MAX, REPORT_TEXT_SIZE, 0};
static const ReportForm report_legacy_form = {
    (int)sizeof(LegacyErrorEntry), (int)sizeof(((LegacyErrorEntry *)0)->name),
    (int)offsetof(LegacyErrorEntry, message), (int)sizeof(((LegacyErrorEntry *)0)->message),
    LEGACY_ERROR_MESSAGE_MAX, LEGACY_REPORT_TEXT_SIZE, 1};

static_assert(REPORT_TEXT_SIZE > ERROR_MESSAGE_MAX && LEGACY_REPORT_TEXT_SIZE > LEGACY_ERROR_MESSAGE_MAX,
              "a text is formatted whole before it is cut for storing");

/* The process's channel on the "SYSER" pseudo-device; number 0: none known. */
typedef struct ReportChannel {
    ChannelPrefix prefix;    /* the group's, copied from the processor record */
    int number;              /* 1-based */
    SectionHeader *data;     /* channel data section */
    SectionHeader *conf;     /* channel configuration section */
    ChannelConfig *record;   /* the channel's record in conf */
} ReportChannel;

static struct {
    SectionHeader *section;
    int32_t length;          /* data length, measured when registering */
    unsigned char *entry;    /* null: not registered */
    const ReportForm *form;  /* the entry's form */
    char shown[sizeof(((ErrorEntry *)0)->message) + 1];
    ReportChannel syser;
} report;

/* ---- the section and its tables ------------------------------------------------- */

static int report_open(void)
{
    int length;

    if (secdir_open_errors() < 0)
        return -1;
    length = secdir_section_length(secdir_errors_section());
    if (length < 0)
        return -1;
    report.section = secdir_errors_section();
    report.length = length;
    return 0;
}

static int32_t report_count(void)
{
    int32_t count;

    if (report.length < REPORT_COUNT_BYTES)
        return 0;
    count = *(const volatile int32_t *)section_data(report.section);
    return count < 0 ? 0 : count;
}

static int report_section_legacy(void)
{
    return (int64_t)report.length == (int64_t)sizeof(LegacyErrorEntry) * report_count();
}

/* The first entry of the form's table and the number of entries a walk visits:
 * the count, but never more than lie wholly inside the data area. The legacy
 * table exists in both layouts, filling a legacy section and N long in a current. */
static int report_table(const ReportForm *form, unsigned char **first)
{
    int32_t count = report_count(), room, fit, pairs;

    if (report.length < REPORT_COUNT_BYTES)
        return 0;
    room = report.length - REPORT_COUNT_BYTES;
    pairs = room / REPORT_PAIR_SIZE;
    *first = section_data(report.section) + REPORT_COUNT_BYTES;
    if (form->legacy) {
        fit = report_section_legacy() ? room / form->entry_size : pairs;
    } else {
        fit = pairs;
        *first += (size_t)pairs * sizeof(LegacyErrorEntry);
    }
    return count < fit ? (int)count : (int)fit;
}

/* ---- entries ---------------------------------------------------------------------- */

static void entry_name(const ReportForm *form, const unsigned char *entry, char *out)
{
    text_copy_field(out, (const char *)entry + 1, form->name_width);
}

static void entry_message(const ReportForm *form, const unsigned char *entry, char *out)
{
    text_copy_field(out, (const char *)entry + form->message_offset, form->message_width);
}

/* The entry already registered under this type and name, else a free one: the
 * first free entry of the current table, the last one of the legacy table. */
static unsigned char *entry_pick(const ReportForm *form, int type, const char *name)
{
    char have[sizeof(((ErrorEntry *)0)->name) + 1];
    unsigned char *first = NULL, *free_entry = NULL;
    int walk = report_table(form, &first);

    for (int i = 0; i < walk; i++) {
        unsigned char *entry = first + (size_t)i * (size_t)form->entry_size;
        entry_name(form, entry, have);
        if (entry[0] == (uint8_t)type && _stricmp(have, name) == 0)
            return entry;
        if (have[0] == '\0' && (form->legacy || !free_entry))
            free_entry = entry;
    }
    return free_entry;
}

/* ---- the "SYSER" channel ------------------------------------------------------------ */

/* Stores a text into a char field of width bytes: NUL-padded, no NUL when full. */
static void field_put(char *field, int width, const char *text)
{
    size_t n = strnlen(text, (size_t)width);

    memset(field, 0, (size_t)width);
    memcpy(field, text, n);
}

/* The name the server described the process's channel with. Loggers and export
 * processes that the logger section knows got their shortened names; a legacy
 * entry's channel carries the stored name itself. out holds CHAN_NAME_SIZE. */
static void channel_name(const ReportForm *form, int type, const char *name, char *out)
{
    char type_name[sizeof(((LoggerRecord *)0)->type_name) + 1];
    int logger = 0;
    LoggerRecord *record;

    if (!form->legacy && (type == ERROR_SOURCE_LOGGER || type == ERROR_SOURCE_EXPORT))
        logger = secdir_find_logger(name);
    record = logger > 0 ? secdir_logger(logger - 1) : NULL;
    if (record) {
        text_copy_field(type_name, record->type_name, (int)sizeof record->type_name);
        name = type == ERROR_SOURCE_LOGGER ? chan_short_name(type_name, name) : chan_export_name(type_name, name);
    }
    text_copy_field(out, name, REPORT_CHANNEL_NAME_MAX);
}

/* Long export names are split over the tag (their first 15 characters) and the
 * description (the rest); every other name is the description alone. */
static int channel_matches(const ChannelConfig *record, const char *channel_name, int split)
{
    char tag[CHAN_TAG_MAX + 1];

    if (!split || strlen(channel_name) <= CHAN_TAG_MAX)
        return _stricmp(chan_description_get(record), channel_name) == 0;
    text_copy_field(tag, channel_name, CHAN_TAG_MAX);
    return _stricmp(chan_tag_get(record), tag) == 0 &&
           _stricmp(chan_description_get(record), channel_name + CHAN_TAG_MAX) == 0;
}

/* The channels a walk may visit: the header's count, but never more than the
 * configuration section holds records and the data section holds status words. */
static int channel_walk(SectionHeader *data, SectionHeader *conf, const ChannelDataHeader *header)
{
    int data_length = secdir_section_length(data), conf_length = secdir_section_length(conf);
    int count = ((const volatile ChannelDataHeader *)header)->channel_count, records, words;

    if (data_length < (int)sizeof *header || conf_length < 0)
        return 0;
    records = conf_length / CHAN_RECORD_SIZE;
    words = (data_length - (int)sizeof *header) / (int)sizeof(uint32_t);
    if (count > records)
        count = records;
    return count < words ? count : words;
}

/* A channel that still shows 1 had a message standing when the process last ran:
 * its HighStateText becomes the entry's message, so the same text is not posted
 * again. */
static void channel_seed(const ReportForm *form, unsigned char *entry, const uint32_t *status)
{
    const char *text = report.syser.record->digital.HighStateText;
    int width = form->message_max < REPORT_STATE_TEXT_WIDTH ? form->message_max : REPORT_STATE_TEXT_WIDTH;
    size_t n;

    if (!(((const volatile uint32_t *)status)[report.syser.number - 1] & REPORT_MESSAGE_SHOWN))
        return;
    n = strnlen(text, (size_t)width);
    memcpy(entry + form->message_offset, text, n);
    entry[form->message_offset + n] = '\0';
}

/* Finds the process's channel in the "SYSER" processor's group and remembers it;
 * a missing processor, group or channel leaves none. */
static void channel_find(const ReportForm *form, int type, const char *name, unsigned char *entry)
{
    DatprocRecord *syser = secdir_find_datproc(REPORT_SYSER);
    ChannelPrefix prefix;
    SectionHeader *data, *conf;
    ChannelDataHeader *header;
    ChannelConfig *records;
    uint32_t *status;
    char wanted[CHAN_NAME_SIZE];
    int walk, split = !form->legacy && type == ERROR_SOURCE_EXPORT;

    if (!syser || syser->prefix.code[0] == '\0')
        return;
    prefix = syser->prefix; /* the server may move the record; the group stays */
    data = secdir_data_section(&prefix);
    conf = secdir_conf_section(&prefix);
    header = secdir_data_header(&prefix);
    records = (ChannelConfig *)secdir_conf_records(&prefix);
    status = secdir_status_array(&prefix);
    if (!data || !conf || !header || !records || !status)
        return;
    channel_name(form, type, name, wanted);
    walk = channel_walk(data, conf, header);
    for (int i = 0; i < walk; i++) {
        if (!channel_matches(&records[i], wanted, split))
            continue;
        report.syser.prefix = prefix;
        report.syser.number = i + 1;
        report.syser.data = data;
        report.syser.conf = conf;
        report.syser.record = &records[i];
        channel_seed(form, entry, status);
        return;
    }
}

/* 1 or 0 on the "SYSER" channel: not forced, with the lock, the system's computer
 * and user names. The publisher's refusal (a group the server changed) is not the
 * poster's to report. */
static void channel_show(uint32_t shown)
{
    if (report.syser.number)
        pub_digital(&report.syser.prefix, report.syser.number, report.syser.number, &shown);
}

/* The text (as formatted, before the entry's cut) on the "SYSER" channel: its
 * state and alarm texts, then the group's data header time stamp, each section
 * under its own lock and never two at once. A lock that fails skips its write. */
static void channel_post(const char *text)
{
    ReportChannel *channel = &report.syser;
    Timestamp now;

    if (!channel->number)
        return;
    if (channel->conf && section_lock(channel->conf) == 0) {
        field_put(channel->record->digital.HighStateText, REPORT_STATE_TEXT_WIDTH, text);
        field_put(channel->record->digital.AlarmText, REPORT_STATE_TEXT_WIDTH, text);
        section_notify(channel->conf, 0);
        section_unlock(channel->conf);
    }
    if (channel->data && section_lock(channel->data) == 0) {
        timestamp_now(&now);
        ((ChannelDataHeader *)section_data(channel->data))->config_time = now;
        section_unlock(channel->data);
    }
    channel_show(1);
}

static int report_register_form(const ReportForm *form, int type, const char *name)
{
    char wanted[sizeof(((ErrorEntry *)0)->name) + 1];
    unsigned char *entry;

    text_copy_field(wanted, name ? name : "", form->name_width - 1);
    if (section_lock(report.section) < 0)
        return -1;
    entry = entry_pick(form, type, wanted);
    if (entry) {
        entry[0] = (uint8_t)type;
        memset(entry + 1, 0, (size_t)form->name_width);
        memcpy(entry + 1, wanted, strlen(wanted));
        memset(entry + form->message_offset, 0, (size_t)form->message_width);
        report.entry = entry;
        report.form = form;
        memset(&report.syser, 0, sizeof report.syser);
        channel_find(form, type, wanted, entry);
    }
    return section_unlock(report.section);
}

/* A registration looks the entry up again; without the section there is none. */
void report_register(int type, const char *name)
{
    report.entry = NULL;
    if (report_open() < 0)
        return;
    if (report_section_legacy())
        report_register_form(&report_legacy_form, type, name);
    else
        report_register_form(&report_current_form, type, name);
}

int report_register_legacy(int type, const char *name)
{
    report.entry = NULL;
    if (report_open() < 0)
        return -1;
    return report_register_form(&report_legacy_form, type, name);
}

/* ---- posting ------------------------------------------------------------------------ */

/* Writes the text (already cut to the form's maximum) under the lock and wakes
 * the section's readers; -1 when the lock fails and nothing was written. The
 * "SYSER" channel follows only a written entry: the entry keeps the old text then,
 * so the next post of the same text tries again. */
static int entry_write(const char *text)
{
    unsigned char *message = report.entry + report.form->message_offset;
    size_t n = strnlen(text, (size_t)report.form->message_max);

    if (section_lock(report.section) < 0)
        return -1;
    memcpy(message, text, n);
    message[n] = '\0';
    section_notify(report.section, 0);
    section_unlock(report.section);
    return 0;
}

static void report_clear_entry(void)
{
    char standing[sizeof(((ErrorEntry *)0)->message) + 1];

    if (!report.entry)
        return;
    entry_message(report.form, report.entry, standing);
    if (standing[0] == '\0')
        return;
    if (entry_write("") < 0)
        return;
    channel_show(0); /* its texts stay as they are */
}

/* Compared after the cut that storing applies: a long text that was stored cut
 * is the same message when it comes again. The channel's texts take the text as
 * formatted, to their own width. */
static void report_post(const char *text)
{
    char standing[sizeof(((ErrorEntry *)0)->message) + 1];
    char stored[sizeof(((ErrorEntry *)0)->message) + 1];

    text_copy_field(stored, text, report.form->message_max);
    entry_message(report.form, report.entry, standing);
    if (_stricmp(stored, standing) == 0)
        return;
    if (stored[0] == '\0') {
        report_clear_entry();
        return;
    }
    if (entry_write(stored) == 0)
        channel_post(text);
}

/* The registered entry's form decides the buffer and the cut, whichever twin is
 * called: a process has only the one entry. */
static void report_vmessage(const char *format, va_list args)
{
    int saved_errno = errno;
    DWORD saved_error = GetLastError();
    char text[LEGACY_REPORT_TEXT_SIZE];

    /* A format the C runtime cannot expand posts nothing. */
    if (report.entry && vsnprintf(text, (size_t)report.form->text_size, format ? format : "", args) >= 0)
        report_post(text);
    errno = saved_errno;
    SetLastError(saved_error);
}

void report_message(const char *format, ...)
{
    va_list args;

    va_start(args, format);
    report_vmessage(format, args);
    va_end(args);
}

void report_message_legacy(const char *format, ...)
{
    va_list args;

    va_start(args, format);
    report_vmessage(format, args);
    va_end(args);
}

/* Clearing, like posting, leaves the caller's errno and last error alone. */
static void report_clear_keeping_errors(void)
{
    int saved_errno = errno;
    DWORD saved_error = GetLastError();

    report_clear_entry();
    errno = saved_errno;
    SetLastError(saved_error);
}

void report_clear(void) { report_clear_keeping_errors(); }
void report_clear_legacy(void) { report_clear_keeping_errors(); }

const char *report_current_message(void)
{
    if (!report.entry)
        return NULL;
    entry_message(report.form, report.entry, report.shown);
    return report.shown;
}
