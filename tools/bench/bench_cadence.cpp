/* bench_cadence: scans requested by the plant's scheduler (plant_sched.h) at a
 * realistic ScanRate, 250 ms and 1000 ms, against the same scan requested back to
 * back (ScanRate 0: the next request as soon as the last is published), all in one
 * run and through the same scheduler, for a device of 8 inputs and one of 64. Each
 * device is a model 340 with its communication-statistics device, on a zero-delay
 * simulator of its own over TCP; one device is scheduled at a time, the others
 * idle.
 *
 *   - the scan's latency, from the scan code sent to the group published (the
 *     scheduler's own record of each request), median of many, beside the
 *     back-to-back figure;
 *   - the requests per second at each rate, beside what the grid asks for.
 *
 * Called once from cryva_bench's main (bench_driver.cpp), after its own
 * installation has gone. */
#include "bench_cadence.h"

#include <windows.h>

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "demo_install.h"
#include "hw_areas.h"
#include "plant.h"
#include "plant_sched.h"

namespace {

/* The inputs of a model 340, taken in turn for a device of more. */
const char *const INPUT_NAMES[] = {"A", "B", "C1", "C2", "C3", "C4", "D1", "D2", "D3", "D4"};
const int INPUT_NAME_COUNT = 10;
const int SIZES[] = {8, 64};
const int SIZE_COUNT = 2;
struct Cadence {
    uint32_t rate;
    int scans; /* published requests measured, after one warm-up */
};
/* The back-to-back baseline first. */
const Cadence CADENCES[] = {{0, 60}, {250, 30}, {1000, 12}};
const int CADENCE_COUNT = 3;
/* One device per size and rate: record index size * CADENCE_COUNT + rate. */
const int DEVICES = SIZE_COUNT * CADENCE_COUNT;
const DWORD WAIT_MS = 60000;
const DWORD POLL_MS = 1; /* the scheduler's look at the records: the latency's resolution */

/* What a failure must end: the installation and its simulators. */
DemoInstallation *g_inst;
std::vector<DemoSim> *g_sims;

[[noreturn]] void give_up(const std::string &why)
{
    fprintf(stderr, "cryva_bench (cadence): %s\n", why.c_str());
    fflush(stdout);
    fflush(stderr);
    if (g_inst)
        demo_end(*g_inst, *g_sims, WAIT_MS);
    ExitProcess(1);
}

DemoDevice cadence_device(int index, int inputs, uint32_t rate)
{
    DemoDevice d = demo_device((uint16_t)(index + 1), 340, DEMO_TCP, "", "");
    for (int k = 0; k < DEMO_KINDS; k++) {
        d.channels[k].clear();
        d.prefixes[k].clear();
    }
    for (int i = 0; i < inputs; i++)
        d.channels[DEMO_AI].push_back(demo_input(INPUT_NAMES[i % INPUT_NAME_COUNT], AI_READING_KELVIN, "K"));
    d.prefixes[DEMO_AI] = d.comm_prefix.substr(0, 1) + "A";
    d.scan_rate = rate;
    return d;
}

/* Until the driver has initialised its device: the grid then starts. */
void wait_ready(int record)
{
    DWORD start = GetTickCount();
    for (;;) {
        uint8_t r[PLANT_DEV_RECORD_SIZE];
        if (plant_section_read("qd_device", PLANT_DIR_OFF_RECORDS + PLANT_DEV_RECORD_SIZE * record, r, sizeof r) != 0)
            give_up(std::string("qd_device: ") + plant_error());
        if (r[PLANT_DEV_INITIALISED] == 1 && r[PLANT_DEV_BUSY] == 0)
            return;
        if (GetTickCount() - start > WAIT_MS)
            give_up("device " + std::to_string(record + 1) + " did not become ready");
        Sleep(10);
    }
}

struct Figures {
    double median_ms;
    double per_second;
};

/* Schedules one device until it has published scans + 1 requests; the first is
 * the warm-up. */
Figures measure(int record, int scans)
{
    if (plant_sched_start(record) != 0)
        give_up(std::string("scheduling: ") + plant_error());
    DWORD start = GetTickCount();
    PlantSchedStats s = {};
    do {
        Sleep(20);
        plant_sched_stats(record, &s);
        if (s.failed)
            give_up("a scheduled scan failed");
        if (GetTickCount() - start > WAIT_MS * 2)
            give_up("the scheduled scans did not come in time");
    } while (s.published < (uint32_t)scans + 1);
    plant_sched_stop(record);
    std::vector<PlantSchedRequest> requests;
    plant_sched_requests(record, requests);
    std::vector<double> latencies;
    int64_t first_sent = 0, last_sent = 0;
    for (size_t i = 1; i < requests.size(); i++) {
        if (!requests[i].answered_ms)
            continue;
        latencies.push_back(requests[i].latency_ms);
        if (!first_sent)
            first_sent = requests[i].sent_ms;
        last_sent = requests[i].sent_ms;
    }
    if (latencies.size() < 2)
        give_up("too few answered requests");
    std::sort(latencies.begin(), latencies.end());
    Figures f;
    f.median_ms = latencies[latencies.size() / 2];
    f.per_second = last_sent > first_sent ? (double)(latencies.size() - 1) * 1000.0 / (double)(last_sent - first_sent)
                                          : 0.0;
    return f;
}

void figure(const std::string &what, double value, const char *unit, const std::string &baseline_what,
            double baseline)
{
    printf("%-48s %10.3f %-3s | %-36s %10.3f %-3s | ratio %7.2f\n", what.c_str(), value, unit, baseline_what.c_str(),
           baseline, unit, baseline > 0 ? value / baseline : 0.0);
    fflush(stdout);
}

} // namespace

void bench_cadence(void)
{
    DemoInstallation inst;
    inst.root = "C:\\cryva_cadence";
    inst.config_dir = inst.root + "\\CURRENT_CONFIG";
    inst.saved_dir = inst.root + "\\saved";
    std::vector<DemoSim> sims(DEVICES);
    g_inst = &inst;
    g_sims = &sims;
    for (int i = 0; i < DEVICES; i++) {
        inst.devices.push_back(cadence_device(i, SIZES[i / CADENCE_COUNT], CADENCES[i % CADENCE_COUNT].rate));
        DWORD error = 0;
        std::string reply;
        if (demo_sim_start(sims[(size_t)i], demo_beside_me("instsim.exe"), 340, &error) != 0)
            give_up("starting the simulator: error " + std::to_string(error));
        if (demo_sim_command(sims[(size_t)i], "live 0", reply) != 0 ||
            demo_sim_listen_tcp(sims[(size_t)i], inst.devices[(size_t)i].address, reply) != 0)
            give_up("the simulator: " + reply);
    }
    if (demo_lay_out(inst) != 0 || demo_start_drivers(inst, demo_beside_me("cryva_sc.exe")) != 0)
        give_up(demo_install_error());
    for (int i = 0; i < DEVICES; i++)
        wait_ready(i);

    plant_sched_poll(POLL_MS);
    Figures f[DEVICES];
    for (int i = 0; i < DEVICES; i++)
        f[i] = measure(i, CADENCES[i % CADENCE_COUNT].scans);
    for (int z = 0; z < SIZE_COUNT; z++) {
        const Figures *g = f + z * CADENCE_COUNT;
        std::string inputs = std::to_string(SIZES[z]) + " inputs";
        for (int c = 1; c < CADENCE_COUNT; c++)
            figure("scheduled scan of " + inputs + " at " + std::to_string(CADENCES[c].rate) + " ms: latency",
                   g[c].median_ms, "ms", "the same back to back (ScanRate 0)", g[0].median_ms);
        for (int c = 1; c < CADENCE_COUNT; c++)
            figure("  requests per second, " + inputs + " at " + std::to_string(CADENCES[c].rate) + " ms",
                   g[c].per_second, "/s", "what the grid asks for", 1000.0 / CADENCES[c].rate);
    }

    std::vector<DWORD> codes = demo_end(inst, sims, WAIT_MS);
    g_inst = NULL;
    g_sims = NULL;
    for (size_t i = 0; i < codes.size(); i++)
        if (codes[i] != 0)
            fprintf(stderr, "cryva_bench (cadence): %s ended with exit code %lu\n", inst.devices[i].print_name.c_str(),
                    (unsigned long)codes[i]);
}
