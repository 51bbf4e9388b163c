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
 * the message to the operator's displays. Finding and publishing that channel needs
 * the channel configuration records and the value publishers; it is added in the
 * marked places when those exist.
 *
 * Module state: the struct `report` below. It is used from the thread that posts. */
#include "VNT_REPORT.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "VNT_SECDIR.h"
#include "VNT_SECTION.h"

#define REPORT_COUNT_BYTES 4
#define REPORT_PAIR_SIZE   ((int)(sizeof(LegacyErrorEntry) + sizeof(ErrorEntry))) /* 443 */
#define REPORT_TEXT_SIZE        121 /* formatting buffers: 120 / 123 characters */
#define LEGACY_REPORT_TEXT_SIZE 124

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

static struct {
    SectionHeader *section;
    int32_t length;          /* data length, measured when registering */
    unsigned char *entry;    /* null: not registered */
    const ReportForm *form;  /* the entry's form */
    char shown[sizeof(((ErrorEntry *)0)->message) + 1];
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
        /* Here the process's channel on the "SYSER" pseudo-device will be found (by
         * its channel name in the channel configuration records) and remembered;
         * when that channel still shows a message, its HighStateText seeds the
         * entry's message so that the same text is not posted again. */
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
 * the section's readers. A lock that fails skips the write. */
static void entry_write(const char *text)
{
    unsigned char *message = report.entry + report.form->message_offset;
    size_t n = strnlen(text, (size_t)report.form->message_max);

    if (section_lock(report.section) < 0)
        return;
    memcpy(message, text, n);
    message[n] = '\0';
    section_notify(report.section, 0);
    section_unlock(report.section);
}

static void report_clear_entry(void)
{
    char standing[sizeof(((ErrorEntry *)0)->message) + 1];

    if (!report.entry)
        return;
    entry_message(report.form, report.entry, standing);
    if (standing[0] == '\0')
        return;
    entry_write("");
    /* Here the value 0 will be published on the process's "SYSER" channel; its
     * texts stay as they are. */
}

/* Compared after the cut that storing applies: a long text that was stored cut
 * is the same message when it comes again. */
static void report_post(const char *text)
{
    char standing[sizeof(((ErrorEntry *)0)->message) + 1];

    entry_message(report.form, report.entry, standing);
    if (_stricmp(text, standing) == 0)
        return;
    if (text[0] == '\0') {
        report_clear_entry();
        return;
    }
    entry_write(text);
    /* Here the text will be copied into the "SYSER" channel's HighStateText and
     * AlarmText (configuration section, notified with slot 0), the channel data
     * header's time stamp set to now, and the value 1 published on the channel. */
}

/* The registered entry's form decides the buffer and the cut, whichever twin is
 * called: a process has only the one entry. */
static void report_vmessage(const char *format, va_list args)
{
    int saved_errno = errno;
    DWORD saved_error = GetLastError();
    char text[LEGACY_REPORT_TEXT_SIZE];

    /* A format the C runtime cannot expand posts nothing. */
    if (report.entry && vsnprintf(text, (size_t)report.form->text_size, format ? format : "", args) >= 0) {
        text[report.form->message_max] = '\0';
        report_post(text);
    }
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

void report_clear(void) { report_clear_entry(); }
void report_clear_legacy(void) { report_clear_entry(); }

const char *report_current_message(void)
{
    if (!report.entry)
        return NULL;
    entry_message(report.form, report.entry, report.shown);
    return report.shown;
}
