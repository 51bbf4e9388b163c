/* demo_install: see demo_install.h. */
#include "demo_install.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "dev_command_sets.h"
#include "device_config.h"
#include "hw_areas.h"
#include "plant.h"
#include "plant_sched.h"

namespace {

namespace AF = AnalogChannelFlags;
namespace DF = DigitalChannelFlags;

// Serves both as the device type's name in the plant and as the stem of each device's directory:
// device 2 gets "cryva_2".
const char *const TYPE_NAME = "cryva";
// Indexed by channel kind, so the order must follow the DEMO_ kind numbers; write_channels picks
// the file name from here.
const char *const CHANNEL_FILES[DEMO_KINDS] = {"ai", "di", "ao", "do"};
const int ERROR_ENTRIES = 8;
const int SYSER_CHANNELS = 8;
// LOGGER_SLOT spells the same number in its text, so the two change together.
const DWORD LOGGER_PID = 4242;
const char *const LOGGER_SLOT = "qd_4242.slt";
const DWORD SECTIONS_GONE_WAIT_MS = 15000;

// Holds the last failure's text only; the next failure overwrites it.
std::string g_error;

// Returns -1 so that a caller can pass the failure on in one return statement. errno is set last,
// after the string assignment, which could itself disturb it.
int fail(int code, const std::string &message)
{
    g_error = message;
    errno = code;
    return -1;
}

// For failures of the plant_ calls: keeps the errno they left, with EIO standing in for zero, so a
// failure does not come with errno 0.
int plant_failed(const std::string &what)
{
    return fail(errno ? errno : EIO, what + ": " + plant_error());
}

// For failures of Windows calls: the Windows error number goes into the text only, and errno is
// EIO whatever the cause.
int system_failed(const std::string &what)
{
    return fail(EIO, what + " failed with error " + std::to_string(GetLastError()));
}

// Everything but the kind is zero. The records are later written to file byte for byte, so a field
// that no helper sets reaches the driver as zero.
ChannelConfig blank(int kind)
{
    ChannelConfig c;
    memset(&c, 0, sizeof c);
    c.Type = (uint8_t)kind;
    return c;
}

// The common base of every channel in use. NULL units leave the field zeroed, which is what the
// digital channels pass.
ChannelConfig named(int kind, uint32_t flags, const char *tag, const char *description, const char *units)
{
    ChannelConfig c = blank(kind);
    c.ChannelFlags = flags;
    chan_tag_set(&c, tag);
    chan_description_set(&c, description);
    if (units)
        chan_units_set(&c, units);
    return c;
}

// For this output type, output_number carries the loop and loop_parameter says what of that loop
// is written; two loops can therefore share a parameter and still be distinct channels.
ChannelConfig loop_parameter(int loop, int parameter, const char *tag, const char *description, const char *units)
{
    ChannelConfig c = named(DEMO_AO, AF::Enable, tag, description, units);
    AnalogOutputHardware hw = {};
    hw.output_type = AO_LOOP_PARAMETER;
    hw.loop_parameter = (uint8_t)parameter;
    hw.output_number = (uint8_t)loop;
    hw_ao_write(&c, &hw);
    return c;
}

// Here output_number is the output itself, unlike in loop_parameter, and both ends of the range
// have to be given.
ChannelConfig analog_output(int output, const char *tag)
{
    std::string description = "Analog output " + std::to_string(output);
    ChannelConfig c = named(DEMO_AO, AF::Enable, tag, description.c_str(), "%");
    AnalogOutputHardware hw = {};
    hw.output_type = AO_ANALOG_OUTPUT;
    hw.output_100 = 100.0f;
    hw.output_minus_100 = -100.0f;
    hw.output_number = (uint8_t)output;
    hw_ao_write(&c, &hw);
    return c;
}

ChannelConfig digital(int kind, const char *tag, const char *description, const char *high, const char *low)
{
    ChannelConfig c = named(kind, DF::Enable, tag, description, NULL);
    // snprintf cuts a text that is too long to the field's size and still terminates it.
    snprintf(c.digital.HighStateText, sizeof c.digital.HighStateText, "%s", high);
    snprintf(c.digital.LowStateText, sizeof c.digital.LowStateText, "%s", low);
    return c;
}

ChannelConfig digital_input(int number)
{
    std::string tag = "DI" + std::to_string(number), description = "Digital input " + std::to_string(number);
    ChannelConfig c = digital(DEMO_DI, tag.c_str(), description.c_str(), "high", "low");
    DigitalInputHardware hw = {};
    hw.input_number = (uint8_t)number;
    hw_di_write(&c, &hw);
    return c;
}

// Relays and digital outputs share one kind and one group; only output_type tells them apart.
// Number 1 can thus occur twice, as DO1 and as RL1.
ChannelConfig digital_output(int type, int number)
{
    bool relay = type == DO_RELAY;
    std::string n = std::to_string(number);
    std::string tag = (relay ? "RL" : "DO") + n, description = (relay ? "Relay " : "Digital output ") + n;
    ChannelConfig c = digital(DEMO_DO, tag.c_str(), description.c_str(), relay ? "closed" : "on",
                              relay ? "open" : "off");
    DigitalOutputHardware hw = {};
    hw.output_type = (uint8_t)type;
    hw.output = (uint8_t)number;
    hw_do_write(&c, &hw);
    return c;
}

/* The inputs a model's view shows; the last one is read as its sensor's unit. */
std::vector<std::string> model_inputs(int model, const char **sensor_units)
{
    // The order matters to demo_device: the first two inputs get the warning and alarm limits, and
    // the last one is read a second time in the sensor's unit. Each list therefore needs at least
    // two names.
    switch (model) {
    case MODEL_218: *sensor_units = "V"; return {"1", "2", "3", "4", "5", "6", "7"};
    case MODEL_340: *sensor_units = "Ohm"; return {"A", "B", "C1", "D1"};
    case MODEL_350: *sensor_units = "Ohm"; return {"A", "B", "C", "D"};
    case MODEL_370: *sensor_units = "Ohm"; return {"1", "2", "3"};
    default: *sensor_units = "V"; return {"A", "B"};
    }
}

void fill(std::vector<ChannelConfig> &group, int kind)
{
    // An empty group stays empty: it then gets no prefix, no section group and no channel file.
    if (group.empty())
        return;
    // Padding goes at the end, so the channels already added keep their indices.
    while ((int)group.size() < DEMO_GROUP_CHANNELS)
        group.push_back(blank(kind));
}

// Kind -1 asks for the statistics group. Device 3, kind 1: 'A' + 2 and 'A' + 1 give "CB". The
// first letter repeats after 26 devices, so prefixes are distinct for numbers 1 to 26.
std::string device_prefix(uint16_t number, int kind)
{
    /* Device 1 uses AA AB AC AD, device 2 BA BB ..., statistics AS, BS, ... */
    char p[3] = {(char)('A' + (number - 1) % 26), (char)(kind < 0 ? 'S' : 'A' + kind), 0};
    return p;
}

// Copies the object as it lies in memory, so the layout of the structure is the layout of the
// file.
std::vector<uint8_t> bytes_of(const void *p, size_t n)
{
    const uint8_t *b = (const uint8_t *)p;
    return std::vector<uint8_t>(b, b + n);
}

int make_directories(const std::string &path)
{
    // Expects a full path with a drive and backslashes; starting at 3 steps over "C:\". For
    // "C:\demo\x" the loop stops at index 7 and creates "C:\demo", then at the end of the string
    // and creates the whole path.
    for (size_t i = 3; i <= path.size(); i++) {
        if (i < path.size() && path[i] != '\\')
            continue;
        std::string dir = path.substr(0, i);
        // A directory that exists already is fine, since the upper levels usually do.
        if (!CreateDirectoryA(dir.c_str(), NULL) && GetLastError() != ERROR_ALREADY_EXISTS)
            return system_failed("CreateDirectory " + dir);
    }
    return 0;
}

int write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return system_failed("CreateFile " + path);
    DWORD written = 0;
    // An empty file needs no write: written stays 0 and matches the size in the check below.
    BOOL ok = bytes.empty() || WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, NULL);
    // A short write counts as a failure too. The error is recorded before CloseHandle, which could
    // change the last error.
    int rc = ok && written == bytes.size() ? 0 : system_failed("WriteFile " + path);
    CloseHandle(file);
    return rc;
}

/* "config": AutoEnable 1, then the device configuration. */
int write_config(const DemoInstallation &inst, const DemoDevice &d, const std::string &dir)
{
    DeviceConfig config;
    memset(&config, 0, sizeof config);
    // A device rate of 0 means the installation's rate. demo_lay_out applies the same rule to the
    // device's plant entry, and the two must agree.
    config.scan_rate = d.scan_rate ? d.scan_rate : inst.scan_rate;
    ConnectionSettings &c = config.connection;
    c.model = (int16_t)d.model;
    if (d.transport == DEMO_TCP) {
        c.communication = COMM_ETHERNET;
        snprintf(c.ethernet_address, sizeof c.ethernet_address, "%s", d.address.c_str());
    } else {
        c.communication = COMM_RS232;
        // A port name that fills the field has no terminator; a shorter one is padded by the zeros
        // of the memset above.
        memcpy(c.com_port, d.address.data(), d.address.size() < COM_PORT_SIZE ? d.address.size() : COM_PORT_SIZE);
        c.baud_rate = DEFAULT_BAUD_RATE;
        c.parity = DEFAULT_PARITY;
    }
    c.gpib_address = DEFAULT_GPIB_ADDRESS;
    c.excitation_frequency = DEFAULT_EXCITATION_FREQUENCY;
    std::vector<uint8_t> file(1, 1);
    std::vector<uint8_t> body = bytes_of(&config, sizeof config);
    file.insert(file.end(), body.begin(), body.end());
    return write_file(dir + "\\config", file);
}

/* A channel file: the 8-byte save stamp readers skip, then every record. */
int write_channels(const std::string &dir, int kind, const std::vector<ChannelConfig> &records)
{
    std::vector<uint8_t> file(8, 0);
    for (const ChannelConfig &c : records) {
        std::vector<uint8_t> r = bytes_of(&c, sizeof c);
        file.insert(file.end(), r.begin(), r.end());
    }
    return write_file(dir + "\\" + CHANNEL_FILES[kind], file);
}

int create_group(const std::string &prefix, int kind, int count)
{
    // The group borrows the prefix's characters, which live until this call is over.
    PlantGroup g = {prefix.c_str(), kind, count, 0, 2};
    return plant_create_group(&g, PLANT_LAYOUT_NT) == 0 ? 0 : plant_failed("group " + prefix);
}

} // namespace

ChannelConfig demo_unused(int kind)
{
    return blank(kind);
}

/* Every reading is watched for a significant change and raises an error alarm
 * when the instrument cannot give it. */
ChannelConfig demo_input(const std::string &name, int reading, const char *units)
{
    // The prefix keeps the two readings of one input apart: input D of a MODEL_350 appears as T-D
    // and as S-D.
    std::string tag = (reading == AI_READING_SENSOR ? "S-" : "T-") + name;
    std::string description = "Input " + name + (reading == AI_READING_SENSOR ? " sensor" : "");
    ChannelConfig c = named(DEMO_AI, AF::Enable | AF::SigChangeEnable | AF::ErrorAlarmEnable, tag.c_str(),
                            description.c_str(), units);
    c.analog.Gain = 1.0f;
    c.analog.SigChangeValue = 0.001f;
    c.analog.ErrorAlarmPriority = 9;
    AnalogInputHardware hw = {};
    hw.setup = hw_field_set(0, AI_READING, (unsigned)reading);
    // Copied without a terminator when the name fills the field; the zeroed structure pads shorter
    // names.
    memcpy(hw.input, name.data(), name.size() < HW_INPUT_SIZE ? name.size() : HW_INPUT_SIZE);
    hw_ai_write(&c, &hw);
    return c;
}

// The pointer is into the shared message, so copy the text if it must outlive the next failure.
const char *demo_install_error(void)
{
    return g_error.c_str();
}

// Only builds the description in memory; demo_lay_out turns it into sections and files. A
// MODEL_350, for example, ends up with analogue inputs, analogue outputs and relays, but no
// digital inputs.
DemoDevice demo_device(uint16_t number, int model, DemoTransport transport, const std::string &address,
                       const std::string &sim_port)
{
    DemoDevice d;
    d.number = number;
    d.model = model;
    d.transport = transport;
    d.address = address;
    d.sim_port = sim_port;
    d.print_name = "CRYVA " + std::to_string(number);

    const char *sensor_units = "";
    std::vector<std::string> inputs = model_inputs(model, &sensor_units);
    std::vector<ChannelConfig> &ai = d.channels[DEMO_AI];
    for (const std::string &name : inputs)
        ai.push_back(demo_input(name, AI_READING_KELVIN, "K"));
    ai.push_back(demo_input(inputs.back(), AI_READING_SENSOR, sensor_units));
    /* Limits inside the simulator's ripple of its first two inputs (10 K and 11 K,
     * 0.2 % over 20 s), so the view shows warnings and alarms come and go. */
    ai[0].ChannelFlags |= AF::HighWarningEnable;
    // 0.2 % of 10 K is 0.02 K, so a limit 0.01 K above the mean is crossed half-way up the swing.
    ai[0].analog.HighWarningLimit = 10.01f;
    ai[1].ChannelFlags |= AF::HighAlarmEnable;
    // 0.2 % of 11 K is 0.022 K: the peak of 11.022 K passes this limit and the reading then falls
    // back below it.
    ai[1].analog.HighAlarmLimit = 11.015f;
    ai[1].analog.HighAlarmPriority = 5;
    snprintf(ai[1].analog.HighAlarmText, sizeof ai[1].analog.HighAlarmText, "Stage too warm");

    std::vector<ChannelConfig> &ao = d.channels[DEMO_AO];
    std::vector<ChannelConfig> &dout = d.channels[DEMO_DO];
    if (model == MODEL_340 || model == MODEL_350) {
        ao.push_back(loop_parameter(1, LP_SETPOINT, "SP1", "Loop 1 setpoint", "K"));
        ao.push_back(loop_parameter(1, LP_MANUAL_OUTPUT, "MO1", "Loop 1 manual out", "%"));
        ao.push_back(loop_parameter(1, LP_HEATER_RANGE, "HR1", "Loop 1 heater range", ""));
        ao.push_back(loop_parameter(2, LP_SETPOINT, "SP2", "Loop 2 setpoint", "K"));
        ao.push_back(loop_parameter(2, LP_P, "P2", "Loop 2 gain P", ""));
        // The simulator's starting values for the loops above. The two models differ in the range
        // command: the MODEL_340 form has no loop number, the other names loop 1 first.
        d.sim_setup = {"set SETP 1,4.2", "set SETP 2,10.5", "set MOUT 1,12.5",
                       model == MODEL_340 ? "set RANGE 3" : "set RANGE 1,3"};
    } else if (model == MODEL_370) {
        ao.push_back(loop_parameter(1, LP_SETPOINT, "SP1", "Loop 1 setpoint", "K"));
        ao.push_back(loop_parameter(1, LP_HEATER_RANGE, "HR1", "Loop 1 heater range", ""));
        d.sim_setup = {"set SETP 0.05"};
    }
    if (model == MODEL_340) {
        ao.push_back(analog_output(1, "AO1"));
        ao.push_back(analog_output(2, "AO2"));
        d.channels[DEMO_DI].push_back(digital_input(1));
        d.channels[DEMO_DI].push_back(digital_input(2));
        dout.push_back(digital_output(DO_DIGITAL_OUTPUT, 1));
    }
    // Models outside this list get no outputs at all, only the analogue inputs.
    if (model == MODEL_218 || model == MODEL_340 || model == MODEL_350 || model == MODEL_370) {
        dout.push_back(digital_output(DO_RELAY, 1));
        dout.push_back(digital_output(DO_RELAY, 2));
    }
    // Padding comes after all the additions above. A prefix is given only to a kind that has
    // channels, and demo_lay_out reads an empty prefix as "create no group".
    for (int k = 0; k < DEMO_KINDS; k++) {
        fill(d.channels[k], k);
        if (!d.channels[k].empty())
            d.prefixes[k] = device_prefix(number, k);
    }
    d.comm_prefix = device_prefix(number, -1);
    return d;
}

std::string demo_units(const ChannelConfig &record)
{
    return chan_units_get(&record);
}

// Creates the sections first, then the mailslots, the environment and the files. On failure it
// returns -1 and leaves what exists so far; demo_remove takes that down.
int demo_lay_out(const DemoInstallation &inst)
{
    std::vector<PlantDevice> devices;
    std::vector<std::string> directories;
    // All names are collected before the next loop takes c_str() pointers into them: a vector that
    // grew later would move its strings and leave those pointers dangling.
    for (const DemoDevice &d : inst.devices)
        directories.push_back(std::string(TYPE_NAME) + "_" + std::to_string(d.number));
    for (size_t i = 0; i < inst.devices.size(); i++) {
        const DemoDevice &d = inst.devices[i];
        PlantDevice p = {};
        p.type_name = TYPE_NAME;
        p.print_name = d.print_name.c_str();
        p.number = d.number;
        p.directory = directories[i].c_str();
        for (int k = 0; k < DEMO_KINDS; k++)
            p.prefixes[k] = d.prefixes[k].c_str();
        p.prefixes[4] = "";
        p.comm_prefix = d.comm_prefix.c_str();
        p.scan_rate = d.scan_rate ? d.scan_rate : inst.scan_rate;
        devices.push_back(p);
    }
    /* The sections of an installation that has just ended (a run before this one,
     * its drivers still exiting) go with their last holder: wait for them a while. */
    DWORD start = GetTickCount();
    while (plant_create_devices(devices.data(), (int)devices.size(), 1, PLANT_LAYOUT_NT) != 0) {
        // Only EEXIST is worth waiting for; other errors end the loop at once. The unsigned
        // subtraction stays right when the tick count wraps.
        if (errno != EEXIST || GetTickCount() - start > SECTIONS_GONE_WAIT_MS)
            return plant_failed("qd_device");
        Sleep(100);
    }

    PlantDatproc datprocs[3] = {};
    datprocs[0].name = "ALARM";
    datprocs[1].name = "DERIVED";
    datprocs[2].name = "SYSER";
    datprocs[2].prefix = "SY";
    for (PlantDatproc &p : datprocs) {
        p.print_name = p.name;
        // Only SYSER has a group of its own; the others get an empty string in place of the null
        // pointer.
        if (!p.prefix)
            p.prefix = "";
        p.running = 1;
    }
    if (plant_create_datprocs(datprocs, 3, PLANT_LAYOUT_NT) != 0)
        return plant_failed("qd_datproc");
    PlantLogger logger = {"LOG", "log1", 1, (int32_t)LOGGER_PID};
    if (plant_create_loggers(&logger, 1, PLANT_LAYOUT_NT) != 0)
        return plant_failed("qd_logger");
    if (plant_create_errors(ERROR_ENTRIES, 0, PLANT_LAYOUT_NT) != 0)
        return plant_failed("qd_errors");

    /* The error pseudo-device: one channel per driver, found by its description. */
    if (create_group("SY", DEMO_DO, SYSER_CHANNELS) != 0)
        return -1;
    // Devices beyond the eighth get no error channel. Record i starts i record sizes into the
    // section's data.
    for (size_t i = 0; i < inst.devices.size() && i < (size_t)SYSER_CHANNELS; i++) {
        // The description must equal the device's print name, as that is what the channel is found
        // by; the tag stays empty.
        ChannelConfig own = named(DEMO_DO, DF::Enable, "", inst.devices[i].print_name.c_str(), NULL);
        if (plant_section_write("qd_SY_conf", PLANT_OFF_DATA + (int)(sizeof own * i), &own, sizeof own) != 0)
            return plant_failed("qd_SY_conf");
    }

    for (const DemoDevice &d : inst.devices) {
        for (int k = 0; k < DEMO_KINDS; k++)
            if (!d.prefixes[k].empty() && create_group(d.prefixes[k], k, (int)d.channels[k].size()) != 0)
                return -1;
        /* One port of ten counters; the statistics publish analogue values. */
        if (!d.comm_prefix.empty() && create_group(d.comm_prefix, DEMO_AO, 10) != 0)
            return -1;
    }
    for (const char *slot : {"xalarms", "derived", LOGGER_SLOT})
        if (plant_serve_mailslot(slot) != 0)
            return plant_failed(slot);

    // The drivers inherit these variables, because CreateProcess is given no environment of its
    // own. They must therefore be set before demo_start_drivers.
    if (!SetEnvironmentVariableA("VNT_CURRENT_CONFIG", inst.config_dir.c_str()) ||
        !SetEnvironmentVariableA("VNT_SAVED_VALUES", inst.saved_dir.c_str()))
        return system_failed("SetEnvironmentVariable");
    // Must come before the directories are made, or it would delete whatever of the new layout
    // lies under the root.
    plant_remove_tree(inst.root); /* what an interrupted run left */
    if (make_directories(inst.saved_dir) != 0)
        return -1;
    for (size_t i = 0; i < inst.devices.size(); i++) {
        const DemoDevice &d = inst.devices[i];
        std::string dir = inst.config_dir + "\\" + directories[i];
        if (make_directories(dir) != 0 || write_config(inst, d, dir) != 0)
            return -1;
        for (int k = 0; k < DEMO_KINDS; k++)
            if (!d.channels[k].empty() && write_channels(dir, k, d.channels[k]) != 0)
                return -1;
    }
    return 0;
}

// Needs demo_lay_out first: the root is the drivers' working directory. If one start fails, the
// drivers already started keep running with their handles in inst, and demo_stop_drivers ends
// them.
int demo_start_drivers(DemoInstallation &inst, const std::string &driver_exe)
{
    for (DemoDevice &d : inst.devices) {
        /* The server's command line: the program, then the device number alone. */
        std::string line = "\"" + driver_exe + "\" " + std::to_string(d.number);
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        if (!CreateProcessA(driver_exe.c_str(), &line[0], NULL, NULL, FALSE, 0, NULL, inst.root.c_str(), &si, &pi))
            return system_failed("starting " + driver_exe);
        // The process handle is kept, for the wait and the exit code; while it is open, Windows
        // does not reuse the process id that the stop code is sent to.
        CloseHandle(pi.hThread);
        d.process = pi.hProcess;
        d.pid = pi.dwProcessId;
    }
    return 0;
}

int demo_schedule(void)
{
    return plant_sched_start(PLANT_SCHED_ALL) == 0 ? 0 : plant_failed("scheduling the scans");
}

// Returns one exit code per device, in the order of inst.devices. STILL_ACTIVE stands for a driver
// that was not started or whose code could not be read; 9 is the code of one that had to be
// terminated.
std::vector<DWORD> demo_stop_drivers(DemoInstallation &inst, DWORD wait_ms)
{
    /* No scan code may follow the stop code. */
    plant_sched_stop(PLANT_SCHED_ALL);
    std::vector<DWORD> codes;
    for (DemoDevice &d : inst.devices)
        if (d.process != INVALID_HANDLE_VALUE)
            plant_send_code(d.pid, 31);
    /* One deadline for all: they stop side by side. */
    DWORD start = GetTickCount();
    for (DemoDevice &d : inst.devices) {
        DWORD code = STILL_ACTIVE;
        if (d.process != INVALID_HANDLE_VALUE) {
            DWORD spent = GetTickCount() - start;
            // With wait_ms 5000 and 2000 ms spent on earlier drivers, this one gets 3000. Once the
            // deadline has passed the wait is 0, which still notices a driver that has already
            // ended.
            if (WaitForSingleObject(d.process, spent < wait_ms ? wait_ms - spent : 0) != WAIT_OBJECT_0) {
                TerminateProcess(d.process, 9);
                // TerminateProcess returns before the process is gone; without this wait the exit
                // code could still read STILL_ACTIVE.
                WaitForSingleObject(d.process, wait_ms);
            }
            if (!GetExitCodeProcess(d.process, &code))
                code = STILL_ACTIVE;
            CloseHandle(d.process);
            // Marks the driver as stopped, so a second call neither signals it nor closes the
            // handle again.
            d.process = INVALID_HANDLE_VALUE;
        }
        codes.push_back(code);
    }
    return codes;
}

// Call it once the drivers have ended: Windows will not remove a directory that is still some
// process's working directory.
void demo_remove(const DemoInstallation &inst)
{
    plant_stop_all_mailslots();
    plant_sched_reset();
    plant_release_sections();
    plant_remove_tree(inst.root);
}

std::vector<DWORD> demo_end(DemoInstallation &inst, std::vector<DemoSim> &sims, DWORD wait_ms)
{
    // The drivers stop while their simulators still answer; the sections and files go last, when
    // neither needs them.
    std::vector<DWORD> codes = demo_stop_drivers(inst, wait_ms);
    for (DemoSim &s : sims)
        demo_sim_stop(s);
    demo_remove(inst);
    return codes;
}

std::string demo_beside_me(const char *file)
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, path, sizeof path);
    // A path that was cut fills the whole buffer, so n equals its size and is rejected like a
    // failure. The fallback then yields the current directory: ".\" plus the file name.
    std::string dir = n && n < sizeof path ? std::string(path, n) : std::string(".\\x");
    // Keeps everything up to the last separator: "C:\bin\demo.exe" gives "C:\bin\" plus the file
    // name.
    return dir.substr(0, dir.find_last_of("\\/") + 1) + file;
}
