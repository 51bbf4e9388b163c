/* bench_scan: the cost of a scan's evaluation and publishing, per kind, for 10 000
 * channels that change at every scan, as a ratio to a plain copy of the same
 * arrays into the same section under its lock (the least any publishing costs).
 *
 * Run by scripts/bench.sh; the figures go into the README's benchmark table. The
 * sections are the bench's own ("qd_BA", "qd_BB" with their _conf and _event
 * sections), created in-process; no alarm server or logger runs, so every alarm
 * message looks the alarm server up again and sends nothing.
 *
 * Analogue channels: every value moves every scan and counts as a significant
 * change, no limit is crossed. Digital channels: every state flips every scan and
 * is an event; one channel in a hundred alarms on it. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <vector>

#include "VNT_SECDIR.h"
#include "VNT_SECTION.h"
#include "scanner.h"

namespace {

constexpr int CHANNELS = 10000;
constexpr int SCANS = 200;

namespace AF = AnalogChannelFlags;
namespace DF = DigitalChannelFlags;

struct Bench {
    int kind;
    const char *prefix;
    std::vector<uint32_t> private_status;
    std::vector<float> private_values, last, references;
};

SectionHeader *make(const char *name, int length)
{
    SectionHeader *s = section_create(name, length);
    if (!s) {
        fprintf(stderr, "bench_scan: cannot create %s (errno %d)\n", name, errno);
        ExitProcess(1);
    }
    return s;
}

void set_up(Bench &b)
{
    bool analogue = (b.kind & 1) == 0;
    int per_channel = analogue ? 8 : 4;
    char name[32];
    snprintf(name, sizeof name, "qd_%s", b.prefix);
    SectionHeader *data = make(name, 20 + per_channel * CHANNELS);
    snprintf(name, sizeof name, "qd_%s_conf", b.prefix);
    SectionHeader *conf = make(name, 216 * CHANNELS);
    snprintf(name, sizeof name, "qd_%s_event", b.prefix);
    make(name, 2 * (CHANNELS / 8));

    ChannelDataHeader *header = (ChannelDataHeader *)section_data(data);
    memcpy(header->prefix.code, b.prefix, 2);
    header->bytes_per_channel = (uint16_t)per_channel;
    header->channel_count = CHANNELS;
    ChannelConfig *records = (ChannelConfig *)section_data(conf);
    for (int i = 0; i < CHANNELS; i++) {
        ChannelConfig &c = records[i];
        c.Type = (uint8_t)b.kind;
        if (analogue) {
            c.ChannelFlags = AF::Enable | AF::HighAlarmEnable | AF::LowAlarmEnable | AF::HighWarningEnable |
                             AF::LowWarningEnable | AF::SigChangeEnable | AF::EventEnable | AF::ScalingEnable;
            c.analog.Gain = 1.0f;
            c.analog.HighAlarmLimit = 300.0f;
            c.analog.LowAlarmLimit = 1.0f;
            c.analog.HighWarningLimit = 250.0f;
            c.analog.LowWarningLimit = 2.0f;
            c.analog.HighEventLimit = 280.0f;
            c.analog.LowEventLimit = 1.5f;
            c.analog.SigChangeValue = 0.25f;
        } else {
            /* Every state change is an event; one channel in a hundred alarms. */
            c.ChannelFlags = DF::Enable | DF::EventEnable | DF::EventState;
            if (i % 100 == 0)
                c.ChannelFlags |= DF::AlarmEnable | DF::AlarmState;
        }
    }
    b.private_status.assign(CHANNELS, 0);
    KindView &v = kind_views[b.kind];
    v.data_section = data;
    v.header = header;
    v.conf_section = conf;
    v.configuration = records;
    v.count = CHANNELS;
    uint32_t *section_words = (uint32_t *)((unsigned char *)header + sizeof *header);
    v.evaluated_status = b.private_status.data();
    v.published_status = section_words;
    if (analogue) {
        b.private_values.assign(CHANNELS, 0.0f);
        b.last.assign(CHANNELS, 0.0f);
        b.references.assign(CHANNELS, 0.0f);
        v.evaluated_values = b.private_values.data();
        v.published_values = (float *)(section_words + CHANNELS);
        v.last_significant = b.last.data();
        v.references = b.references.data();
    }
}

/* What a scan handler leaves: every channel read, its value or state changed. */
void fill(Bench &b, int scan)
{
    KindView &v = kind_views[b.kind];
    for (int i = 0; i < CHANNELS; i++) {
        v.evaluated_status[i] &= ~ST_INVALID;
        if (v.evaluated_values)
            v.evaluated_values[i] = 100.0f + (float)((scan + i) % 7);
        else
            v.evaluated_status[i] = (v.evaluated_status[i] & ~ST_CHANGE) | (uint32_t)((scan + i) & 1);
    }
}

double seconds(LARGE_INTEGER a, LARGE_INTEGER b, LARGE_INTEGER f)
{
    return (double)(b.QuadPart - a.QuadPart) / (double)f.QuadPart;
}

void run(Bench &b, const char *label)
{
    KindView &v = kind_views[b.kind];
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    double evaluated = 0, copied = 0;
    for (int scan = 0; scan < SCANS; scan++) {
        fill(b, scan);
        QueryPerformanceCounter(&t0);
        section_lock(v.data_section);
        scanner_evaluate_and_publish(b.kind, &v, 0);
        QueryPerformanceCounter(&t1);
        evaluated += seconds(t0, t1, f);

        fill(b, scan);
        QueryPerformanceCounter(&t0);
        section_lock(v.data_section);
        memcpy(v.published_status, v.evaluated_status, sizeof(uint32_t) * CHANNELS);
        if (v.evaluated_values)
            memcpy(v.published_values, v.evaluated_values, sizeof(float) * CHANNELS);
        section_notify(v.data_section, 0);
        section_unlock(v.data_section);
        QueryPerformanceCounter(&t1);
        copied += seconds(t0, t1, f);
    }
    printf("%-9s %6d channels: evaluate and publish %8.1f us/scan, plain copy %8.1f us/scan, ratio %6.1f\n", label,
           CHANNELS, evaluated / SCANS * 1e6, copied / SCANS * 1e6, evaluated / copied);
}

} // namespace

int main()
{
    Bench analogue = {KIND_AI, "BA", {}, {}, {}, {}};
    Bench digital = {KIND_DI, "BB", {}, {}, {}, {}};
    set_up(analogue);
    set_up(digital);
    run(analogue, "analogue");
    run(digital, "digital");
    return 0;
}
