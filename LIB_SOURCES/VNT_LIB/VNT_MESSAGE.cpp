/* VNT_MESSAGE: alarm records to the alarm server, event and significant-change
 * counts to the loggers and change marks to the derived-values process.
 *
 * Called by the driver's scan cycle and the value publishers, once per channel
 * group and pass: msg_batch_begin locks the group's channel event section (inside
 * the caller's lock of the data section), each change is reported against the
 * event section's bit rows, msg_batch_end sends one code per logger and the
 * group's prefix to "derived", then unlocks.
 *
 * The peers come and go while we run. A kept mailslot handle is used only while
 * the processor record shows the same process running; a write that fails closes
 * the handle and the peer is looked up again, once at once and otherwise at the
 * next message, so a restarted alarm server or derived-values process is reached
 * again. Nothing here ever waits: the batch runs while the caller holds the
 * group's data section, which the server's readers wait for.
 *
 * The event rows, the logger directory and the channel counts are the server's
 * data: a bit is read only when its row lies inside the event section and the
 * channel inside its row.
 *
 * Module state: the struct `msg` below, used from the thread that evaluates. */
#include "VNT_MESSAGE.h"

#include <errno.h>
#include <string.h>

#include "VNT_NOTIFY.h"
#include "VNT_SECTION.h"
#include "VNT_STATUS.h"
#include "VNT_UTIL.h"

#define MSG_USER_READ_SIZE 257 /* a user name of any length, cut to 32 afterwards */
#define MSG_LOGGER_CODE    200000u
#define MSG_LOGGER_SIG     (MSG_LOGGER_CODE | 0x80000000u) /* 0x80030D40 */
#define MSG_GENERAL_PREFIX "  "

/* A peer reached through a mailslot: the handle and the processor's process id
 * it was opened for. */
typedef struct MsgSlot {
    HANDLE handle;     /* INVALID_HANDLE_VALUE while none is open */
    int marked;        /* looked up: the handle is the answer until it fails */
    int32_t pid;
} MsgSlot;

static struct {
    int open;                   /* a batch is open */
    ChannelPrefix prefix;       /* the batch group's, from its data header */
    int count;                  /* the group's channel count */
    SectionHeader *event;       /* the group's channel event section, locked */
    const unsigned char *rows;  /* its bit rows, from offset 128 */
    int row_bytes;              /* count / 8 */
    int rows_held;              /* rows that lie wholly inside the section */
    int loggers;                /* loggers counted in this batch */
    int derived;                /* changes the derived-values process follows */
    int32_t events[MSG_LOGGERS_MAX];
    int32_t changes[MSG_LOGGERS_MAX];
    MsgSlot alarm;
    MsgSlot derived_slot;
    int alarm_missing;          /* this batch found no alarm server to write to */
    ChannelPrefix known_prefix; /* the last group batched, */
    SectionHeader *known_event; /* its event section */
    int known_length;           /* and that section's data length */
} msg = {0, {{0, 0}}, 0, NULL, NULL, 0, 0, 0, 0, {}, {}, {INVALID_HANDLE_VALUE, 0, 0},
         {INVALID_HANDLE_VALUE, 0, 0}, 0, {{0, 0}}, NULL, 0};

/* ---- texts and names -------------------------------------------------------------- */

/* NUL-terminated within size bytes; a null text is empty. */
static void field_text(char *field, size_t size, const char *text)
{
    size_t n = text ? strnlen(text, size - 1) : 0;

    memcpy(field, text ? text : "", n);
    field[n] = '\0';
}

void msg_system_names(char *computer, char *user)
{
    char long_user[MSG_USER_READ_SIZE];
    DWORD size = MSG_COMPUTER_SIZE;

    if (!GetComputerNameA(computer, &size))
        computer[0] = '\0';
    size = sizeof long_user;
    if (!GetUserNameA(long_user, &size))
        long_user[0] = '\0';
    field_text(user, MSG_USER_SIZE, long_user);
}

/* ---- mailslots ---------------------------------------------------------------------- */

static int slot_close(MsgSlot *slot)
{
    int result = 0;

    if (slot->handle != INVALID_HANDLE_VALUE && !CloseHandle(slot->handle)) {
        errno = (int)GetLastError();
        result = -1;
    }
    slot->handle = INVALID_HANDLE_VALUE;
    slot->marked = 0;
    return result;
}

/* The processor that serves a mailslot, when it runs. */
static DatprocRecord *running_processor(const char *name)
{
    DatprocRecord *processor = secdir_find_datproc(name);
    return processor && processor->running ? processor : NULL;
}

/* The kept handle is the answer only while the processor that it was opened for
 * still runs under the same process id. A write into the mailslot of an alarm
 * server that has ended is not refused (Wine keeps the mailslot for its last
 * writer, and the records vanish), so the processor record is what tells that
 * the server restarted; letting go of the handle also lets the new server make
 * its mailslot. A failed open leaves the server unmarked, so the next message
 * asks again: a server that is starting has its running flag set before its
 * mailslot exists, and a marked failure would drop every later alarm. */
static HANDLE slot_for(MsgSlot *slot, const char *processor_name, const char *mailslot)
{
    DatprocRecord *processor = running_processor(processor_name);

    if (!processor) {
        slot_close(slot);
        return INVALID_HANDLE_VALUE;
    }
    if (slot->marked && slot->pid == processor->pid)
        return slot->handle;
    slot_close(slot);
    slot->handle = mailslot_open_write(mailslot);
    slot->marked = slot->handle != INVALID_HANDLE_VALUE;
    slot->pid = processor->pid;
    return slot->handle;
}

/* Within one batch a failed lookup stands: a scan that raises thousands of alarms
 * while no alarm server runs looks for it once, not once per alarm. The next batch
 * (and every message outside a batch) looks again. */
HANDLE msg_alarm_slot(void)
{
    if (msg.open && msg.alarm_missing)
        return INVALID_HANDLE_VALUE;
    HANDLE slot = slot_for(&msg.alarm, MSG_ALARM_PROCESSOR, MSG_ALARM_MAILSLOT);
    msg.alarm_missing = msg.open && slot == INVALID_HANDLE_VALUE;
    return slot;
}

void msg_alarm_slot_close(void)
{
    slot_close(&msg.alarm);
    msg.alarm_missing = 0;
}

/* Asked at each use like the alarm server, and never waited for: the
 * derived-values process may start after us or restart under another process
 * id, and a batch runs while the caller holds the group's data section. */
HANDLE msg_derived_slot(void) { return slot_for(&msg.derived_slot, MSG_DERIVED_PROCESSOR, MSG_DERIVED_MAILSLOT); }

int msg_derived_slot_close(void) { return slot_close(&msg.derived_slot); }

/* One record in one write. A failed write closes the handle and looks the server
 * up once more, so a restarted server gets this record too. 0 sent, 1 no server
 * to send to, -1 the write failed. */
static int alarm_send(const AlarmMessage *record)
{
    for (int attempt = 0; attempt < 2; attempt++) {
        HANDLE slot = msg_alarm_slot();
        if (slot == INVALID_HANDLE_VALUE)
            return attempt == 0 ? 1 : -1;
        if (mailslot_write(slot, (const char *)record, (int)sizeof *record) == (int)sizeof *record)
            return 0;
        int error = errno;
        msg_alarm_slot_close();
        errno = error;
    }
    return -1;
}

/* ---- the batch's rows ------------------------------------------------------------------- */

static inline int batch_channel(int channel)
{
    if (!msg.open || channel < 0 || channel >= msg.count) {
        errno = msg.open ? SECTION_ERR_RANGE : 0;
        return -1;
    }
    return 0;
}

/* A bit outside its row (the tail of a count that is not a multiple of 8) or a
 * row outside the section reads as clear. */
static inline int row_has(int row, int channel)
{
    if (row >= msg.rows_held || channel >= msg.row_bytes * 8)
        return 0;
    return bits_test(msg.rows + (size_t)row * (size_t)msg.row_bytes, channel);
}

int msg_batch_begin(ChannelDataHeader *header)
{
    SectionHeader *event;
    int length, loggers;

    if (msg.open) {
        errno = EBUSY; /* one batch at a time: a second would lose the first's counts */
        return -1;
    }
    if (!header) {
        errno = EINVAL;
        return -1;
    }
    /* A group's event section is the section of its name, whose view lives as long
     * as the process: the scan's groups come back every scan, and finding the
     * section again walks the directories each time. */
    if (msg.known_event && memcmp(msg.known_prefix.code, header->prefix.code, sizeof msg.known_prefix.code) == 0) {
        event = msg.known_event;
        length = msg.known_length;
    } else {
        event = secdir_event_section(&header->prefix);
        if (!event)
            return -1;
        length = secdir_section_length(event);
        if (length < 0)
            return -1;
        msg.known_prefix = header->prefix;
        msg.known_event = event;
        msg.known_length = length;
    }
    if (section_lock(event) < 0)
        return -1;
    msg.prefix = header->prefix;
    msg.count = ((volatile ChannelDataHeader *)header)->channel_count;
    msg.event = event;
    msg.rows = section_data(event);
    msg.row_bytes = msg.count / 8;
    msg.rows_held = msg.row_bytes ? length / msg.row_bytes : 0;
    loggers = secdir_open_loggers() == 0 ? secdir_logger_count() : 0;
    if (loggers > MSG_LOGGERS_MAX)
        loggers = MSG_LOGGERS_MAX;
    if (loggers > msg.rows_held - 1)
        loggers = msg.rows_held > 0 ? msg.rows_held - 1 : 0;
    msg.loggers = loggers;
    msg.derived = 0;
    msg.alarm_missing = 0;
    msg.open = 1;
    return 0;
}

/* For a channel already checked against the open batch. */
static inline int mark_derived(int channel)
{
    if (!row_has(0, channel))
        return 0;
    msg.derived++;
    return 1;
}

static inline void count_for_loggers(int channel, int32_t *counters, int step)
{
    for (int i = 0; i < msg.loggers; i++)
        if (row_has(1 + i, channel))
            counters[i] += step;
}

int msg_mark_derived(int channel)
{
    if (batch_channel(channel) < 0)
        return 0;
    return mark_derived(channel);
}

int msg_event_on(int channel)
{
    if (batch_channel(channel) < 0)
        return -1;
    mark_derived(channel);
    count_for_loggers(channel, msg.events, 1);
    return 0;
}

int msg_event_off(int channel)
{
    if (batch_channel(channel) < 0)
        return -1;
    mark_derived(channel);
    count_for_loggers(channel, msg.events, -1);
    return 0;
}

int msg_batch_loggers(void) { return msg.open ? msg.loggers : 0; }

/* Called for every channel whose value moved; an evaluation of thousands of
 * channels asks msg_batch_loggers first and skips the calls when none counts. */
int msg_sig_change(int channel)
{
    if (batch_channel(channel) < 0)
        return -1;
    count_for_loggers(channel, msg.changes, 1);
    return 0;
}

/* Events begun minus ended, added with 32-bit wrap-around; bit 31 tells a
 * significant change. */
static uint32_t logger_code(int32_t events, int32_t changes)
{
    return (changes ? MSG_LOGGER_SIG : MSG_LOGGER_CODE) + (uint32_t)events;
}

int msg_batch_end(void)
{
    HANDLE derived;

    if (!msg.open) {
        errno = 0;
        return -1;
    }
    for (int i = 0; i < msg.loggers; i++) {
        if (msg.events[i] || msg.changes[i]) {
            LoggerRecord *logger = secdir_logger(i);
            if (logger && logger->active && logger->pid > 0)
                notify_send((DWORD)logger->pid, (int)logger_code(msg.events[i], msg.changes[i]));
        }
        msg.events[i] = 0;
        msg.changes[i] = 0;
    }
    section_unlock(msg.event);
    if (msg.derived && (derived = msg_derived_slot()) != INVALID_HANDLE_VALUE &&
        mailslot_write(derived, msg.prefix.code, (int)sizeof msg.prefix) != (int)sizeof msg.prefix)
        msg_derived_slot_close(); /* gone: the next batch finds its successor */
    msg.derived = 0;
    msg.alarm_missing = 0;
    msg.open = 0;
    msg.event = NULL;
    return 0;
}

/* ---- alarm records ---------------------------------------------------------------------- */

static void record_start(AlarmMessage *record, const char *prefix, uint16_t channel, uint32_t flags,
                         const char *computer, const char *user)
{
    memset(record, 0, sizeof *record);
    record->prefix[0] = prefix[0];
    if (prefix[0])
        record->prefix[1] = prefix[1];
    record->channel = channel;
    record->flags = flags;
    record->value.u = MSG_NO_VALUE_BITS;
    field_text(record->computer, sizeof record->computer, computer);
    field_text(record->user, sizeof record->user, user);
}

static void record_value(AlarmMessage *record, const float *value)
{
    if (value)
        memcpy(&record->value, value, sizeof *value);
}

/* Kinds 0, 1, 4 and 5: the status word tells validity (alarms only), the analogue
 * bit and the side: of the alarm for kinds 0 and 1, of the warning for 4 and 5. */
static int alarm_record(AlarmMessageKind kind, int channel, const uint32_t *status, int drive_common,
                        uint8_t priority, uint16_t delay, const char *computer, const char *user,
                        const float *value)
{
    uint32_t word = status ? *status : 0, flags = (uint32_t)kind;
    int alarm = kind == ALARM_MSG_RAISED || kind == ALARM_MSG_CLEARED;
    uint16_t number = (uint16_t)(channel + 1);
    AlarmMessage record;

    if (batch_channel(channel) < 0)
        return -1;
    if (alarm)
        msg_mark_derived(channel);
    if (word & CHST_ANALOGUE)
        flags |= ALARM_FLAG_ANALOGUE;
    if (word & (alarm ? CHST_ALARM_HIGH : CHST_WARNING_HIGH))
        flags |= ALARM_FLAG_HIGH;
    if (kind == ALARM_MSG_RAISED && drive_common)
        flags |= ALARM_FLAG_DRIVE_COMMON;
    if (kind == ALARM_MSG_RAISED || kind == ALARM_MSG_WARNING_RAISED)
        flags |= (uint32_t)priority << ALARM_FLAG_PRIORITY_SHIFT;
    if (alarm && (word & CHST_INVALID))
        number |= ALARM_CHANNEL_INVALID;
    record_start(&record, msg.prefix.code, number, flags, computer, user);
    if (kind == ALARM_MSG_RAISED)
        record.delay = delay;
    record_value(&record, value);
    return alarm_send(&record) < 0 ? -1 : 0;
}

int msg_alarm_raised(int channel, const uint32_t *status, int drive_common, uint8_t priority, uint16_t delay,
                     const char *computer, const char *user, const float *value)
{
    return alarm_record(ALARM_MSG_RAISED, channel, status, drive_common, priority, delay, computer, user, value);
}

int msg_alarm_cleared(int channel, const uint32_t *status, const char *computer, const char *user,
                      const float *value)
{
    return alarm_record(ALARM_MSG_CLEARED, channel, status, 0, 0, 0, computer, user, value);
}

int msg_warning_raised(int channel, const uint32_t *status, uint8_t priority, const char *computer,
                       const char *user, const float *value)
{
    return alarm_record(ALARM_MSG_WARNING_RAISED, channel, status, 0, priority, 0, computer, user, value);
}

int msg_warning_cleared(int channel, const uint32_t *status, const char *computer, const char *user,
                        const float *value)
{
    return alarm_record(ALARM_MSG_WARNING_CLEARED, channel, status, 0, 0, 0, computer, user, value);
}

/* The other kinds are rare: each looks the alarm server up afresh and lets go of
 * it afterwards. */
static void send_and_close(const AlarmMessage *record)
{
    alarm_send(record);
    msg_alarm_slot_close();
}

static const char *prefix_code(const ChannelPrefix *prefix)
{
    return prefix ? prefix->code : "\0";
}

void msg_channel_text(const ChannelPrefix *prefix, uint16_t number, const char *computer, const char *user,
                      const char *text)
{
    AlarmMessage record;

    record_start(&record, prefix_code(prefix), number, ALARM_MSG_CHANNEL_TEXT, computer, user);
    field_text(record.text, sizeof record.text, text);
    send_and_close(&record);
}

void msg_general(const char *computer, const char *user)
{
    AlarmMessage record;

    record_start(&record, MSG_GENERAL_PREFIX, 0, ALARM_MSG_GENERAL, computer, user);
    send_and_close(&record);
}

static int channel_kind(AlarmMessageKind kind, const ChannelPrefix *prefix, uint16_t number,
                        const char *computer, const char *user)
{
    AlarmMessage record;

    record_start(&record, prefix_code(prefix), number, (uint32_t)kind, computer, user);
    send_and_close(&record);
    return 0;
}

int msg_channel_kind6(const ChannelPrefix *prefix, uint16_t number, const char *computer, const char *user)
{
    return channel_kind(ALARM_MSG_KIND6, prefix, number, computer, user);
}

int msg_channel_kind7(const ChannelPrefix *prefix, uint16_t number, const char *computer, const char *user)
{
    return channel_kind(ALARM_MSG_KIND7, prefix, number, computer, user);
}

/* The channel goes out as given, not + 1; only the analogue bit of the status. */
int msg_marked_value(int channel, const uint32_t *status, const char *computer, const char *user,
                     const float *value)
{
    AlarmMessage record;
    uint32_t flags = ALARM_MSG_RAISED;

    if (!msg.open)
        return 0;
    if (status && (*status & CHST_ANALOGUE))
        flags |= ALARM_FLAG_ANALOGUE;
    record_start(&record, msg.prefix.code, (uint16_t)channel, flags, computer, user);
    record_value(&record, value);
    record.mark = 1;
    send_and_close(&record);
    return 0;
}

/* ---- twins with the system's names ---------------------------------------------------------- */

int msg_alarm_raised_local(int channel, const uint32_t *status, int drive_common, uint8_t priority,
                           uint16_t delay)
{
    char computer[MSG_COMPUTER_SIZE], user[MSG_USER_SIZE];

    msg_system_names(computer, user);
    return msg_alarm_raised(channel, status, drive_common, priority, delay, computer, user, NULL);
}

int msg_alarm_raised_nodelay_local(int channel, const uint32_t *status, int drive_common, uint8_t priority)
{
    return msg_alarm_raised_local(channel, status, drive_common, priority, 0);
}

int msg_alarm_cleared_local(int channel, const uint32_t *status)
{
    char computer[MSG_COMPUTER_SIZE], user[MSG_USER_SIZE];

    msg_system_names(computer, user);
    return msg_alarm_cleared(channel, status, computer, user, NULL);
}

int msg_warning_raised_local(int channel, const uint32_t *status, uint8_t priority)
{
    char computer[MSG_COMPUTER_SIZE], user[MSG_USER_SIZE];

    msg_system_names(computer, user);
    return msg_warning_raised(channel, status, priority, computer, user, NULL);
}

int msg_warning_cleared_local(int channel, const uint32_t *status)
{
    char computer[MSG_COMPUTER_SIZE], user[MSG_USER_SIZE];

    msg_system_names(computer, user);
    return msg_warning_cleared(channel, status, computer, user, NULL);
}

void msg_channel_text_local(const ChannelPrefix *prefix, uint16_t number)
{
    char computer[MSG_COMPUTER_SIZE], user[MSG_USER_SIZE];

    msg_system_names(computer, user);
    msg_channel_text(prefix, number, computer, user, "");
}

void msg_general_local(void)
{
    char computer[MSG_COMPUTER_SIZE], user[MSG_USER_SIZE];

    msg_system_names(computer, user);
    msg_general(computer, user);
}

int msg_channel_kind6_local(const ChannelPrefix *prefix, uint16_t number)
{
    char computer[MSG_COMPUTER_SIZE], user[MSG_USER_SIZE];

    msg_system_names(computer, user);
    return msg_channel_kind6(prefix, number, computer, user);
}

int msg_channel_kind7_local(const ChannelPrefix *prefix, uint16_t number)
{
    char computer[MSG_COMPUTER_SIZE], user[MSG_USER_SIZE];

    msg_system_names(computer, user);
    return msg_channel_kind7(prefix, number, computer, user);
}
