/* cryva_bench.exe: what the driver program costs, each figure beside a baseline
 * measured in the same run, against zero-delay instrument simulators over TCP:
 *
 *   - the scan of N analog inputs (N = 1, 8, 64) requested with the scan code, back
 *     to back, against a minimal client that makes the very round trips the driver
 *     made for one scan (its commands taken from the simulator's log) over one TCP
 *     connection; medians of every scan and every replay;
 *   - (bench_cadence.cpp, after these) the scans of 8 and 64 inputs requested by
 *     the plant's scheduler at ScanRate 250 ms and 1000 ms;
 *   - the scan cycle as N grows, against the scan of one input, and the scan of
 *     64 inputs against the same device without a communication-statistics device;
 *   - Wine's own cost of the calls a command needs, beside the minimal client: one
 *     round trip of the same Win32 client against a native echo server (the floor
 *     under Wine; scripts/bench.sh starts it and names it in CRYVA_BENCH_ECHO) and
 *     one call to the Wine server;
 *   - CPU time of an idle driver over an interval, against the same interval of
 *     back-to-back scans, with the Wine server's CPU over the same intervals
 *     (CRYVA_BENCH_WINESERVER names its Linux process id);
 *   - start-up to the first published scan, against starting and ending the same
 *     program with no device (it exits at once).
 *
 * The installation is laid out by the demo's installation module (the plant
 * library in this process stands in for the server). Run by scripts/bench.sh; the
 * figures go into the README's benchmark table. Never part of the test suite. */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_cadence.h"
#include "demo_install.h"
#include "demo_sim.h"
#include "hw_areas.h"
#include "line_words.h"
#include "plant.h"
#include "unix_proc.h"

namespace {

/* Inputs of each device; the last device has no communication-statistics
 * device, whose counting (and publishing) at every transfer the others pay. */
const int SIZES[] = {1, 8, 64, 64};
const int DEVICES = 4;
const int WITHOUT_STATISTICS = 3;
const char *const INPUTS_340[] = {"A", "B", "C1", "C2", "C3", "C4", "D1", "D2", "D3", "D4"};
/* Scans only on request: the grid's next scan is minutes away. */
const uint32_t SCAN_RATE_MS = 600000;
const uint32_t SENTINEL = 0xFFFFE19Fu; /* a scan duration no scan writes */
const uint32_t ST_INVALID_BIT = 0x20;
const DWORD WAIT_MS = 20000;
const DWORD CPU_INTERVAL_MS = 3000;
const int STARTS = 3;
const int ECHO_ROUND_TRIPS = 2000;

double g_tick_seconds;
/* What die() must end: the drivers and simulators started so far. */
DemoInstallation *g_inst;
std::vector<DemoSim> *g_sims;

double now()
{
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart * g_tick_seconds;
}

[[noreturn]] void die(const std::string &why)
{
    fprintf(stderr, "cryva_bench: %s\n", why.c_str());
    fflush(stdout);
    fflush(stderr);
    if (g_inst)
        demo_stop_drivers(*g_inst, WAIT_MS);
    if (g_sims)
        for (DemoSim &s : *g_sims)
            demo_sim_stop(s);
    if (g_inst)
        demo_remove(*g_inst);
    ExitProcess(1);
}

std::string inputs_text(int n)
{
    return std::to_string(n) + (n == 1 ? " input" : " inputs");
}

std::string beside_me(const char *file)
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, path, sizeof path);
    std::string dir = n && n < sizeof path ? std::string(path, n) : std::string(".\\x");
    return dir.substr(0, dir.find_last_of("\\/") + 1) + file;
}

std::string sim_command(DemoSim &sim, const std::string &line)
{
    std::string reply;
    if (demo_sim_command(sim, line, reply) != 0)
        die("simulator: '" + line + "': " + reply);
    return reply;
}

/* The simulator's log: every command received, raw. */
std::vector<std::string> sim_log(DemoSim &sim)
{
    std::string reply = sim_command(sim, "log"), word, text;
    std::vector<std::string> entries;
    size_t at = reply.find(' ');
    while (at != std::string::npos) {
        size_t next = reply.find(' ', at + 1);
        word = reply.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (line_decode_text(word, text) != 0)
            die("the simulator's log is not a list of text words");
        entries.push_back(text);
        at = next;
    }
    return entries;
}

uint32_t read_u32(const std::string &section, int offset)
{
    uint32_t v = 0;
    if (plant_section_read(section.c_str(), offset, &v, 4) != 0)
        die("reading " + section + ": " + plant_error());
    return v;
}

void write_u32(const std::string &section, int offset, uint32_t v)
{
    if (plant_section_write(section.c_str(), offset, &v, 4) != 0)
        die("writing " + section + ": " + plant_error());
}

/* Waits until the kind's scan duration is no longer the sentinel: the scan has
 * published and ended its batch. */
void wait_published(const std::string &data)
{
    double deadline = now() + WAIT_MS / 1000.0;
    while (read_u32(data, PLANT_GRP_LAST_SCAN) == SENTINEL) {
        if (now() > deadline)
            die(data + " was not published in time");
        Sleep(0);
    }
}

/* Waits for the first scan after a start: the marking of every channel invalid
 * at start-up also writes the scan duration, but only a scan makes the first
 * channel valid (the bench marks it invalid before the start). */
void wait_first_scan(const std::string &data)
{
    double deadline = now() + WAIT_MS / 1000.0;
    while ((read_u32(data, PLANT_GRP_STATUS) & ST_INVALID_BIT) || read_u32(data, PLANT_GRP_LAST_SCAN) == SENTINEL) {
        if (now() > deadline)
            die(data + " published no valid scan in time");
        Sleep(0);
    }
}

/* One requested scan: the time from the scan code to the published group. */
double requested_scan(const DemoDevice &d)
{
    std::string data = "qd_" + d.prefixes[DEMO_AI];
    write_u32(data, PLANT_GRP_LAST_SCAN, SENTINEL);
    double t0 = now();
    if (plant_send_code(d.pid, 300) != 0)
        die(std::string("scan code: ") + plant_error());
    wait_published(data);
    return now() - t0;
}

/* CPU time of a program of this machine, user and system, from Linux's own
 * accounts (unix_proc.h). The driver's process is found by its command line. */
std::string unix_process(const std::string &command_line)
{
    std::string stat = unix_proc_find([&](const std::string &cmdline, const std::string &) {
        std::string line = cmdline;
        for (char &c : line)
            if (c == '\0')
                c = ' ';
        return line == command_line;
    });
    if (stat.empty())
        die("no Linux process runs '" + command_line + "'");
    return stat;
}

double cpu_seconds(const std::string &stat)
{
    int64_t ms = unix_proc_cpu_ms(stat);
    if (ms < 0)
        die("cannot read " + stat);
    return (double)ms / 1000.0;
}

/* ---- the minimal client: the same commands over one connection ---- */

SOCKET connect_to(const std::string &address)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(7777);
    a.sin_addr.s_addr = inet_addr(address.c_str());
    if (s == INVALID_SOCKET || connect(s, (sockaddr *)&a, sizeof a) != 0)
        die("connecting to " + address + ": error " + std::to_string(WSAGetLastError()));
    /* The option the driver's link sets too: without it the end of every scan
     * waits for the delayed acknowledgement. */
    BOOL nodelay = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char *)&nodelay, sizeof nodelay);
    return s;
}

/* Sends each command; a query (a '?' in its first word: "KRDG? A" and "KRDG?A"
 * alike) waits for its reply line, as the driver does. */
void client_round_trips(SOCKET s, const std::vector<std::string> &commands)
{
    char buf[512];
    for (const std::string &c : commands) {
        if (send(s, c.data(), (int)c.size(), 0) != (int)c.size())
            die("client send failed");
        std::string keyword = c.substr(0, c.find_first_of(" \r\n"));
        if (keyword.find('?') == std::string::npos)
            continue;
        for (;;) {
            int n = recv(s, buf, sizeof buf, 0);
            if (n <= 0)
                die("client: no reply to " + keyword);
            if (memchr(buf, '\n', (size_t)n))
                break;
        }
    }
}

/* ---- the installation ---- */

DemoDevice bench_device(int index, int inputs, bool statistics)
{
    /* The address is the simulator's pick. */
    DemoDevice d = demo_device((uint16_t)(index + 1), 340, DEMO_TCP, "", "");
    for (int k = 0; k < DEMO_KINDS; k++) {
        d.channels[k].clear();
        d.prefixes[k].clear();
    }
    int group = inputs < DEMO_GROUP_CHANNELS ? DEMO_GROUP_CHANNELS : inputs;
    for (int i = 0; i < group; i++)
        d.channels[DEMO_AI].push_back(i < inputs ? demo_input(INPUTS_340[i % 10], AI_READING_KELVIN, "K")
                                                 : demo_unused(DEMO_AI));
    d.prefixes[DEMO_AI] = d.comm_prefix.substr(0, 1) + "A";
    if (!statistics)
        d.comm_prefix.clear();
    return d;
}

/* Starting the driver program and its exit when it has no device to serve. */
double bare_start(const std::string &exe, const std::string &cwd)
{
    std::string line = "\"" + exe + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    double t0 = now();
    if (!CreateProcessA(exe.c_str(), &line[0], NULL, NULL, FALSE, 0, NULL, cwd.c_str(), &si, &pi))
        die("starting " + exe + ": error " + std::to_string(GetLastError()));
    WaitForSingleObject(pi.hProcess, WAIT_MS);
    double t = now() - t0;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return t;
}

void wait_ready(const DemoInstallation &inst, size_t i)
{
    int record = PLANT_DIR_OFF_RECORDS + PLANT_DEV_RECORD_SIZE * (int)i;
    double deadline = now() + WAIT_MS / 1000.0;
    for (;;) {
        uint8_t r[PLANT_DEV_RECORD_SIZE];
        if (plant_section_read("qd_device", record, r, sizeof r) != 0)
            die(std::string("qd_device: ") + plant_error());
        if (r[PLANT_DEV_INITIALISED] == 1 && r[PLANT_DEV_BUSY] == 0)
            return;
        if (now() > deadline)
            die(inst.devices[i].print_name + " did not become ready");
        Sleep(10);
    }
}

void line(const std::string &what, double figure, const char *unit, const std::string &baseline_what,
          double baseline)
{
    printf("%-64s %10.3f %-3s | %-46s %10.3f %-3s | ratio %7.2f\n", what.c_str(), figure, unit,
           baseline_what.c_str(), baseline, unit, baseline > 0 ? figure / baseline : 0.0);
    fflush(stdout);
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

/* One scan's commands, as the simulator logged them for the scans just made. */
std::vector<std::string> one_scan(DemoSim &sim, int scans)
{
    /* A scan publishes before its last commands (the end of the remote frame)
     * are logged: the warm-up's tail opens the log, and the last scan's tail
     * comes a moment after it published. */
    Sleep(200);
    std::vector<std::string> log = sim_log(sim);
    size_t per_scan = log.size() / (size_t)scans, tail = log.size() % (size_t)scans;
    if (per_scan == 0 || tail >= per_scan)
        die("the simulator logged " + std::to_string(log.size()) + " commands for " + std::to_string(scans) +
            " scans");
    return std::vector<std::string>(log.begin() + (long)tail, log.begin() + (long)(tail + per_scan));
}

/* The minimal client's replays of one scan's round trips: seconds each. */
std::vector<double> client_replays(const std::string &address, const std::vector<std::string> &commands,
                                   int replays)
{
    SOCKET s = connect_to(address);
    client_round_trips(s, commands); /* the same warm-up as the driver's */
    std::vector<double> times;
    for (int k = 0; k < replays; k++) {
        double t0 = now();
        client_round_trips(s, commands);
        times.push_back(now() - t0);
    }
    closesocket(s);
    return times;
}

/* Round trips of one short query and its line: against the native echo server,
 * the least a Win32 program pays under Wine. */
double echo_round_trip(const std::string &address)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    size_t colon = address.find(':');
    a.sin_port = htons((u_short)atoi(address.c_str() + (colon == std::string::npos ? address.size() : colon + 1)));
    a.sin_addr.s_addr = inet_addr(address.substr(0, colon).c_str());
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET || connect(s, (sockaddr *)&a, sizeof a) != 0) {
        if (s != INVALID_SOCKET)
            closesocket(s);
        return 0;
    }
    BOOL nodelay = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char *)&nodelay, sizeof nodelay);
    const std::vector<std::string> query = {"KRDG? A\r\n"};
    client_round_trips(s, query);
    double t0 = now();
    for (int i = 0; i < ECHO_ROUND_TRIPS; i++)
        client_round_trips(s, query);
    double t = (now() - t0) / ECHO_ROUND_TRIPS;
    closesocket(s);
    return t;
}

/* One call that only asks the Wine server something (the state of an event that
 * is not signalled): what every socket call, wait and lock of a command pays
 * at least once. */
double server_call()
{
    HANDLE e = CreateEventA(NULL, TRUE, FALSE, NULL);
    const int calls = 5000;
    WaitForSingleObject(e, 0);
    double t0 = now();
    for (int i = 0; i < calls; i++)
        WaitForSingleObject(e, 0);
    double t = (now() - t0) / calls;
    CloseHandle(e);
    return t;
}

} // namespace

int main()
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    g_tick_seconds = 1.0 / (double)f.QuadPart;
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        die("WSAStartup failed");

    DemoInstallation inst;
    inst.root = "C:\\cryva_bench";
    inst.config_dir = inst.root + "\\CURRENT_CONFIG";
    inst.saved_dir = inst.root + "\\saved";
    inst.scan_rate = SCAN_RATE_MS;
    std::vector<DemoSim> sims(DEVICES);
    g_inst = &inst;
    g_sims = &sims;
    for (int i = 0; i < DEVICES; i++) {
        inst.devices.push_back(bench_device(i, SIZES[i], i != WITHOUT_STATISTICS));
        DWORD error = 0;
        if (demo_sim_start(sims[(size_t)i], beside_me("instsim.exe"), 340, &error) != 0)
            die("starting the simulator: error " + std::to_string(error));
        sim_command(sims[(size_t)i], "live 0");
        std::string reply;
        if (demo_sim_listen_tcp(sims[(size_t)i], inst.devices[(size_t)i].address, reply) != 0)
            die("the simulator found no free loopback address: " + reply);
    }
    if (demo_lay_out(inst) != 0)
        die(demo_install_error());
    std::string driver = beside_me("cryva_sc.exe");

    printf("%-64s %14s | %-46s %14s | ratio\n", "figure (medians)", "value", "baseline, same run", "value");

    /* Start-up: each driver from CreateProcess to its first published scan. */
    std::vector<double> bare;
    for (int i = 0; i < STARTS; i++)
        bare.push_back(bare_start(driver, inst.root));
    std::vector<double> startup(DEVICES);
    for (size_t i = 0; i < inst.devices.size(); i++) {
        DemoInstallation one = inst;
        one.devices = {inst.devices[i]};
        std::string data = "qd_" + inst.devices[i].prefixes[DEMO_AI];
        write_u32(data, PLANT_GRP_LAST_SCAN, SENTINEL);
        write_u32(data, PLANT_GRP_STATUS, ST_INVALID_BIT);
        double t0 = now();
        if (demo_start_drivers(one, driver) != 0)
            die(demo_install_error());
        inst.devices[i].process = one.devices[0].process;
        inst.devices[i].pid = one.devices[0].pid;
        wait_first_scan(data);
        startup[i] = now() - t0;
        wait_ready(inst, i);
    }
    for (size_t i = 0; i < (size_t)WITHOUT_STATISTICS; i++)
        line("start-up to first published scan, " + inputs_text(SIZES[i]), startup[i] * 1e3, "ms",
             "program start and exit, no device", median(bare) * 1e3);

    /* Scans of N inputs back to back, and the same round trips by the minimal
     * client; every scan and every replay is one sample. */
    std::vector<double> cycle(DEVICES), client(DEVICES);
    std::vector<std::vector<std::string>> commands(DEVICES);
    for (size_t i = 0; i < inst.devices.size(); i++) {
        const DemoDevice &d = inst.devices[i];
        int scans = SIZES[i] >= 64 ? 31 : 101;
        requested_scan(d); /* a warm-up, out of the figures */
        sim_command(sims[i], "clear");
        std::vector<double> times;
        for (int s = 0; s < scans; s++)
            times.push_back(requested_scan(d));
        commands[i] = one_scan(sims[i], scans);
        cycle[i] = median(times);
        client[i] = median(client_replays(d.address, commands[i], scans));
        std::string what = "scan of " + inputs_text(SIZES[i]) + " (" + std::to_string(commands[i].size()) +
                           " commands)" + (i == WITHOUT_STATISTICS ? ", no statistics" : "") + ", back to back";
        line(what, cycle[i] * 1e3, "ms", "minimal client, the same round trips", client[i] * 1e3);
        double per = (double)commands[i].size();
        line("  per command, " + inputs_text(SIZES[i]) + (i == WITHOUT_STATISTICS ? ", no statistics" : ""),
             cycle[i] / per * 1e6, "us", "  per command, minimal client", client[i] / per * 1e6);
    }

    const size_t largest = (size_t)WITHOUT_STATISTICS - 1; /* 64 inputs with statistics */
    for (size_t i = 1; i < (size_t)WITHOUT_STATISTICS; i++)
        line("scan cycle, " + inputs_text(SIZES[i]), cycle[i] * 1e3, "ms", "scan cycle, 1 input", cycle[0] * 1e3);
    line("scan cycle, 64 inputs with statistics", cycle[largest] * 1e3, "ms", "the same without statistics",
         cycle[WITHOUT_STATISTICS] * 1e3);

    /* Wine's own cost, beside the minimal client: a query's round trip that
     * no instrument simulator slows, and the least call the Wine server answers. */
    double queries = 0;
    for (const std::string &c : commands[largest])
        queries += c.substr(0, c.find_first_of(" \r\n")).find('?') != std::string::npos;
    double per_query = queries > 0 ? client[largest] / queries : 0;
    const char *echo = getenv("CRYVA_BENCH_ECHO");
    double floor = echo ? echo_round_trip(echo) : 0;
    if (floor > 0)
        line("Wine: one round trip, Win32 client to a native echo", floor * 1e6, "us",
             "minimal client, one query to the simulator", per_query * 1e6);
    else
        printf("Wine: no native echo server (CRYVA_BENCH_ECHO): the floor is not measured\n");
    line("Wine: one call answered by the Wine server", server_call() * 1e6, "us",
         "minimal client, one query to the simulator", per_query * 1e6);

    /* CPU time: an interval of back-to-back scans against an idle one; the Wine
     * server's over the same intervals serves the simulators and this bench as well
     * as the driver, so its share of the driver cannot be told apart. */
    const DemoDevice &busy = inst.devices[largest];
    std::string unix = unix_process(driver + " " + std::to_string(busy.number));
    std::string server = unix_proc_by_id(getenv("CRYVA_BENCH_WINESERVER"));
    double c0 = cpu_seconds(unix), w0 = server.empty() ? 0 : cpu_seconds(server), t0 = now();
    while (now() - t0 < CPU_INTERVAL_MS / 1000.0)
        requested_scan(busy);
    double busy_cpu = cpu_seconds(unix) - c0;
    double busy_server = server.empty() ? 0 : cpu_seconds(server) - w0;
    c0 = cpu_seconds(unix);
    w0 = server.empty() ? 0 : cpu_seconds(server);
    Sleep(CPU_INTERVAL_MS);
    double idle_cpu = cpu_seconds(unix) - c0;
    double idle_server = server.empty() ? 0 : cpu_seconds(server) - w0;
    std::string seconds = std::to_string(CPU_INTERVAL_MS / 1000) + " s";
    line("CPU of an idle driver over " + seconds, idle_cpu * 1e3, "ms", "same interval, back-to-back scans",
         busy_cpu * 1e3);
    if (!server.empty())
        line("CPU of the Wine server, same idle " + seconds + " (all programs)", idle_server * 1e3, "ms",
             "same, back-to-back scans (all programs)", busy_server * 1e3);
    else
        printf("CPU of the Wine server: not measured (CRYVA_BENCH_WINESERVER unset)\n");

    std::vector<DWORD> codes = demo_stop_drivers(inst, WAIT_MS);
    for (DemoSim &s : sims)
        demo_sim_stop(s);
    demo_remove(inst);
    for (size_t i = 0; i < codes.size(); i++)
        if (codes[i] != 0)
            fprintf(stderr, "cryva_bench: %s ended with exit code %lu\n", inst.devices[i].print_name.c_str(),
                    (unsigned long)codes[i]);
    g_inst = NULL;
    g_sims = NULL;
    bench_cadence();
    WSACleanup();
    return 0;
}
