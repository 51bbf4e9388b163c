/* demo_install: the demo's simulated installation, laid out the way the
 * supervisory server lays it out before it starts its drivers, and the driver
 * processes started for it.
 *
 * The installation is a list of instruments (model and transport); each becomes a
 * device "cryva" N of "qd_device" with channel groups for the kinds its model has,
 * a communication-statistics group, a configuration directory with its "config"
 * and channel files, and one cryva_sc.exe started for it with the device number as
 * its argument, in the installation's directory, with the server's VNT_ variables.
 * The alarm server's, derived-values process's and logger's mailslots are recorded
 * by the plant library for the view.
 *
 * Called by demo_main.cpp (lay out, start, schedule, stop, remove), demo_view.cpp
 * (the channel tables, to name what it shows) and the driver benchmark
 * (tools/bench). Every function returns 0, or -1 with errno and a message in
 * demo_install_error(). */
#ifndef DEMO_INSTALL_H
#define DEMO_INSTALL_H

#include <windows.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "VNT_CHANNEL.h"
#include "demo_sim.h"

enum DemoTransport { DEMO_TCP, DEMO_SERIAL };

/* Channel kinds of a device: ai, di, ao, do (the counter kind is not used). */
enum { DEMO_AI = 0, DEMO_DI = 1, DEMO_AO = 2, DEMO_DO = 3, DEMO_KINDS = 4 };
/* Channels of the demo's groups: event rows hold count / 8 bytes. */
const int DEMO_GROUP_CHANNELS = 8;

struct DemoDevice {
    uint16_t number = 0;
    int model = 0;
    DemoTransport transport = DEMO_TCP;
    std::string address;   /* TCP: the instrument's IP address; serial: the driver's COM port */
    std::string sim_port;  /* serial: the simulator's end of the pty pair */
    std::string print_name;
    std::string prefixes[DEMO_KINDS]; /* "" where the model has nothing of the kind */
    std::string comm_prefix; /* "": no communication-statistics device */
    /* Each kind's group holds all of its records (none: no group); a multiple of 8. */
    std::vector<ChannelConfig> channels[DEMO_KINDS];
    /* The simulator's control lines after "live 1": outputs with values to show. */
    std::vector<std::string> sim_setup;
    uint32_t scan_rate = 0; /* ScanRate of its configuration; 0: the installation's */
    HANDLE process = INVALID_HANDLE_VALUE;
    DWORD pid = 0;
};

struct DemoInstallation {
    std::string root;       /* the server's working directory for the drivers */
    std::string config_dir; /* VNT_CURRENT_CONFIG */
    std::string saved_dir;  /* VNT_SAVED_VALUES */
    uint32_t scan_rate = 1000;
    std::vector<DemoDevice> devices;
};

const char *demo_install_error(void);

/* Device number (1..) on a model over a transport, with the channels that show
 * the model's inputs, loops and outputs. address and sim_port as in DemoDevice. */
DemoDevice demo_device(uint16_t number, int model, DemoTransport transport, const std::string &address,
                       const std::string &sim_port);
/* An analog input channel reading the instrument's input name in kelvin
 * (AI_READING_KELVIN, units "K") or in its sensor's unit (AI_READING_SENSOR). */
ChannelConfig demo_input(const std::string &name, int reading, const char *units);
/* A record of the kind that serves nothing. */
ChannelConfig demo_unused(int kind);
/* Units text of a channel as the view shows it. */
std::string demo_units(const ChannelConfig &record);

/* Sections, mailslot recorders, environment and configuration files. */
int demo_lay_out(const DemoInstallation &inst);
/* Starts driver_exe for every device. */
int demo_start_drivers(DemoInstallation &inst, const std::string &driver_exe);
/* Sends each driver the scan code on its ScanRate grid from now on, as the server
 * does (plant_sched.h): every device record is scheduled. */
int demo_schedule(void);
/* Ends the scheduling, then sends the stop code 31 to every running driver and
 * waits for each; a driver
 * still running after wait_ms is ended (exit code 9). The exit codes in order of
 * the devices (STILL_ACTIVE for one that was never started). */
std::vector<DWORD> demo_stop_drivers(DemoInstallation &inst, DWORD wait_ms);
/* The configuration directory tree, the recorders, the scheduler's state and the
 * plant's sections: once the drivers have ended, the same process can lay out an
 * installation again. */
void demo_remove(const DemoInstallation &inst);
/* The whole end of an installation: demo_stop_drivers, every simulator ended,
 * demo_remove. The drivers' exit codes, as demo_stop_drivers gives them. */
std::vector<DWORD> demo_end(DemoInstallation &inst, std::vector<DemoSim> &sims, DWORD wait_ms);
/* A file beside the running program (the driver, the simulator). */
std::string demo_beside_me(const char *file);

#endif
