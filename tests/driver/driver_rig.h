/* DriverRig: one device of a plant, laid out as the server lays it out before it
 * starts a driver, and the real cryva_sc.exe started for it by the plant.
 *
 * The rig creates the directory sections ("qd_device" with one device "cryva" number
 * 1, the processors ALARM, DERIVED and SYSER, one logger, "qd_errors"), the device's
 * channel groups, the alarm server's, derived-values process's and logger's
 * mailslots (recorded by the plant), and the device's configuration directory with
 * its "config", "saveconfig" and channel files. Everything the driver publishes is
 * read back by byte offsets through the plant.
 *
 * Used by the driver's end-to-end tests; one rig per test case. */
#ifndef CRYVA_DRIVER_RIG_H
#define CRYVA_DRIVER_RIG_H

#include <windows.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "VNT_CHANNEL.h"
#include "device_config.h"
#include "instsim_client.h"
#include "plant_client.h"

namespace rig {

/* Offsets of a DeviceRecord (from the record's start) and of "qd_device". */
constexpr int DEVICE_FIRST = 132, DEVICE_SIZE = 788;
constexpr int DEV_RUNNING = 58, DEV_CONFIG = 60, DEV_LAST_CYCLE = 764, DEV_NEXT_SCAN = 768, DEV_BUSY = 776,
              DEV_PID = 780, DEV_INITIALISED = 784;
/* A channel data section: header at 128 (error code at +6, scan duration at +8,
 * configuration stamp at +12), status words from 148, values after count words. */
constexpr int HDR = 128, HDR_ERROR = HDR + 6, HDR_SCAN_MS = HDR + 8, HDR_STAMP = HDR + 12, STATUS_FIRST = 148;
constexpr int STATE_RECORD_SIZE = 264;

/* The communication-statistics group's prefix. */
const char *const COMM_PREFIX = "CS";

/* The logger's made-up process id: its mailslot is recorded by the plant. */
constexpr DWORD LOGGER_PID = 4242;
const char *const LOGGER_SLOT = "qd_4242.slt";
const char *const DEVICE_PRINT_NAME = "CRYVA 1";

/* Channel kinds of the device's groups: prefixes "TA" ai, "TB" di, "TC" ao, "TD" do,
 * "TE" ci. */
extern const char *const PREFIXES[5];

struct GroupSpec {
    int kind;
    int count = 8;
    bool state_records = false;
    bool sections = true; /* false: the record names the prefix, nothing is made */
};

/* A simulated instrument that answers exactly (no ripple), listening on a
 * loopback address of its own: 127.A.B.C with A from 50 to 99 at random (every
 * engineer's run shares the loopback network; other tests take 127.0.0.x and
 * 127.100-249.x.x). */
struct Instrument {
    explicit Instrument(int model = 340);
    instsim::InstSim sim;
    std::string address;
};

/* A command of the simulator's log without its line end, as InstSim::ask takes it. */
std::string without_line_end(std::string command);

/* A channel record of the kind's layout, enabled, with the given flags. */
ChannelConfig channel(int kind, uint32_t flags, const std::string &tag = "");

class DriverRig {
public:
    /* address: the instrument's, written into the device configuration.
     * comm_channels: channels of the device's communication-statistics group
     * (prefix COMM_PREFIX, analogue layout); 0: the device has none. */
    DriverRig(const std::string &address, const std::vector<GroupSpec> &groups, uint32_t scan_rate = 1000,
              int comm_channels = 0);
    ~DriverRig();

    plant::PlantProcess plant;
    std::string root;       /* the test's directory: configuration root, saved values */
    std::string config_dir; /* VNT_CURRENT_CONFIG */
    std::string device_dir; /* config_dir\cryva_1 */
    std::string saved_dir;  /* VNT_SAVED_VALUES */
    DeviceConfig config{};  /* written by write_config() */

    /* ---- the configuration directory ---- */
    void write_config();                       /* "config": AutoEnable 1 + config */
    void write_saveconfig(bool save_outputs, bool by_tag, int32_t rate);
    /* The kind's channel file; channels beyond records get default records. */
    void write_channels(int kind, const std::vector<ChannelConfig> &records);
    void remove_file(const std::string &name); /* in the device directory */
    /* Writes the channel file of every group with default records (enabled, no
     * evaluation flags) where none was written yet. */
    void write_default_channels();

    /* ---- the driver ---- */
    /* cryva_sc.exe copied to root under file_name (the GPIB library's stand-in
     * beside it, as an installation has the real one on its path), started with
     * args. */
    DWORD start(const std::string &args = "1", const std::string &file_name = "cryva_sc.exe");
    /* The usual start: "config", the kind's channel file (and default files for the
     * other groups), the driver started and its device initialisation done. */
    bool serve(int kind, const std::vector<ChannelConfig> &records);
    DWORD pid() const { return pid_; }
    DWORD wait_exit(DWORD timeout_ms = 20000);
    void send(uint32_t code);
    /* The stop code, and the exit code it brings. */
    DWORD stop();
    /* The driver's processor time, user and system, in ms as Linux accounts it
     * (/proc through Wine's drive Z:, as the bench reads it: Wine's process times
     * of another process do not move); -1 when its process is not found. */
    int64_t cpu_ms();

    /* ---- the device record ---- */
    uint8_t record_u8(int offset);
    uint32_t record_u32(int offset);
    /* Waits until the driver has set its initialised flag and finished the device
     * initialisation (busy 0, next scan time set). */
    bool wait_ready(DWORD timeout_ms = 20000);

    /* ---- channel sections ---- */
    std::string data(int kind) const { return std::string("qd_") + PREFIXES[kind]; }
    int count(int kind) const;
    uint32_t status(int kind, int i);
    float value(int kind, int i);
    void set_status(int kind, int i, uint32_t word);
    void set_value(int kind, int i, float v);
    int16_t header_error(int kind);
    uint16_t state_code(int kind, int i);
    /* Marks the kind's scan duration with a sentinel, sends code (a scan request,
     * or an operation that ends with a scan) and waits until a scan has published
     * the kind and ended its batch (the duration written). */
    bool scan(int kind, uint32_t code = 300, DWORD timeout_ms = 10000);
    /* Sets the event rows' bit of channel i: row 0 (derived) or row 1 (the logger). */
    void follow(int kind, int row, int i);

    /* ---- what the other processes received ---- */
    std::vector<std::vector<uint8_t>> alarms();  /* "xalarms" records */
    std::vector<uint32_t> logger_codes();
    std::vector<std::vector<uint8_t>> derived();
    void clear_messages();
    std::string error_message(); /* the driver's entry of "qd_errors" */
    uint32_t syser_status();     /* the driver's channel on "SYSER" */

    /* ---- the communication-statistics group ---- */
    /* The published value and status word of channel i (row i % 10 of port i / 10). */
    float comm_value(int i);
    uint32_t comm_status(int i);
    /* The configuration record the driver filled for channel i. */
    ChannelConfig comm_record(int i);

    /* Polls until pred() holds; false after timeout_ms. */
    static bool until(const std::function<bool()> &pred, DWORD timeout_ms = 10000);

private:
    std::vector<GroupSpec> groups_;
    int comm_channels_ = 0;
    std::vector<bool> written_;
    DWORD pid_ = 0;
    bool stopped_ = false;
    std::string program_;   /* the driver's path, as its Linux command line shows it */
    std::string stat_path_; /* its /proc stat file, once found */
    int group_index(int kind) const;
};

/* An AlarmMessage as the alarm server receives it (296 bytes). */
struct AlarmRecord {
    std::string prefix;
    uint16_t channel;  /* index + 1, bit 15: no valid value */
    uint16_t delay;
    uint32_t flags;    /* kind in bits 0-2, analogue 3, high 4, drive common 5, priority 7-14 */
    uint32_t value_bits;
    int kind() const { return flags & 7; }
    int priority() const { return (flags >> 7) & 0xFF; }
    bool high() const { return (flags >> 4) & 1; }
    bool drive_common() const { return (flags >> 5) & 1; }
    float value() const;
};
AlarmRecord parse_alarm(const std::vector<uint8_t> &bytes);

} // namespace rig

#endif
