/* bench_scan: the cost of a scan's evaluation and publishing, per kind, for 1 000,
 * 10 000 and 60 000 channels that change at every scan, beside a plain copy of the
 * same arrays into the same section under its lock (the least any publishing
 * costs), measured in the same run. The median scan of each size is reported, and
 * a straight line through the 1 000 and 60 000 figures splits each into a cost per
 * channel and a fixed cost per scan (locks, the message batch, the notification),
 * so growth shows.
 *
 * Run by scripts/bench.sh; the figures go into the README's benchmark table. The
 * sections are the bench's own, created in-process: "qd_Q?" groups whose second
 * letters (U to Z) no installation uses (the run command and the driver bench
 * name their groups by device letter and A to E or S), so a running installation
 * is never overwritten. No alarm server or logger runs: every alarm message of a
 * batch finds no alarm server, and sends nothing. The logger directory is there,
 * empty, as a server lays it out before any driver starts: without it each batch
 * would look for it again, which no installation pays.
 *
 * Analogue channels: every value moves every scan and counts as a significant
 * change, no limit is crossed. Digital channels: every state flips every scan and
 * is an event; one channel in a hundred alarms on it. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "VNT_SECDIR.h"
#include "VNT_SECTION.h"
#include "scanner.h"

namespace {

const int SIZES[] = {1000, 10000, 60000};
const int SIZE_COUNT = 3;
const int SCANS = 101; /* an odd number: the median is one scan's figure */

namespace AF = AnalogChannelFlags;
namespace DF = DigitalChannelFlags;

struct Bench {
    int kind;
    char prefix[3];
    int channels;
    SectionHeader *data, *conf;
    std::vector<uint32_t> private_status;
    std::vector<float> private_values, last, references;
};

struct Figures {
    double evaluated, copied; /* median seconds per scan */
};

double g_tick_seconds;

double now()
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart * g_tick_seconds;
}

SectionHeader *make(const char *name, int length)
{
    SectionHeader *s = section_create(name, length);
    if (!s) {
        fprintf(stderr, "bench_scan: cannot create %s (errno %d)\n", name, errno);
        ExitProcess(1);
    }
    return s;
}

void create(Bench &b)
{
    bool analogue = (b.kind & 1) == 0;
    int per_channel = analogue ? 8 : 4, n = b.channels;
    char name[32];
    snprintf(name, sizeof name, "qd_%s", b.prefix);
    b.data = make(name, 20 + per_channel * n);
    snprintf(name, sizeof name, "qd_%s_conf", b.prefix);
    b.conf = make(name, 216 * n);
    snprintf(name, sizeof name, "qd_%s_event", b.prefix);
    make(name, 2 * (n / 8));

    ChannelDataHeader *header = (ChannelDataHeader *)section_data(b.data);
    memcpy(header->prefix.code, b.prefix, 2);
    header->bytes_per_channel = (uint16_t)per_channel;
    header->channel_count = (uint16_t)n;
    ChannelConfig *records = (ChannelConfig *)section_data(b.conf);
    for (int i = 0; i < n; i++) {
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
    b.private_status.assign((size_t)n, 0);
    if (analogue) {
        b.private_values.assign((size_t)n, 0.0f);
        b.last.assign((size_t)n, 0.0f);
        b.references.assign((size_t)n, 0.0f);
    }
}

/* The kind's view is the scanner's one per kind: pointed at this bench's group. */
KindView &view_of(Bench &b)
{
    KindView &v = kind_views[b.kind];
    ChannelDataHeader *header = (ChannelDataHeader *)section_data(b.data);
    uint32_t *section_words = (uint32_t *)((unsigned char *)header + sizeof *header);
    v.data_section = b.data;
    v.header = header;
    v.conf_section = b.conf;
    v.configuration = (ChannelConfig *)section_data(b.conf);
    v.count = (uint16_t)b.channels;
    v.evaluated_status = b.private_status.data();
    v.published_status = section_words;
    if (!b.private_values.empty()) {
        v.evaluated_values = b.private_values.data();
        v.published_values = (float *)(section_words + b.channels);
        v.last_significant = b.last.data();
        v.references = b.references.data();
    } else {
        v.evaluated_values = v.published_values = v.last_significant = v.references = nullptr;
    }
    return v;
}

/* What a scan handler leaves: every channel read, its value or state changed. */
void fill(KindView &v, int scan)
{
    for (int i = 0; i < v.count; i++) {
        v.evaluated_status[i] &= ~ST_INVALID;
        if (v.evaluated_values)
            v.evaluated_values[i] = 100.0f + (float)((scan + i) % 7);
        else
            v.evaluated_status[i] = (v.evaluated_status[i] & ~ST_CHANGE) | (uint32_t)((scan + i) & 1);
    }
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

/* Each scan is evaluated and published, then the same arrays are copied plainly:
 * both see the same caches and the same machine load. */
Figures run(Bench &b)
{
    KindView &v = view_of(b);
    std::vector<double> evaluated, copied;
    for (int scan = 0; scan < SCANS; scan++) {
        fill(v, scan);
        double t0 = now();
        section_lock(v.data_section);
        scanner_evaluate_and_publish(b.kind, &v, 0);
        evaluated.push_back(now() - t0);

        fill(v, scan);
        t0 = now();
        section_lock(v.data_section);
        memcpy(v.published_status, v.evaluated_status, sizeof(uint32_t) * v.count);
        if (v.evaluated_values)
            memcpy(v.published_values, v.evaluated_values, sizeof(float) * v.count);
        section_notify(v.data_section, 0);
        section_unlock(v.data_section);
        copied.push_back(now() - t0);
    }
    return {median(evaluated), median(copied)};
}

void report(const char *label, Bench *benches)
{
    Figures f[SIZE_COUNT];
    for (int k = 0; k < SIZE_COUNT; k++) {
        f[k] = run(benches[k]);
        printf("%-8s %6d channels: evaluate and publish %9.1f us/scan | plain copy %8.1f us/scan | ratio %6.2f\n",
               label, benches[k].channels, f[k].evaluated * 1e6, f[k].copied * 1e6, f[k].evaluated / f[k].copied);
    }
    double span = SIZES[SIZE_COUNT - 1] - SIZES[0];
    double per_eval = (f[SIZE_COUNT - 1].evaluated - f[0].evaluated) / span;
    double per_copy = (f[SIZE_COUNT - 1].copied - f[0].copied) / span;
    printf("%-8s per channel: evaluate and publish %7.2f ns | plain copy %7.2f ns | ratio %6.2f\n", label,
           per_eval * 1e9, per_copy * 1e9, per_copy > 0 ? per_eval / per_copy : 0.0);
    printf("%-8s fixed per scan: evaluate and publish %6.1f us | plain copy %6.1f us | ratio %6.2f\n", label,
           (f[0].evaluated - per_eval * SIZES[0]) * 1e6, (f[0].copied - per_copy * SIZES[0]) * 1e6,
           (f[0].evaluated - per_eval * SIZES[0]) / (f[0].copied - per_copy * SIZES[0]));
    fflush(stdout);
}

} // namespace

int main()
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    g_tick_seconds = 1.0 / (double)f.QuadPart;
    /* The directory's count of loggers, 0, and no record. */
    SectionHeader *loggers = section_open("qd_loggers");
    if (loggers == SECTION_OPEN_FAILED)
        make("qd_loggers", 4);
    Bench analogue[SIZE_COUNT], digital[SIZE_COUNT];
    for (int k = 0; k < SIZE_COUNT; k++) {
        analogue[k].kind = KIND_AI;
        snprintf(analogue[k].prefix, sizeof analogue[k].prefix, "Q%c", 'U' + k);
        analogue[k].channels = SIZES[k];
        create(analogue[k]);
        digital[k].kind = KIND_DI;
        snprintf(digital[k].prefix, sizeof digital[k].prefix, "Q%c", 'X' + k);
        digital[k].channels = SIZES[k];
        create(digital[k]);
    }
    report("analogue", analogue);
    report("digital", digital);
    return 0;
}
