/* demo_view: the demo's live console view of what the drivers publish, read the
 * way the server's other processes read it: the device records of "qd_device",
 * the channel groups' status words and values (with the units of the channel
 * records), the communication-statistics counters, the error entries of
 * "qd_errors" and each driver's channel on the error pseudo-device, and the
 * records the alarm server received on "xalarms".
 *
 * All by byte offsets through the plant library, as the plant's tests read them.
 * It also keeps what the demo's closing summary says: whether each driver
 * published valid readings and whether they moved. Called by demo_main.cpp. */
#ifndef DEMO_VIEW_H
#define DEMO_VIEW_H

#include <stdio.h>

#include <string>
#include <vector>

#include "demo_install.h"

struct DemoDeviceSeen {
    int valid_frames = 0;      /* frames whose first input held a valid reading */
    bool have_first = false;
    float first = 0.0f;        /* that reading in the first such frame */
    bool moved = false;        /* a later frame showed another value */
};

struct DemoView {
    bool clear_screen = false; /* a console: each frame replaces the last */
    size_t alarms_seen = 0;
    std::vector<std::string> alarm_lines; /* the latest, oldest first */
    std::vector<DemoDeviceSeen> seen;
};

/* One frame to out: a heading with the elapsed seconds, then every device. */
void demo_view_frame(DemoView &view, const DemoInstallation &inst, const std::string &heading, FILE *out);

/* The names of the bits set in a status word of the kind. */
std::string demo_status_text(int kind, uint32_t status);

#endif
