/* cryva_demo.exe: a simulated installation, live. It stands in for the supervisory
 * server of a small plant: starts one instrument simulator per instrument, lays
 * out the server's sections and configuration for them, starts the real driver
 * program for each device as the server does, sends each driver the scan code on
 * its ScanRate grid (the plant's scheduler), and prints every second what the
 * drivers publish. On Ctrl-C (or the stop file, or after --seconds) it ends the
 * scheduling, sends each driver the stop code 31, waits for it, ends the
 * simulators and removes what it made. The closing verdict judges each device
 * over the last frames (demo_view.h); the exit code is 0 only when every device
 * kept scanning up to them and every driver ended with exit code 0 after the
 * stop code.
 *
 * scripts/run.sh builds it and runs it; the demo test runs it for a few seconds.
 *
 * Usage: cryva_demo.exe [--seconds N] [--scan-rate MS] [--stop-file PATH]
 *                       [--device MODEL:tcp|serial]... [--serial-pair K] [--root DIR]
 *                       [--stop-simulator DEVICE:SECONDS] [--plain | --clear]
 *   --seconds N         stop after N seconds (default: run until stopped)
 *   --scan-rate MS      every device's ScanRate (default 1000; 0: each scan as soon
 *                       as the last was published)
 *   --stop-file PATH    stop as soon as PATH exists (run.sh's Ctrl-C creates it: a
 *                       console program under Wine cannot count on receiving Ctrl-C)
 *   --device M:T        an instrument of model M over tcp or serial; repeated, they
 *                       replace the default installation 340:tcp 218:serial (a TCP
 *                       instrument listens on a free loopback address picked at
 *                       random)
 *   --serial-pair K     serial instruments on pty pairs K, K+1, ... of scripts/ptys.sh:
 *                       the driver opens COM(20+K), the simulator COM(40+K) (default 1)
 *   --root DIR          the installation's directory (default C:\cryva_demo)
 *   --stop-simulator D:S  ends the simulator of device D (1..) S seconds into the
 *                       run, as an instrument that is switched off: its driver
 *                       stalls and the verdict names it
 *   --plain             frames one after another, never clearing the screen
 *   --clear             each frame clears the screen first (a terminal behind a
 *                       pipe); by default only when the output is a console */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "demo_install.h"
#include "demo_sim.h"
#include "demo_view.h"

namespace {

const DWORD FRAME_MS = 1000;
const DWORD POLL_MS = 100;
const DWORD DRIVER_STOP_WAIT_MS = 15000;
/* The verdict looks back over this many frames, or three scans if they take longer. */
const size_t VERDICT_FRAMES = 3;
const long SCAN_RATE_MAX_MS = 3600000;

HANDLE g_stop_event = NULL;

BOOL WINAPI on_console_event(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        SetEvent(g_stop_event);
        return TRUE;
    }
    return FALSE;
}

struct Options {
    long seconds = 0;
    long scan_rate = 1000;
    long stop_device = 0; /* 0: none */
    long stop_after = 0;
    std::string stop_file;
    std::vector<std::pair<int, DemoTransport>> devices;
    int serial_pair = 1;
    std::string root = "C:\\cryva_demo";
    bool plain = false;
    bool clear = false;
};

int usage(const char *why)
{
    fprintf(stderr,
            "cryva_demo: %s\n"
            "usage: cryva_demo.exe [--seconds N] [--scan-rate MS] [--stop-file PATH]\n"
            "                      [--device MODEL:tcp|serial]... [--serial-pair K] [--root DIR]\n"
            "                      [--stop-simulator DEVICE:SECONDS] [--plain | --clear]\n",
            why);
    return 2;
}

bool number(const char *text, long lo, long hi, long &value)
{
    char *end = NULL;
    value = strtol(text, &end, 10);
    return *text && !*end && value >= lo && value <= hi;
}

int parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--plain" || a == "--clear") {
            (a == "--plain" ? o.plain : o.clear) = true;
            continue;
        }
        if (i + 1 >= argc)
            return usage(("missing value of " + a).c_str());
        const char *v = argv[++i];
        long n;
        if (a == "--seconds" && number(v, 1, 86400, n)) {
            o.seconds = n;
        } else if (a == "--scan-rate" && number(v, 0, SCAN_RATE_MAX_MS, n)) {
            o.scan_rate = n;
        } else if (a == "--stop-simulator") {
            std::string d = v;
            size_t colon = d.find(':');
            long device, after;
            if (colon == std::string::npos || !number(d.substr(0, colon).c_str(), 1, 8, device) ||
                !number(d.substr(colon + 1).c_str(), 0, 86400, after))
                return usage(("--stop-simulator wants DEVICE:SECONDS, not " + d).c_str());
            o.stop_device = device;
            o.stop_after = after;
        } else if (a == "--stop-file") {
            o.stop_file = v;
        } else if (a == "--serial-pair" && number(v, 1, 19, n)) {
            o.serial_pair = (int)n;
        } else if (a == "--root" && *v) {
            o.root = v;
        } else if (a == "--device") {
            std::string d = v;
            size_t colon = d.find(':');
            std::string t = colon == std::string::npos ? "" : d.substr(colon + 1);
            if (colon == std::string::npos || !number(d.substr(0, colon).c_str(), 1, 32767, n) ||
                (t != "tcp" && t != "serial"))
                return usage(("--device wants MODEL:tcp or MODEL:serial, not " + d).c_str());
            o.devices.push_back({(int)n, t == "tcp" ? DEMO_TCP : DEMO_SERIAL});
        } else {
            return usage(("bad option " + a + " " + v).c_str());
        }
    }
    if (o.devices.empty())
        o.devices = {{340, DEMO_TCP}, {218, DEMO_SERIAL}};
    if (o.devices.size() > 8)
        return usage("at most 8 devices");
    if (o.stop_device > (long)o.devices.size())
        return usage("--stop-simulator names a device the installation does not have");
    return 0;
}

bool stop_requested(const Options &o, DWORD started)
{
    if (WaitForSingleObject(g_stop_event, 0) == WAIT_OBJECT_0)
        return true;
    if (!o.stop_file.empty() && GetFileAttributesA(o.stop_file.c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    return o.seconds && GetTickCount() - started >= (DWORD)o.seconds * 1000;
}

/* The simulators, before the configuration that names their addresses. */
int start_simulators(DemoInstallation &inst, std::vector<DemoSim> &sims)
{
    std::string exe = demo_beside_me("instsim.exe");
    for (size_t i = 0; i < inst.devices.size(); i++) {
        DemoDevice &d = inst.devices[i];
        DWORD error = 0;
        if (demo_sim_start(sims[i], exe, d.model, &error) != 0) {
            fprintf(stderr, "cryva_demo: cannot start %s: error %lu\n", exe.c_str(), (unsigned long)error);
            return -1;
        }
        std::vector<std::string> lines = {"live 1"};
        lines.insert(lines.end(), d.sim_setup.begin(), d.sim_setup.end());
        if (d.transport == DEMO_SERIAL)
            lines.push_back("serial " + d.sim_port);
        std::string reply;
        for (const std::string &line : lines) {
            if (demo_sim_command(sims[i], line, reply) != 0) {
                fprintf(stderr, "cryva_demo: the simulator of %s refused '%s': %s\n", d.print_name.c_str(),
                        line.c_str(), reply.c_str());
                return -1;
            }
        }
        if (d.transport == DEMO_TCP && demo_sim_listen_tcp(sims[i], d.address, reply) != 0) {
            fprintf(stderr, "cryva_demo: the simulator of %s found no free loopback address: %s\n",
                    d.print_name.c_str(), reply.c_str());
            return -1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (int rc = parse(argc, argv, o))
        return rc;
    g_stop_event = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (!g_stop_event || !SetConsoleCtrlHandler(on_console_event, TRUE)) {
        fprintf(stderr, "cryva_demo: no stop event or console handler: error %lu\n", (unsigned long)GetLastError());
        return 1;
    }

    DemoInstallation inst;
    inst.root = o.root;
    inst.config_dir = o.root + "\\CURRENT_CONFIG";
    inst.saved_dir = o.root + "\\saved";
    inst.scan_rate = (uint32_t)o.scan_rate;
    int serial = 0;
    for (size_t i = 0; i < o.devices.size(); i++) {
        DemoTransport t = o.devices[i].second;
        std::string address, sim_port; /* a TCP address is the simulator's pick */
        if (t == DEMO_SERIAL) {
            address = "COM" + std::to_string(20 + o.serial_pair + serial);
            sim_port = "COM" + std::to_string(40 + o.serial_pair + serial++);
        }
        inst.devices.push_back(demo_device((uint16_t)(i + 1), o.devices[i].first, t, address, sim_port));
    }

    std::vector<DemoSim> sims(inst.devices.size());
    int rc = 0;
    if (start_simulators(inst, sims) != 0) {
        rc = 1;
    } else if (demo_lay_out(inst) != 0 || demo_start_drivers(inst, demo_beside_me("cryva_sc.exe")) != 0 ||
               demo_schedule() != 0) {
        fprintf(stderr, "cryva_demo: %s\n", demo_install_error());
        rc = 1;
    }

    DemoView view;
    size_t scans_per_window = (size_t)((o.scan_rate * VERDICT_FRAMES + FRAME_MS - 1) / FRAME_MS);
    view.window = scans_per_window > VERDICT_FRAMES ? scans_per_window : VERDICT_FRAMES;
    DWORD type = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE));
    view.clear_screen = o.clear || (!o.plain && type == FILE_TYPE_CHAR);
    DWORD started = GetTickCount();
    while (rc == 0 && !stop_requested(o, started)) {
        long elapsed = (long)((GetTickCount() - started) / 1000);
        std::string heading = o.seconds ? "live view, " + std::to_string(elapsed) + " of " +
                                              std::to_string(o.seconds) + " s"
                                        : "live view, " + std::to_string(elapsed) + " s (Ctrl-C stops)";
        if (o.stop_device && elapsed >= o.stop_after && sims[(size_t)o.stop_device - 1].process != INVALID_HANDLE_VALUE) {
            demo_sim_stop(sims[(size_t)o.stop_device - 1]);
            view.note = "(the simulator of " + inst.devices[(size_t)o.stop_device - 1].print_name + " was stopped at " +
                        std::to_string(elapsed) + " s)";
        }
        demo_view_frame(view, inst, heading, stdout);
        for (DWORD waited = 0; waited < FRAME_MS && !stop_requested(o, started); waited += POLL_MS)
            Sleep(POLL_MS);
    }

    printf("stopping: code 31 to every driver\n");
    std::vector<DWORD> codes = demo_end(inst, sims, DRIVER_STOP_WAIT_MS);
    std::string stalled;
    bool faults = rc != 0;
    for (size_t i = 0; rc == 0 && i < inst.devices.size(); i++) {
        const DemoDevice &d = inst.devices[i];
        const DemoDeviceSeen seen = i < view.seen.size() ? view.seen[i] : DemoDeviceSeen();
        DemoVerdict verdict = demo_view_verdict(view, i);
        printf("%s (pid %lu): exit code %lu after the stop code; scans requested %lu, published %lu; %s\n",
               d.print_name.c_str(), (unsigned long)d.pid, (unsigned long)codes[i], (unsigned long)seen.requested,
               (unsigned long)seen.published, demo_verdict_text(view, verdict).c_str());
        if (!verdict.good())
            stalled += (stalled.empty() ? "" : ", ") + d.print_name;
        if (codes[i] != 0 || !verdict.good())
            faults = true;
    }
    if (!faults)
        printf("demo stopped cleanly\n");
    else if (!stalled.empty())
        printf("demo stopped with faults: %s stalled\n", stalled.c_str());
    else
        printf("demo stopped with faults\n");
    rc = faults ? 1 : 0;
    fflush(stdout);
    return rc;
}
