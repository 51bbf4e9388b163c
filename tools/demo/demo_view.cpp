/* demo_view: see demo_view.h. */
#include "demo_view.h"

#include <math.h>
#include <stdarg.h>
#include <string.h>

#include "dev_handlers.h"
#include "plant.h"
#include "plant_sched.h"

namespace {

// Prints console frames from the plant's sections and the scheduler's figures, and keeps enough of
// the latest frames to judge each device. demo_view_frame first gathers new alarm records, then
// has device_block print each device and append a DemoFrameSeen to the DemoView. demo_view_verdict
// later compares the newest kept frame with the one a window earlier, and demo_verdict_text words
// the result. The DemoView carries the state from frame to frame, so the same one must be passed
// each time.
const size_t ALARM_LINES = 8;
const int ERROR_ENTRIES = 8;      /* as laid out by demo_install */
const int COMM_COUNTERS = 10;
const int ALARM_RECORD_SIZE = 296;
// Compared as raw bits, because this pattern is a NaN when taken as a float and a NaN never equals
// itself.
const uint32_t NO_VALUE_BITS = 0x7FFFFFFFu;
const char *const KIND_NAMES[DEMO_KINDS] = {"ai", "di", "ao", "do"};

uint32_t u32_of(const uint8_t *b)
{
    // Little-endian: the bytes 01 02 00 00 give 513. Each byte is widened before its shift, so a
    // high bit in b[3] cannot land in the sign of an int.
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

float float_of(uint32_t bits)
{
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

/* A section's bytes; zeros when it cannot be read (a driver gone, a group not made). */
std::vector<uint8_t> read_bytes(const char *section, int offset, int length)
{
    std::vector<uint8_t> b((size_t)length, 0);
    if (plant_section_read(section, offset, b.data(), length) != 0)
        std::fill(b.begin(), b.end(), 0);
    return b;
}

uint32_t read_u32(const std::string &section, int offset)
{
    std::vector<uint8_t> b = read_bytes(section.c_str(), offset, 4);
    return u32_of(b.data());
}

std::string text_of(const std::vector<uint8_t> &b)
{
    // Stops at the first NUL or at the end of the bytes, so a field filled to its last byte needs
    // no terminator.
    return std::string((const char *)b.data(), strnlen((const char *)b.data(), b.size()));
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

std::string clock_text()
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    return format("%02u:%02u:%02u", t.wHour, t.wMinute, t.wSecond);
}

/* The device and the channel an alarm record names, from the demo's own tables. */
std::string channel_name(const DemoInstallation &inst, const std::string &prefix, int index)
{
    // The index counts from 0. A prefix that no device has, or an index outside its channels,
    // falls through to the question mark.
    for (const DemoDevice &d : inst.devices)
        for (int k = 0; k < DEMO_KINDS; k++)
            if (d.prefixes[k] == prefix && index >= 0 && index < (int)d.channels[k].size())
                return d.print_name + " " + chan_tag_get(&d.channels[k][(size_t)index]);
    return "?";
}

// Decodes the head of a record by offset: prefix at 0, channel at 2, delay at 4, flags at 8, value
// at 12. The time shown is when the frame picked the record up.
std::string alarm_line(const DemoInstallation &inst, const uint8_t *m, DWORD length)
{
    static const char *const kinds[8] = {"ALARM RAISED", "alarm cleared", "channel text", "general",
                                         "WARNING RAISED", "warning cleared", "kind 6", "kind 7"};
    if (length < 16)
        return format("%s  (a record of %lu bytes)", clock_text().c_str(), (unsigned long)length);
    std::string prefix((const char *)m, strnlen((const char *)m, 2));
    uint16_t channel = (uint16_t)(m[2] | m[3] << 8);
    uint16_t delay = (uint16_t)(m[4] | m[5] << 8);
    // In the flags, bits 0 to 2 choose the kind, bit 3 says that bit 4 holds the side, bit 5 marks
    // drive-common, and bits 7 to 14 are the priority. So 0x298 reads as ALARM RAISED, high,
    // priority 5.
    uint32_t flags = u32_of(m + 8), value = u32_of(m + 12);
    // The low 15 bits of the channel count from 1, hence the - 1 for the table; a channel of 0
    // becomes -1 and shows as a question mark. The top bit is left for the value test below.
    std::string line = format("%s  %-2s %3u %-14s %-15s", clock_text().c_str(), prefix.c_str(),
                              (unsigned)(channel & 0x7FFF),
                              channel_name(inst, prefix, (int)(channel & 0x7FFF) - 1).c_str(), kinds[flags & 7]);
    if (flags & 0x8)
        line += (flags & 0x10) ? " high" : " low ";
    line += format(" priority %u", (unsigned)((flags >> 7) & 0xFF));
    if (flags & 0x20)
        line += " drive-common";
    if ((flags & 7) == 0)
        line += format(" delay %u s", (unsigned)delay);
    if (value == NO_VALUE_BITS || (channel & 0x8000))
        line += " (no valid value)";
    else
        line += format(" value %.4f", (double)float_of(value));
    if (length != ALARM_RECORD_SIZE)
        line += format(" [%lu bytes]", (unsigned long)length);
    return line;
}

struct AlarmCollect {
    const DemoInstallation *inst;
    DemoView *view;
    size_t index;
};

void collect_alarm(const uint8_t *bytes, DWORD length, void *ctx)
{
    AlarmCollect *c = (AlarmCollect *)ctx;
    // Relies on each pass handing out the records from the oldest on, so those counted in earlier
    // frames are passed over. With 5 seen, indexes 0 to 4 are skipped and the sixth record is
    // added, raising both counts to 6.
    if (c->index++ < c->view->alarms_seen)
        return;
    c->view->alarms_seen++;
    c->view->alarm_lines.push_back(alarm_line(*c->inst, bytes, length));
    if (c->view->alarm_lines.size() > ALARM_LINES)
        c->view->alarm_lines.erase(c->view->alarm_lines.begin());
}

std::string transport_text(const DemoDevice &d)
{
    return d.transport == DEMO_TCP ? "TCP " + d.address + ":7777" : "serial " + d.address;
}

std::string value_text(const ChannelConfig &c, int kind, uint32_t status, float value)
{
    if (kind & 1) {
        // For a digital kind ST_CHANGE carries the state itself; an empty state text falls back to
        // 1 or 0.
        const char *t = (status & ST_CHANGE) ? c.digital.HighStateText : c.digital.LowStateText;
        return format("%-12s", *t ? t : (status & ST_CHANGE) ? "1" : "0");
    }
    return format("%12.4f %-4s", (double)value, demo_units(c).c_str());
}

void device_block(DemoView &view, const DemoInstallation &inst, size_t index, FILE *out)
{
    const DemoDevice &d = inst.devices[index];
    int record = PLANT_DIR_OFF_RECORDS + PLANT_DEV_RECORD_SIZE * (int)index;
    std::vector<uint8_t> r = read_bytes("qd_device", record, PLANT_DEV_RECORD_SIZE);
    std::string state = r[PLANT_DEV_RUNNING] ? "running" : "not running";
    if (r[PLANT_DEV_INITIALISED])
        state += ", initialised";
    if (r[PLANT_DEV_BUSY])
        state += ", busy";
    uint32_t syser = read_u32("qd_SY", PLANT_GRP_STATUS + 4 * (int)index);
    fprintf(out, "%s  model %d over %s  pid %lu  %s  last cycle %ld ms%s\n", d.print_name.c_str(), d.model,
            transport_text(d).c_str(), (unsigned long)u32_of(&r[PLANT_DEV_PID]), state.c_str(),
            (long)(int32_t)u32_of(&r[PLANT_DEV_LAST_CYCLE]), (syser & 1) ? "  SYSER 1 (in error)" : "");

    PlantSchedStats sched = {};
    plant_sched_stats((int)index, &sched);
    // A zero time stands for no published scan. Otherwise the difference is in milliseconds: 12500
    // less 11000 shows as 1.5 s.
    std::string age = sched.last_published_ms
                          ? format("last published %.1f s ago", (double)(sched.now_ms - sched.last_published_ms) / 1000.0)
                          : "none published yet";
    fprintf(out, "  scans  requested %lu, published %lu, failed %lu  %s%s\n", (unsigned long)sched.requested,
            (unsigned long)sched.published, (unsigned long)sched.failed, age.c_str(),
            sched.outstanding ? "  (one under way)" : "");

    if (!r[PLANT_DEV_INITIALISED]) {
        /* The zeroed sections the server made: nothing a driver wrote yet. */
        fprintf(out, "  waiting for the driver to initialise the device\n");
        // Returning here also leaves view.seen untouched, so no frame is kept for the verdict.
        return;
    }
    DemoFrameSeen frame;
    frame.published = sched.published;
    for (int k = 0; k < DEMO_KINDS; k++) {
        if (d.prefixes[k].empty())
            continue;
        std::string data = "qd_" + d.prefixes[k];
        int count = (int)d.channels[k].size();
        int32_t scan_ms = (int32_t)read_u32(data, PLANT_GRP_LAST_SCAN);
        int16_t error = (int16_t)(read_u32(data, PLANT_GRP_LAST_ERROR) & 0xFFFF);
        fprintf(out, "  %s %s  last scan %ld ms%s\n", KIND_NAMES[k], d.prefixes[k].c_str(), (long)scan_ms,
                error ? format("  error %d", error).c_str() : "");
        for (int i = 0; i < count; i++) {
            const ChannelConfig &c = d.channels[k][(size_t)i];
            if (!(c.ChannelFlags & 1))
                continue;
            uint32_t status = read_u32(data, PLANT_GRP_STATUS + 4 * i);
            // The values follow the group's whole block of status words, so the offset depends on
            // the full channel count, skipped channels included. With 8 channels, index 2 has its
            // status 8 bytes and its value 40 bytes past PLANT_GRP_STATUS.
            float value = (k & 1) ? 0.0f : float_of(read_u32(data, PLANT_GRP_STATUS + 4 * count + 4 * i));
            fprintf(out, "    %-6s %-20s %s  %08lX %s\n", chan_tag_get(&c), chan_description_get(&c),
                    value_text(c, k, status, value).c_str(), (unsigned long)status,
                    demo_status_text(k, status).c_str());
            // An invalid or non-finite reading still takes its place as NaN, so the readings after
            // it keep their positions when frames are compared.
            if (k == DEMO_AI)
                frame.readings.push_back(!(status & ST_INVALID) && isfinite(value) ? value : NAN);
        }
    }
    /* Ten channels: status, reset, then the counters RB RP RT RE RC TB TP TE. */
    std::string comm = "qd_" + d.comm_prefix;
    float v[COMM_COUNTERS];
    // The values start after ten status words: v[3], the received packets, lies 40 + 12 = 52 bytes
    // past PLANT_GRP_STATUS.
    for (int i = 0; i < COMM_COUNTERS; i++)
        v[i] = float_of(read_u32(comm, PLANT_GRP_STATUS + 4 * COMM_COUNTERS + 4 * i));
    fprintf(out,
            "  comm %s  %s  sent %.0f bytes in %.0f packets, %.0f errors; received %.0f bytes in %.0f packets, "
            "%.0f time-outs, %.0f errors, %.0f CRC errors\n",
            d.comm_prefix.c_str(), (read_u32(comm, PLANT_GRP_STATUS) & 1) ? "active" : "inactive", (double)v[7],
            (double)v[8], (double)v[9], (double)v[2], (double)v[3], (double)v[4], (double)v[5], (double)v[6]);
    frame.rx_packets = v[3];

    DemoDeviceSeen &seen = view.seen[index];
    seen.requested = sched.requested;
    seen.published = sched.published;
    if (sched.published > 0) {
        seen.frames.push_back(frame);
        // A window of 3 needs 4 frames: the newest and the one 3 before it.
        if (seen.frames.size() > view.window + 1)
            seen.frames.erase(seen.frames.begin());
    }
}

void error_block(FILE *out)
{
    // The entries shown start after the block of legacy entries. In each, the name takes 130 bytes
    // from offset 1 and the message 254 from offset 131.
    int first = PLANT_DIR_OFF_RECORDS + PLANT_ERR_LEGACY_ENTRY * ERROR_ENTRIES;
    int shown = 0;
    for (int i = 0; i < ERROR_ENTRIES; i++) {
        int entry = first + PLANT_ERR_ENTRY * i;
        std::string name = text_of(read_bytes("qd_errors", entry + 1, 130));
        std::string message = text_of(read_bytes("qd_errors", entry + 131, 254));
        if (name.empty() && message.empty())
            continue;
        fprintf(out, "  %-10s %s\n", name.c_str(), message.empty() ? "clear" : message.c_str());
        shown++;
    }
    if (!shown)
        fprintf(out, "  none\n");
}

} // namespace

// The words come in a fixed order, parted by single spaces. An invalid status turns an alarm into
// ERROR-ALARM whatever its side, and INVALID is added as well.
std::string demo_status_text(int kind, uint32_t s)
{
    std::string t;
    auto add = [&t](const char *word) { t += (t.empty() ? "" : " ") + std::string(word); };
    if (s & ST_ALARM)
        add((s & ST_INVALID) ? "ERROR-ALARM" : (s & ST_ALARM_HIGH) ? "ALARM-HIGH" : (kind & 1) ? "ALARM" : "ALARM-LOW");
    if (s & ST_WARNING)
        add((s & ST_WARNING_HIGH) ? "WARNING-HIGH" : "WARNING-LOW");
    if (s & ST_EVENT)
        add((s & ST_EVENT_HIGH) ? "event-high" : (kind & 1) ? "event" : "event-low");
    if (s & ST_INVALID)
        add("INVALID");
    // For digital kinds this bit is the state, which value_text already shows.
    if (!(kind & 1) && (s & ST_CHANGE))
        add("changed");
    if (s & ST_ALARM_EFFECT)
        add("alarm-in-effect");
    if (s & ST_ALARM_NODELAY)
        add("no-delay");
    return t.empty() ? "ok" : t;
}

void demo_view_frame(DemoView &view, const DemoInstallation &inst, const std::string &heading, FILE *out)
{
    // device_block indexes view.seen, so it must have an entry per device first.
    view.seen.resize(inst.devices.size());
    AlarmCollect collect = {&inst, &view, 0};
    // Done before printing, so this frame's alarm count and lines include the new records.
    plant_messages("xalarms", collect_alarm, &collect);

    if (view.clear_screen)
        fputs("\x1b[H\x1b[2J", out);
    fprintf(out, "=== %s  %s\n", clock_text().c_str(), heading.c_str());
    if (!view.note.empty())
        fprintf(out, "%s\n", view.note.c_str());
    for (size_t i = 0; i < inst.devices.size(); i++)
        device_block(view, inst, i, out);
    fprintf(out, "alarm server (%lu records; the latest):\n", (unsigned long)view.alarms_seen);
    if (view.alarm_lines.empty())
        fprintf(out, "  none\n");
    for (const std::string &line : view.alarm_lines)
        fprintf(out, "  %s\n", line.c_str());
    fprintf(out, "error entries:\n");
    error_block(out);
    fflush(out);
}

DemoVerdict demo_view_verdict(const DemoView &view, size_t device)
{
    DemoVerdict v;
    // Too few frames leave every flag false. The test also keeps the index below from wrapping
    // under zero.
    if (device >= view.seen.size() || view.seen[device].frames.size() < view.window + 1)
        return v;
    const std::vector<DemoFrameSeen> &frames = view.seen[device].frames;
    const DemoFrameSeen &first = frames[frames.size() - 1 - view.window], &last = frames.back();
    v.judged = true;
    // A reading counts as changed when it is finite now and differs from the earlier one. The
    // negated equality also counts a NaN that became 21.5, since comparing with NaN is false.
    for (size_t i = 0; i < last.readings.size() && i < first.readings.size(); i++)
        if (isfinite(last.readings[i]) && !(last.readings[i] == first.readings[i]))
            v.readings = true;
    v.counters = last.rx_packets > first.rx_packets;
    v.scans = last.published > first.published;
    return v;
}

std::string demo_verdict_text(const DemoView &view, const DemoVerdict &v)
{
    if (!v.judged)
        return format("fewer than %lu frames after its first published scan", (unsigned long)view.window + 1);
    // One missing sign is enough for STALLED, even when readings changed and scans were published.
    return format("over the last %lu frames: %s, %s, %s%s", (unsigned long)view.window,
                  v.readings ? "readings changed" : "no reading changed",
                  v.counters ? "replies counted" : "no reply counted",
                  v.scans ? "scans published" : "no scan published", v.good() ? "" : ": STALLED");
}
