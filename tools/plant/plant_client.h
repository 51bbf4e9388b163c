/* PlantProcess: a test's handle on a running plant.exe, the stand-in for the
 * supervisory server. The plant runs as its own Wine process so that everything the
 * library under test does to the shared objects crosses a process boundary.
 *
 * The plant builds and reads every section by byte offsets of its own (plant.h),
 * never through the library's record types, so a layout mistake in the library
 * shows up as a failing test instead of being mirrored.
 *
 * Every method fails the running test (ADD_FAILURE) when the plant answers with an
 * error, and returns an empty/zero value then. */
#ifndef PLANT_CLIENT_H
#define PLANT_CLIENT_H

#include <windows.h>
#include <stdint.h>
#include <string>
#include <vector>

#include "line_client.h"

namespace plant {

/* Table layouts of a section. */
enum class Layout {
    Nt,      /* platform 2: 16-bit and 32-bit waiter and registration tables */
    NtOld,   /* platform 2, old: 16-bit tables only */
    Legacy   /* platform 1: 32-bit tables only, data length rounded to 4 */
};

struct DeviceEntry {
    std::string type_name;       /* up to 9 bytes, copied without NUL when 9 long */
    std::string print_name;      /* up to 25 */
    uint16_t number = 1;
    std::string directory;       /* up to 12 */
    std::string prefixes[5];     /* ai di ao do ci; "" = kind absent */
    std::string comm_prefix;     /* communication-statistics prefix; "" = none */
    uint32_t scan_rate = 1000;   /* DeviceConfig "ScanRate" at record offset 60 */
};

struct DatprocEntry {
    std::string name;            /* up to 9 */
    std::string print_name;
    std::string prefix;          /* "" = no group */
    int8_t kind = 0;
    uint8_t running = 1;
    uint8_t value_records = 0;
    int32_t pid = 0;
};

struct LoggerEntry {
    std::string type_name;
    std::string name;
    uint8_t active = 1;
    int32_t pid = 0;
};

struct ChannelGroupLayout {
    std::string prefix;          /* one or two letters */
    int kind = 0;                /* even: analog (8 bytes per channel), odd: digital (4) */
    int count = 8;
    bool state_records = false;  /* room for one 264-byte state record per channel */
    int event_rows = 2;          /* rows of count / 8 bytes in the _event section */
};

class PlantProcess {
public:
    PlantProcess();
    ~PlantProcess() = default;             /* asks the plant to quit and waits */
    PlantProcess(const PlantProcess &) = delete;
    PlantProcess &operator=(const PlantProcess &) = delete;

    bool running() const { return process_.running(); }
    DWORD pid() const { return process_.pid(); }

    /* One protocol line; the reply's payload after "OK". */
    std::string command(const std::string &line) { return process_.command(line); }
    /* The same without failing the test on an "ERR" reply: false then, with the
     * plant's message in reply (a lost plant still fails the test). */
    bool try_command(const std::string &line, std::string &reply) { return process_.try_command(line, reply); }

    /* Sections, addressed by byte offsets from the section start. */
    void create_section(const std::string &name, int32_t data_length, Layout layout);
    std::vector<uint8_t> read(const std::string &name, int offset, int length);
    void write(const std::string &name, int offset, const std::vector<uint8_t> &bytes);
    uint32_t read_u32(const std::string &name, int offset);
    uint16_t read_u16(const std::string &name, int offset);
    void write_u32(const std::string &name, int offset, uint32_t value);
    void write_u16(const std::string &name, int offset, uint16_t value);
    std::string hex_dump(const std::string &name);
    /* Offsets of slot k (1..10) / registration r (0..31) of the table in use, from
     * the section start, as the plant lays them out; -1 when the table has none. */
    int waiter_slot_offset(const std::string &name, int k, bool wide);
    int registration_offset(const std::string &name, int r, bool wide);

    /* Directory sections and channel groups (with their mutexes). */
    void create_devices(const std::vector<DeviceEntry> &devices, bool comm_prefixes, Layout layout = Layout::Nt);
    void create_datprocs(const std::vector<DatprocEntry> &datprocs, Layout layout = Layout::Nt);
    void create_loggers(const std::vector<LoggerEntry> &loggers, Layout layout = Layout::Nt);
    void create_errors(int entries, bool legacy, Layout layout = Layout::Nt);
    void create_channel_group(const ChannelGroupLayout &group, Layout layout = Layout::Nt);

    /* Section locks: the plant's own thread holds the mutex until unlock. */
    void lock(const std::string &name);
    void unlock(const std::string &name);
    /* The plant takes the lock and exits without releasing it (abandoned mutex). */
    void exit_holding_lock(const std::string &name);

    /* Stand-ins for the alarm server ("xalarms"), the derived-values process
     * ("derived") and loggers: a mailslot that records every message. */
    void serve_mailslot(const std::string &name);
    void stop_mailslot(const std::string &name);
    std::vector<std::vector<uint8_t>> messages(const std::string &name);
    void clear_messages(const std::string &name);
    /* What the recorder holds once everything the calling process wrote to the
     * mailslot before this call has arrived: a marker written from here goes in
     * last and is taken off again, so "nothing more came" is a fact, not a guess
     * about time. The record is emptied after. Fails the test when the marker does
     * not arrive within 10 s. */
    std::vector<std::vector<uint8_t>> settled_messages(const std::string &name);
    /* The same for a notification mailslot: each message as its 4-byte code (a
     * message of another length fails the test). */
    std::vector<uint32_t> settled_codes(const std::string &name);

    /* A raw 4-byte code into a process's notification mailslot. */
    void send_code(DWORD pid, uint32_t code);

    /* The server's side of a driver: its environment (inherited by what it starts;
     * "" removes a variable), files of a configuration directory (missing
     * directories are made), and programs started with a command line of
     * "PROGRAM" ARGS in directory cwd ("" for the plant's own). */
    void set_env(const std::string &name, const std::string &value);
    void write_file(const std::string &path, const std::vector<uint8_t> &bytes);
    DWORD start(const std::string &program, const std::string &args, const std::string &cwd = "");
    /* The program's exit code, or STILL_ACTIVE when it still runs after timeout_ms. */
    DWORD wait_exit(DWORD pid, DWORD timeout_ms);
    void kill(DWORD pid);

private:
    LineProcess process_;
};

/* Path of plant.exe: beside the running test executable. */
std::string plant_exe_path();

} // namespace plant

#endif
