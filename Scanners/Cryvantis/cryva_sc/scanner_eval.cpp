/* The evaluation of one channel in a scan: validity, scaling, reference,
 * significant change, warnings, alarms and events, with their messages to the
 * alarm server, the loggers and the derived-values process.
 *
 * Called by the scan cycle (scanner_scan.cpp) for every channel of a kind inside
 * the kind's message batch, and, for the alarm-message steps alone, by the marking
 * of channels invalid (scanner_main.cpp).
 *
 * s is the channel's evaluated word, p its published word (the previous scan's
 * publication: the memory of every comparison). The layout of a record is taken
 * from its kind, never from its Type byte: a record whose Type does not match its
 * section would otherwise send a digital section through the analogue rules and
 * their values array, which a digital kind does not have. */
#include "scanner.h"

#include <math.h>
#include <string.h>

#include "VNT_UTIL.h"
#include "VNT_MESSAGE.h"

namespace {

namespace AF = AnalogChannelFlags;
namespace DF = DigitalChannelFlags;

/* Bit 0x2 of s taken from p. */
inline ChannelStatus effect_from(ChannelStatus s, ChannelStatus p)
{
    return (s & ~ST_ALARM_EFFECT) | (p & ST_ALARM_EFFECT);
}

inline int is_valid(ChannelStatus s) { return !(s & ST_INVALID); }

/* Not a number or infinite: every exponent bit set. A test of the bits, with no
 * classification through the FPU for every channel. */
inline int is_finite(float v)
{
    uint32_t bits;
    memcpy(&bits, &v, sizeof bits);
    return (bits & 0x7F800000u) != 0x7F800000u;
}

/* Single precision, as float_multiply, float_add and float_subtract give it: the
 * result is stored as a float before it is used. Inline, because the evaluation
 * of ten thousand channels would otherwise spend a third of its time calling. */
inline float single(float x)
{
    volatile float r = x;
    return r;
}

/* M1 of the alarm messages, ahead of the call: most channels change nothing. */
inline int alarm_changed(ChannelStatus n, ChannelStatus p)
{
    return ((n ^ p) & ST_ALARM) || ((n & ST_ALARM) && ((n ^ p) & (ST_ALARM_HIGH | ST_INVALID)));
}

struct AlarmSettings {
    uint16_t delay;
    uint8_t priority;
    int drive_common;
};

AlarmSettings alarm_settings(int kind, const ChannelConfig *record, ChannelStatus s)
{
    uint32_t flags = record->ChannelFlags;
    if (scanner_kind_analogue(kind)) {
        const ChannelConfigAnalog &a = record->analog;
        if (!is_valid(s))
            return {a.ErrorAlarmDelay, a.ErrorAlarmPriority, (flags & AF::ErrorAlarmDriveCommon) != 0};
        if (s & ST_ALARM_HIGH)
            return {a.HighAlarmDelay, a.HighAlarmPriority, (flags & AF::HighAlarmDriveCommon) != 0};
        return {a.LowAlarmDelay, a.LowAlarmPriority, (flags & AF::LowAlarmDriveCommon) != 0};
    }
    const ChannelConfigDigital &d = record->digital;
    if (!is_valid(s))
        return {d.ErrorAlarmDelay, d.ErrorAlarmPriority, (flags & DF::ErrorAlarmDriveCommon) != 0};
    return {d.AlarmDelay, d.AlarmPriority, (flags & DF::AlarmDriveCommon) != 0};
}

/* The event steps: only when forced or events are enabled. */
inline void event_messages(int i, ChannelStatus s, ChannelStatus p, int forced, int event_enabled)
{
    if (!forced && !event_enabled)
        return;
    int changed = ((s ^ p) & ST_EVENT) || ((s & ST_EVENT) && ((s ^ p) & ST_EVENT_HIGH));
    if (!changed)
        return;
    if (p & ST_EVENT)
        msg_event_off(i);
    if (s & ST_EVENT)
        msg_event_on(i);
}

/* The warning of A6: high needs the high alarm enabled too, low the low alarm;
 * a standing warning holds by the alarm deadband's distance. */
ChannelStatus analogue_warning(const ChannelConfig *record, ChannelStatus s, ChannelStatus p, float v)
{
    uint32_t f = record->ChannelFlags;
    const ChannelConfigAnalog &a = record->analog;
    if (!is_valid(s))
        return s & ~ST_WARNING;
    /* The holding levels are worked out only for a warning that stands. */
    if ((f & AF::HighWarningEnable) && (f & AF::HighAlarmEnable)) {
        if (v >= a.HighWarningLimit ||
            ((f & AF::HighAlarmDeadbandEnable) &&
             (p & (ST_WARNING | ST_WARNING_HIGH)) == (ST_WARNING | ST_WARNING_HIGH) &&
             v >= a.HighWarningLimit - (a.HighAlarmLimit - a.HighAlarmDeadband)))
            return s | ST_WARNING | ST_WARNING_HIGH;
    }
    if ((f & AF::LowWarningEnable) && (f & AF::LowAlarmEnable)) {
        if (v <= a.LowWarningLimit ||
            ((f & AF::LowAlarmDeadbandEnable) && (p & (ST_WARNING | ST_WARNING_HIGH)) == ST_WARNING &&
             v <= a.LowWarningLimit + (a.LowAlarmDeadband - a.LowAlarmLimit)))
            return (s & ~ST_WARNING_HIGH) | ST_WARNING;
    }
    return s & ~ST_WARNING;
}

/* The alarm of A8; the deadbands are absolute release levels. */
ChannelStatus analogue_alarm(const ChannelConfig *record, ChannelStatus s, ChannelStatus p, float v)
{
    uint32_t f = record->ChannelFlags;
    const ChannelConfigAnalog &a = record->analog;
    if (!is_valid(s)) {
        if ((f & AF::ErrorAlarmEnable) && (f & AF::Enable))
            return effect_from((s & ~ST_ALARM_HIGH) | ST_ALARM, p);
        return s & ~(ST_ALARM | ST_ALARM_EFFECT);
    }
    if ((f & AF::HighAlarmEnable) &&
        (v >= a.HighAlarmLimit || ((f & AF::HighAlarmDeadbandEnable) &&
                                   (p & (ST_ALARM | ST_ALARM_HIGH)) == (ST_ALARM | ST_ALARM_HIGH) &&
                                   v >= a.HighAlarmDeadband)))
        return effect_from(s | ST_ALARM | ST_ALARM_HIGH, p);
    if ((f & AF::LowAlarmEnable) &&
        (v <= a.LowAlarmLimit || ((f & AF::LowAlarmDeadbandEnable) && (p & (ST_ALARM | ST_ALARM_HIGH)) == ST_ALARM &&
                                  v <= a.LowAlarmDeadband)))
        return effect_from((s & ~ST_ALARM_HIGH) | ST_ALARM, p);
    return s & ~(ST_ALARM | ST_ALARM_EFFECT);
}

/* The channel's arrays of its kind's view, hoisted out of the loop over the
 * channels: the loop would otherwise read each pointer again after every store
 * through a float pointer. */
struct Arrays {
    ChannelStatus *evaluated_status, *published_status;
    float *evaluated_values, *published_values, *last_significant, *references;
    const ChannelConfig *configuration;
};

/* kind is a constant of the caller's instantiation, so the kind tests fold away.
 * loggers: the open batch counts significant changes for some logger; without one
 * msg_sig_change would only return. */
inline void eval_analogue(int kind, const Arrays &view, int i, const ChannelConfig *record, ChannelStatus &s,
                          ChannelStatus p, int forced, int loggers)
{
    uint32_t f = record->ChannelFlags;
    const ChannelConfigAnalog &a = record->analog;
    float v = view.evaluated_values[i];
    float *last = &view.last_significant[i];

    /* A1: a reading that is not a number is no reading. */
    if (is_valid(s) && !is_finite(v))
        s |= ST_INVALID;
    /* A2: scaling (never for analogue outputs), then the reference (inputs only). */
    if (is_valid(s)) {
        if ((f & AF::ScalingEnable) && kind != KIND_AO) {
            v = single(v * a.Gain);
            v = single(v + a.Offset);
        }
        if (kind == KIND_AI && (f & AF::ReferenceEnable))
            v = single(v - view.references[i]);
        view.evaluated_values[i] = v;
    }
    /* A3: significant change against the last significant value; the first
     * reading only sets it. */
    uint32_t last_bits;
    memcpy(&last_bits, last, sizeof last_bits);
    if ((f & AF::SigChangeEnable) && is_valid(s) && last_bits != KIND_NO_VALUE_BITS) {
        float threshold = a.SigChangeValue;
        if (fabsf(single(*last - v)) >= fabsf(threshold)) {
            s |= ST_CHANGE;
            if (loggers)
                msg_sig_change(i);
            *last = v;
        } else {
            s &= ~ST_CHANGE;
        }
    } else {
        s &= ~ST_CHANGE;
        if (is_valid(s) && last_bits == KIND_NO_VALUE_BITS)
            *last = v;
    }
    /* A4: nothing more to do for an unchanged channel. */
    if (!forced) {
        if (!is_valid(s) && !is_valid(p))
            return;
        if (is_valid(s) && is_valid(p) && v == view.published_values[i])
            return;
    }
    /* A5 */
    if (is_valid(s))
        scanner_save_needed[kind] = 1;
    /* A6, A7: warnings. */
    s = analogue_warning(record, s, p, v);
    int warnings = ((f & AF::HighWarningEnable) && (f & AF::HighAlarmEnable)) ||
                   ((f & AF::LowWarningEnable) && (f & AF::LowAlarmEnable));
    if (forced || (warnings && (((s ^ p) & ST_WARNING) || ((s & ST_WARNING) && ((s ^ p) & ST_WARNING_HIGH))))) {
        if (p & ST_WARNING)
            msg_warning_cleared(i, &p, scanner_computer, scanner_user, &v);
        if (s & ST_WARNING)
            msg_warning_raised(i, &s, (s & ST_WARNING_HIGH) ? a.HighAlarmPriority : a.LowAlarmPriority,
                               scanner_computer, scanner_user, is_valid(s) ? &v : NULL);
    }
    /* A8: alarms. */
    s = analogue_alarm(record, s, p, v);
    /* A9: events. */
    if ((f & AF::EventEnable) && is_valid(s)) {
        if (v >= a.HighEventLimit)
            s |= ST_EVENT | ST_EVENT_HIGH;
        else if (v <= a.LowEventLimit)
            s = (s & ~ST_EVENT_HIGH) | ST_EVENT;
        else
            s &= ~ST_EVENT;
    } else {
        s &= ~ST_EVENT;
    }
    if (alarm_changed(s, p))
        eval_alarm_messages(kind, record, i, &s, p, &v);
    event_messages(i, s, p, forced, (f & AF::EventEnable) != 0);
}

inline void eval_digital(int kind, const ChannelConfig *record, int i, ChannelStatus &s, ChannelStatus p, int forced)
{
    uint32_t f = record->ChannelFlags;
    /* D1: an unchanged valid state takes its published word back, so bits other
     * processes set survive. D2: still invalid. A forced scan evaluates both, so
     * that it raises error alarms and ends what marking invalid left standing. */
    if (!forced && is_valid(s) && is_valid(p) && !((s ^ p) & ST_CHANGE)) {
        s = p;
        return;
    }
    if (!forced && !is_valid(s) && !is_valid(p)) {
        s = p;
        return;
    }
    if (is_valid(s))
        scanner_save_needed[kind] = 1;
    uint32_t state = s & ST_CHANGE;
    /* D4: alarm. */
    if ((f & DF::AlarmEnable) && is_valid(s) && state == ((f & DF::AlarmState) ? 1u : 0u))
        s = effect_from((s & ~ST_ALARM_HIGH) | ST_ALARM | (state << 2), p);
    else if (!is_valid(s) && (f & DF::ErrorAlarmEnable) && (f & DF::Enable))
        s = effect_from((s & ~ST_ALARM_HIGH) | ST_ALARM, p);
    else
        s &= ~(ST_ALARM | ST_ALARM_EFFECT);
    /* D5: event. */
    if ((f & DF::EventEnable) && is_valid(s) && state == ((f & DF::EventState) ? 1u : 0u))
        s = (s & ~ST_EVENT_HIGH) | (state << 4) | ST_EVENT;
    else
        s &= ~ST_EVENT;
    if (alarm_changed(s, p))
        eval_alarm_messages(kind, record, i, &s, p, NULL);
    event_messages(i, s, p, forced, (f & DF::EventEnable) != 0);
}

} // namespace

int eval_alarm_messages(int kind, const ChannelConfig *record, int i, ChannelStatus *s, ChannelStatus p,
                        const float *value)
{
    ChannelStatus n = *s;
    if (!alarm_changed(n, p))
        return 0;
    const float *shown = scanner_kind_analogue(kind) ? value : NULL;
    if (p & ST_ALARM)
        msg_alarm_cleared(i, &p, scanner_computer, scanner_user, shown);
    if (n & ST_ALARM) {
        AlarmSettings alarm = alarm_settings(kind, record, n);
        if (alarm.delay == 0)
            n |= ST_ALARM_EFFECT;
        else
            n &= ~ST_ALARM_EFFECT;
        *s = n;
        msg_alarm_raised(i, s, alarm.drive_common, alarm.priority, alarm.delay, scanner_computer, scanner_user,
                         is_valid(n) ? shown : NULL);
        if (alarm.delay == 0)
            *s |= ST_ALARM_NODELAY;
    }
    return 1;
}

namespace {

template <int KIND> inline void eval_one(const Arrays &view, int i, int forced, int loggers)
{
    ChannelStatus s = view.evaluated_status[i];
    ChannelStatus p = view.published_status[i];
    const ChannelConfig *record = &view.configuration[i];

    /* 1: the server's bits. An input's published word is the section's and does
     * not change here. */
    if (scanner_kind_output(KIND)) {
        p = (p & ~ST_CARRIED) | (s & ST_CARRIED);
        view.published_status[i] = p;
    } else {
        s = (s & ~ST_CARRIED) | (p & ST_CARRIED);
    }
    /* 2: a disabled channel is invalid; its other bits wait for a forced scan. */
    if (!(record->ChannelFlags & AnalogChannelFlags::Enable)) {
        s |= ST_INVALID;
        if (!forced) {
            view.evaluated_status[i] = s;
            return;
        }
    }
    /* 3 */
    if (scanner_kind_analogue(KIND)) {
        s |= ST_ANALOGUE;
        eval_analogue(KIND, view, i, record, s, p, forced, loggers);
    } else {
        s &= ~ST_ANALOGUE;
        eval_digital(KIND, record, i, s, p, forced);
    }
    view.evaluated_status[i] = s;
}

template <int KIND> void eval_all(const Arrays &view, int count, int forced, int loggers)
{
    for (int i = 0; i < count; i++)
        eval_one<KIND>(view, i, forced, loggers);
}

} // namespace

/* One loop per kind, each with its kind's tests folded: a scan of ten thousand
 * channels otherwise spends most of its time on calls, on the kind's tests and on
 * reading the view's pointers again for every channel. */
void eval_kind(int kind, KindView *view, int forced)
{
    const Arrays arrays = {view->evaluated_status, view->published_status, view->evaluated_values,
                           view->published_values, view->last_significant, view->references,
                           view->configuration};
    int count = view->count, loggers = msg_batch_loggers() != 0;
    switch (kind) {
    case KIND_AI: eval_all<KIND_AI>(arrays, count, forced, loggers); break;
    case KIND_DI: eval_all<KIND_DI>(arrays, count, forced, loggers); break;
    case KIND_AO: eval_all<KIND_AO>(arrays, count, forced, loggers); break;
    case KIND_DO: eval_all<KIND_DO>(arrays, count, forced, loggers); break;
    case KIND_CI: eval_all<KIND_CI>(arrays, count, forced, loggers); break;
    default: break;
    }
}
