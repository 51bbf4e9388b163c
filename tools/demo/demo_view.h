/* demo_view: the demo's live console view of what the drivers publish, read the
 * way the server's other processes read it: the device records of "qd_device",
 * the channel groups' status words and values (with the units of the channel
 * records), the communication-statistics counters, the error entries of
 * "qd_errors" and each driver's channel on the error pseudo-device, and the
 * records the alarm server received on "xalarms".
 *
 * All by byte offsets through the plant library, as the plant's tests read them,
 * with the plant's scan scheduler's figures: scans requested and published, and
 * the age of the last one published. It also keeps what the demo's verdict
 * judges: whether each device kept scanning up to the last frames. Called by
 * demo_main.cpp. */
#ifndef DEMO_VIEW_H
#define DEMO_VIEW_H

#include <stdio.h>

#include <string>
#include <vector>

#include "demo_install.h"

/* What one frame showed of a device once it had published a requested scan. */
struct DemoFrameSeen {
    std::vector<float> readings; /* its analog inputs; NaN where invalid */
    double rx_packets = 0;       /* replies its communication counters counted */
    uint32_t published = 0;      /* requested scans published */
};

struct DemoDeviceSeen {
    uint32_t requested = 0, published = 0; /* the scheduler's figures at the last frame */
    std::vector<DemoFrameSeen> frames;     /* the latest, from the first published scan on */
};

struct DemoView {
    bool clear_screen = false; /* a console: each frame replaces the last */
    size_t window = 3;         /* frames the verdict looks back over */
    std::string note;          /* a line under the heading ("" none) */
    size_t alarms_seen = 0;
    std::vector<std::string> alarm_lines; /* the latest, oldest first */
    std::vector<DemoDeviceSeen> seen;
};

/* Whether a device kept scanning up to the last frames: over the last window
 * frames a valid reading changed, a reply was counted and a requested scan was
 * published. Frames before its first published scan do not count: the zeroed
 * section and the start-up's forced scan say nothing about a live device. */
struct DemoVerdict {
    bool judged = false; /* window + 1 frames after the first published scan */
    bool readings = false, counters = false, scans = false;
    bool good() const { return judged && readings && counters && scans; }
};
DemoVerdict demo_view_verdict(const DemoView &view, size_t device);
/* The verdict in words, for the closing lines. */
std::string demo_verdict_text(const DemoView &view, const DemoVerdict &verdict);

/* One frame to out: a heading with the elapsed seconds, then every device. */
void demo_view_frame(DemoView &view, const DemoInstallation &inst, const std::string &heading, FILE *out);

/* The names of the bits set in a status word of the kind. */
std::string demo_status_text(int kind, uint32_t status);

#endif
