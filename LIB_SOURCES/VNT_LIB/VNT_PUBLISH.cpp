/* VNT_PUBLISH: the channel value publishers, for values a process produces itself.
 *
 * Called by the communication-statistics pseudo-device, the error slots (each
 * process's "SYSER" channel) and value writers of other processes. A call writes
 * channels first..last of one group: the digital publisher touches only records
 * of Type 3 (digital output), the analog publisher only Type 2 (analog output).
 *
 * Whether the values are evaluated here is the group's owner's choice
 * (secdir_writer_evaluates): when the writer evaluates, the publisher applies the
 * scan's rules in its own variant (no scaling, no reference, no error alarm, no
 * early stop; comparisons are with the stored word and value) and reports every
 * change through a message batch; otherwise it stores the values and tells the
 * owner with NotifyCode 305, and the owner evaluates.
 *
 * The group's counts, lengths and records are the server's data: a call is
 * refused before it takes the lock unless the data section holds every status
 * word (and value) of the header's count and the configuration section holds a
 * record for every channel up to last.
 *
 * Module state: the two notify-others switches, read at the end of each call. */
#include "VNT_PUBLISH.h"

#include <errno.h>
#include <math.h>
#include <string.h>

#include "VNT_CHANNEL.h"
#include "VNT_MESSAGE.h"
#include "VNT_NOTIFY.h"
#include "VNT_SECTION.h"
#include "VNT_STATUS.h"
#include "VNT_UTIL.h"

#define PUB_TYPE_ANALOG     2 /* ChannelConfig Type of an analog output */
#define PUB_TYPE_DIGITAL    3 /* of a digital output */
#define PUB_ANALOG_BPC      8 /* status word and value per channel */
#define PUB_STATUS_BYTES    ((int)sizeof(uint32_t))

namespace AF = AnalogChannelFlags;
namespace DF = DigitalChannelFlags;

static struct {
    int digital_notify_others;
    int analog_notify_others;
} publish;

/* One call's group, checked before anything is locked. */
typedef struct PubGroup {
    const ChannelPrefix *prefix;
    SectionHeader *data;
    ChannelDataHeader *header;
    uint32_t *status;             /* count words from offset 148 */
    float *values;                /* analog: count values after the status words */
    ChannelStateRecord *states;   /* analog, when the owner wants them and they fit */
    ChannelConfig *records;       /* at least `last` of them */
    int evaluates;                /* 1: the writer evaluates */
    const char *computer;
    const char *user;
} PubGroup;

static int refuse(int error)
{
    errno = error;
    return -1;
}

static int group_open(const ChannelPrefix *prefix, int first, int last, int analog, PubGroup *g)
{
    int evaluates, wants = 0, length, conf_length, count, bpc;
    SectionHeader *conf;

    memset(g, 0, sizeof *g);
    g->prefix = prefix;
    g->data = secdir_data_section(prefix);
    if (!g->data)
        return -1;
    evaluates = secdir_writer_evaluates(prefix);
    g->header = secdir_data_header(prefix);
    if (evaluates < 0 || !g->header)
        return -1;
    count = g->header->channel_count;
    bpc = g->header->bytes_per_channel;
    if (first < 1 || last < 1 || first > count || last > count)
        return refuse(SECTION_ERR_RANGE);
    if (analog) {
        wants = secdir_wants_value_records(prefix);
        if (wants < 0)
            return -1;
        if (bpc != PUB_ANALOG_BPC)
            return refuse(EINVAL);
    }
    length = secdir_section_length(g->data);
    if (length < (int)sizeof(ChannelDataHeader) + (analog ? PUB_ANALOG_BPC : PUB_STATUS_BYTES) * count)
        return refuse(SECTION_ERR_RANGE);
    conf = secdir_conf_section(prefix);
    conf_length = conf ? secdir_section_length(conf) : -1;
    if (conf_length < 0 || conf_length / CHAN_RECORD_SIZE < last)
        return refuse(conf ? SECTION_ERR_RANGE : ENOENT);
    g->status = secdir_status_array(prefix);
    g->records = (ChannelConfig *)section_data(conf);
    g->evaluates = evaluates == 1;
    if (analog) {
        g->values = (float *)(g->status + count);
        if (wants && (int64_t)length >= (int64_t)sizeof(ChannelDataHeader) +
                                            (int64_t)(bpc + (int)sizeof(ChannelStateRecord)) * count)
            g->states = (ChannelStateRecord *)((unsigned char *)g->status + (size_t)bpc * (size_t)count);
    }
    return 0;
}

/* ---- messages common to both publishers --------------------------------------------------- */

/* The alarm changed when it rose or fell or moved to the other side; a change of
 * validity alone does not count. A raise (or side change) sends no clearing
 * message first. */
static void alarm_report(const PubGroup *g, int channel, uint32_t s, uint32_t *n, uint16_t delay,
                         uint8_t priority, int drive_common, const float *value)
{
    uint32_t word = *n;
    int changed = ((word ^ s) & CHST_ALARM) || ((word & s & CHST_ALARM) && ((word ^ s) & CHST_ALARM_HIGH));

    if (!changed)
        return;
    if (!(word & CHST_ALARM)) {
        msg_alarm_cleared(channel, &s, g->computer, g->user, value);
        return;
    }
    word = delay ? word & ~CHST_ALARM_EFFECT : word | CHST_ALARM_EFFECT;
    msg_alarm_raised(channel, &word, drive_common, priority, delay, g->computer, g->user, value);
    if (!delay)
        word |= CHST_ALARM_NODELAY;
    *n = word;
}

/* Every change of the event, and every change of its side while it stays. */
static void event_report(int channel, uint32_t s, uint32_t n)
{
    int changed = ((n ^ s) & CHST_EVENT) || ((n & s & CHST_EVENT) && ((n ^ s) & CHST_EVENT_HIGH));

    if (!changed)
        return;
    if (s & CHST_EVENT)
        msg_event_off(channel);
    if (n & CHST_EVENT)
        msg_event_on(channel);
}

/* The frame both publishers share: the lock, the update and the batch around the
 * per-channel work, and at the end the notification of the section's readers (an
 * evaluating writer) or of the group's owner (who evaluates himself). */
typedef void (*PubChannelFn)(const PubGroup *g, int forced, int channel, const void *values, int index);

static int publish_frame(const PubGroup *g, int forced, int take_lock, int first, int last, int type,
                         const void *values, PubChannelFn each, int notify_others)
{
    int batched = 0, owner;

    if (take_lock && section_lock(g->data) < 0)
        return -1;
    if (g->evaluates) {
        section_begin_update(g->data);
        /* Our own batch only: ending another caller's open batch would send its
         * counts early and unlock its event section under it. */
        batched = msg_batch_begin(g->header) == 0;
    }
    for (int number = first; number <= last; number++)
        if (g->records[number - 1].Type == type)
            each(g, forced, number - 1, values, number - first);
    if (g->evaluates) {
        if (batched)
            msg_batch_end();
        if (notify_others)
            section_notify_others(g->data, 0);
        else
            section_notify(g->data, 0);
    } else {
        owner = secdir_owner_pid(g->prefix);
        if (owner > 0)
            notify_send((DWORD)owner, (int)NOTIFY_VALUES_WRITTEN);
    }
    if (take_lock)
        section_unlock(g->data);
    return 0;
}

/* An evaluating writer also brings an enabled channel that was marked invalid
 * back: otherwise a channel marked invalid once would stay invalid for every
 * unforced call, however valid the values published. A disabled one waits for a
 * forced call, as in a scan. */
static int evaluate_selected(const PubGroup *g, int forced, uint32_t s, int enabled)
{
    return g->evaluates && (forced || !(s & CHST_INVALID) || enabled);
}

/* ---- analog ----------------------------------------------------------------------------- */

/* Warnings need their alarm side enabled too; a standing warning is held by the
 * deadband of its alarm, measured from the warning limit. */
static uint32_t analog_warning(const ChannelConfigAnalog *a, uint32_t flags, uint32_t s, uint32_t n, float x)
{
    float high_band = float_subtract(&a->HighAlarmLimit, &a->HighAlarmDeadband);
    float low_band = float_subtract(&a->LowAlarmDeadband, &a->LowAlarmLimit);
    float high_hold = float_subtract(&a->HighWarningLimit, &high_band);
    float low_hold = float_add(&a->LowWarningLimit, &low_band);

    if ((flags & AF::HighWarningEnable) && (flags & AF::HighAlarmEnable) &&
        (x >= a->HighWarningLimit || ((flags & AF::HighAlarmDeadbandEnable) && (s & CHST_WARNING) &&
                                      (s & CHST_WARNING_HIGH) && x >= high_hold)))
        return n | CHST_WARNING | CHST_WARNING_HIGH;
    if ((flags & AF::LowWarningEnable) && (flags & AF::LowAlarmEnable) &&
        (x <= a->LowWarningLimit || ((flags & AF::LowAlarmDeadbandEnable) && (s & CHST_WARNING) &&
                                     !(s & CHST_WARNING_HIGH) && x <= low_hold)))
        return (n & ~CHST_WARNING_HIGH) | CHST_WARNING;
    return n & ~CHST_WARNING;
}

/* The deadbands are absolute release levels of a standing alarm. */
static uint32_t analog_alarm(const ChannelConfigAnalog *a, uint32_t flags, uint32_t s, uint32_t n, float x)
{
    if ((flags & AF::HighAlarmEnable) &&
        (x >= a->HighAlarmLimit || ((flags & AF::HighAlarmDeadbandEnable) && (s & CHST_ALARM) &&
                                    (s & CHST_ALARM_HIGH) && x >= a->HighAlarmDeadband)))
        return n | CHST_ALARM | CHST_ALARM_HIGH;
    if ((flags & AF::LowAlarmEnable) &&
        (x <= a->LowAlarmLimit || ((flags & AF::LowAlarmDeadbandEnable) && (s & CHST_ALARM) &&
                                   !(s & CHST_ALARM_HIGH) && x <= a->LowAlarmDeadband)))
        return (n & ~CHST_ALARM_HIGH) | CHST_ALARM;
    return n & ~(CHST_ALARM | CHST_ALARM_EFFECT);
}

static uint32_t analog_evaluate(const PubGroup *g, int channel, const ChannelConfig *record, uint32_t s, float v,
                                float x)
{
    const ChannelConfigAnalog *a = &record->analog;
    uint32_t flags = record->ChannelFlags, n = (s | CHST_ANALOGUE) & ~CHST_INVALID;
    int enabled = (flags & AF::Enable) != 0;

    if (!enabled)
        n |= CHST_INVALID;

    n &= ~CHST_CHANGE;
    if (enabled && (flags & AF::SigChangeEnable) && !(s & CHST_INVALID) &&
        fabsf(float_subtract(&v, &x)) >= fabsf(a->SigChangeValue)) {
        n |= CHST_CHANGE;
        msg_sig_change(channel);
    }

    if (enabled && (flags & (AF::HighWarningEnable | AF::LowWarningEnable)))
        n = analog_warning(a, flags, s, n, x);
    else
        n &= ~CHST_WARNING;
    if ((n & CHST_WARNING) && (!(s & CHST_WARNING) || ((n ^ s) & CHST_WARNING_HIGH)))
        msg_warning_raised(channel, &n, (n & CHST_WARNING_HIGH) ? a->HighAlarmPriority : a->LowAlarmPriority,
                           g->computer, g->user, &x);
    else if (!(n & CHST_WARNING) && (s & CHST_WARNING))
        msg_warning_cleared(channel, &s, g->computer, g->user, &x);

    if (!enabled || !(flags & (AF::HighAlarmEnable | AF::LowAlarmEnable)))
        n &= ~(CHST_ALARM | CHST_ALARM_NODELAY | CHST_ALARM_EFFECT);
    else
        n = analog_alarm(a, flags, s, n, x);
    if (n & CHST_ALARM_HIGH)
        alarm_report(g, channel, s, &n, a->HighAlarmDelay, a->HighAlarmPriority,
                     (flags & AF::HighAlarmDriveCommon) != 0, &x);
    else
        alarm_report(g, channel, s, &n, a->LowAlarmDelay, a->LowAlarmPriority,
                     (flags & AF::LowAlarmDriveCommon) != 0, &x);

    if (enabled && (flags & AF::EventEnable)) {
        if (x >= a->HighEventLimit)
            n |= CHST_EVENT | CHST_EVENT_HIGH;
        else if (x <= a->LowEventLimit)
            n = (n & ~CHST_EVENT_HIGH) | CHST_EVENT;
        else
            n &= ~CHST_EVENT;
    } else {
        n &= ~CHST_EVENT;
    }
    event_report(channel, s, n);
    return n;
}

static void analog_channel(const PubGroup *g, int forced, int channel, const void *values, int index)
{
    const ChannelConfig *record = &g->records[channel];
    uint32_t s = g->status[channel];
    float v = g->values[channel], x = ((const float *)values)[index];
    int enabled = (record->ChannelFlags & AF::Enable) != 0;

    if (!forced && enabled && !(s & CHST_INVALID) && v == x)
        return;
    if (evaluate_selected(g, forced, s, enabled))
        g->status[channel] = analog_evaluate(g, channel, record, s, v, x);
    g->values[channel] = x;
    if (g->states) {
        g->states[channel].state = CHANNEL_STATE_VALUE;
        g->states[channel].value.f = x;
    }
}

/* ---- digital ------------------------------------------------------------------------------ */

static uint32_t digital_evaluate(const PubGroup *g, int channel, const ChannelConfig *record, uint32_t s,
                                 uint32_t b)
{
    const ChannelConfigDigital *d = &record->digital;
    uint32_t flags = record->ChannelFlags, n = s & ~(CHST_ANALOGUE | CHST_INVALID);
    uint32_t alarm_state = (flags & DF::AlarmState) ? 1u : 0u, event_state = (flags & DF::EventState) ? 1u : 0u;
    int enabled = (flags & DF::Enable) != 0;
    float value = b ? 1.0f : 0.0f;

    if (!enabled)
        n |= CHST_INVALID;
    if (enabled && (flags & DF::AlarmEnable) && b == alarm_state)
        n = (n & ~CHST_ALARM_HIGH) | CHST_ALARM | (b ? CHST_ALARM_HIGH : 0);
    else
        n &= ~(CHST_ALARM | CHST_ALARM_EFFECT);
    alarm_report(g, channel, s, &n, d->AlarmDelay, d->AlarmPriority, (flags & DF::AlarmDriveCommon) != 0, &value);

    if (enabled && (flags & DF::EventEnable) && b == event_state)
        n = (n & ~CHST_EVENT_HIGH) | (b ? CHST_EVENT_HIGH : 0) | CHST_EVENT;
    else
        n &= ~CHST_EVENT;
    event_report(channel, s, n);
    return (n & ~CHST_CHANGE) | b;
}

static void digital_channel(const PubGroup *g, int forced, int channel, const void *values, int index)
{
    const ChannelConfig *record = &g->records[channel];
    uint32_t s = g->status[channel], b = ((const uint32_t *)values)[index] & CHST_CHANGE;
    int enabled = (record->ChannelFlags & DF::Enable) != 0;

    if (!forced && enabled && !(s & CHST_INVALID) && (s & CHST_CHANGE) == b)
        return;
    if (evaluate_selected(g, forced, s, enabled))
        g->status[channel] = digital_evaluate(g, channel, record, s, b);
    else
        g->status[channel] = (s & ~CHST_CHANGE) | b;
}

/* ---- the operations ------------------------------------------------------------------------- */

int pub_digital_values(int forced, int take_lock, const ChannelPrefix *prefix, int first, int last,
                       const uint32_t *values, const char *computer, const char *user)
{
    PubGroup g;

    if (!values)
        return refuse(EINVAL);
    if (group_open(prefix, first, last, 0, &g) < 0)
        return -1;
    g.computer = computer;
    g.user = user;
    return publish_frame(&g, forced, take_lock, first, last, PUB_TYPE_DIGITAL, values, digital_channel,
                         publish.digital_notify_others);
}

int pub_analog_values(int forced, int take_lock, const ChannelPrefix *prefix, int first, int last,
                      const float *values, const char *computer, const char *user)
{
    PubGroup g;

    if (!values)
        return refuse(EINVAL);
    if (group_open(prefix, first, last, 1, &g) < 0)
        return -1;
    g.computer = computer;
    g.user = user;
    return publish_frame(&g, forced, take_lock, first, last, PUB_TYPE_ANALOG, values, analog_channel,
                         publish.analog_notify_others);
}

/* The wrappers that read this computer's and this user's names at each call. */
template <typename Value>
static int with_system_names(int (*publish)(int, int, const ChannelPrefix *, int, int, const Value *, const char *,
                                            const char *),
                             int forced, int take_lock, const ChannelPrefix *prefix, int first, int last,
                             const Value *values)
{
    char computer[MSG_COMPUTER_SIZE], user[MSG_USER_SIZE];

    msg_system_names(computer, user);
    return publish(forced, take_lock, prefix, first, last, values, computer, user);
}

int pub_digital(const ChannelPrefix *prefix, int first, int last, const uint32_t *values)
{
    return with_system_names(pub_digital_values, 0, 1, prefix, first, last, values);
}

int pub_digital_named(const ChannelPrefix *prefix, int first, int last, const uint32_t *values,
                      const char *computer, const char *user)
{
    return pub_digital_values(0, 1, prefix, first, last, values, computer, user);
}

int pub_digital_forced(const ChannelPrefix *prefix, int first, int last, const uint32_t *values)
{
    return with_system_names(pub_digital_values, 1, 1, prefix, first, last, values);
}

int pub_digital_unlocked(const ChannelPrefix *prefix, int first, int last, const uint32_t *values)
{
    return with_system_names(pub_digital_values, 0, 0, prefix, first, last, values);
}

int pub_analog(const ChannelPrefix *prefix, int first, int last, const float *values)
{
    return with_system_names(pub_analog_values, 0, 1, prefix, first, last, values);
}

int pub_analog_named(const ChannelPrefix *prefix, int first, int last, const float *values,
                     const char *computer, const char *user)
{
    return pub_analog_values(0, 1, prefix, first, last, values, computer, user);
}

int pub_analog_forced(const ChannelPrefix *prefix, int first, int last, const float *values)
{
    return with_system_names(pub_analog_values, 1, 1, prefix, first, last, values);
}

int pub_analog_unlocked(const ChannelPrefix *prefix, int first, int last, const float *values)
{
    return with_system_names(pub_analog_values, 0, 0, prefix, first, last, values);
}

void pub_digital_notify_others(int on) { publish.digital_notify_others = on != 0; }
void pub_analog_notify_others(int on) { publish.analog_notify_others = on != 0; }
