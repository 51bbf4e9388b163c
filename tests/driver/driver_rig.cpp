/* DriverRig: the server's side of one device for the driver's end-to-end tests
 * (see driver_rig.h). */
#include "driver_rig.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "test_support.h"
#include "unix_proc.h"

namespace rig {

// Indexed by channel kind, in the order of the file names in write_channels: kind 0 (ai) is "TA",
// kind 2 (ao) is "TC".
const char *const PREFIXES[5] = {"TA", "TB", "TC", "TD", "TE"};

namespace {

constexpr int ERROR_ENTRIES = 8;
constexpr int SY_COUNT = 8;
constexpr int REC_FIRST = 128, REC_SIZE = 216;
/* A scan duration no scan writes: the scan writes the real one after its batch
 * has sent its messages and codes. */
constexpr uint32_t SCAN_SENTINEL = 0xFFFFE19Fu; /* -7777 */

// The name becomes a directory under the rig's root, so the slashes of parameterised test names
// are replaced; they would split the path. Outside a running test it is "driver".
std::string test_name()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "_" + info->name() : "driver";
    for (char &c : name)
        if (c == '/')
            c = '_';
    return name;
}

std::vector<uint8_t> bytes_of(const void *p, size_t n)
{
    const uint8_t *b = (const uint8_t *)p;
    return std::vector<uint8_t>(b, b + n);
}

// Reads a little-endian word: 9F E1 FF FF gives 0xFFFFE19F. A buffer that ends before at + 4 gives
// 0 instead of a read past its end.
uint32_t u32_at(const std::vector<uint8_t> &b, size_t at)
{
    return b.size() < at + 4 ? 0 : (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 |
                                       (uint32_t)b[at + 3] << 24;
}

} // namespace

Instrument::Instrument(int model) : sim(model)
{
    sim.live(false);
    DWORD r = GetTickCount() * 2654435761u ^ GetCurrentProcessId() * 40503u;
    for (int attempt = 0; attempt < 20; attempt++, r = r * 1103515245u + 12345u) {
        std::string candidate = "127." + std::to_string(50 + (r >> 8) % 50) + "." + std::to_string((r >> 16) % 250) +
                                "." + std::to_string(1 + (r >> 24) % 250);
        std::string reply;
        if (sim.try_command("tcp " + candidate + " " + std::to_string(instsim::TCP_PORT), reply)) {
            address = candidate;
            return;
        }
    }
    ADD_FAILURE() << "the simulator found no free loopback address";
}

std::string without_line_end(std::string command)
{
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
        command.pop_back();
    return command;
}

// Starts from an all-zero record, so fields the caller does not set are 0. Bit 0 of the flags is
// set whatever flags are passed.
ChannelConfig channel(int kind, uint32_t flags, const std::string &tag)
{
    ChannelConfig c;
    memset(&c, 0, sizeof c);
    c.Type = (uint8_t)kind;
    c.ChannelFlags = flags | 0x1u;
    chan_tag_set(&c, tag.c_str());
    return c;
}

float AlarmRecord::value() const
{
    float f;
    memcpy(&f, &value_bits, sizeof f);
    return f;
}

// The prefix is at 0, the channel at 2, the delay at 4, the flags at 8 and the value's bits at 12.
// The prefix fills its two bytes without needing a NUL, hence strnlen. The message must have at
// least 6 bytes; flags or value beyond its end read as 0.
AlarmRecord parse_alarm(const std::vector<uint8_t> &b)
{
    AlarmRecord r;
    r.prefix = std::string((const char *)b.data(), strnlen((const char *)b.data(), 2));
    r.channel = (uint16_t)(b[2] | b[3] << 8);
    r.delay = (uint16_t)(b[4] | b[5] << 8);
    r.flags = u32_at(b, 8);
    r.value_bits = u32_at(b, 12);
    return r;
}

// Lays out the sections, mailslots and environment that the driver is given, all before start()
// runs it. The device's files are not written here, so a test can still change config or leave a
// file out.
DriverRig::DriverRig(const std::string &address, const std::vector<GroupSpec> &groups, uint32_t scan_rate,
                     int comm_channels)
    : groups_(groups), comm_channels_(comm_channels)
{
    written_.assign(groups_.size(), false);
    root = "C:\\cryva_drv\\" + test_name();
    remove_tree(root);
    config_dir = root + "\\CURRENT_CONFIG";
    device_dir = config_dir + "\\cryva_1";
    saved_dir = root + "\\saved";

    plant::DeviceEntry device;
    device.type_name = "cryva";
    device.print_name = DEVICE_PRINT_NAME;
    device.number = 1;
    device.directory = "cryva_1";
    for (const GroupSpec &g : groups_)
        device.prefixes[g.kind] = PREFIXES[g.kind];
    device.scan_rate = scan_rate;
    if (comm_channels > 0)
        device.comm_prefix = COMM_PREFIX;
    plant.create_devices({device}, comm_channels > 0);

    plant::DatprocEntry alarm, derived, syser;
    alarm.name = "ALARM";
    derived.name = "DERIVED";
    syser.name = "SYSER";
    syser.prefix = "SY";
    plant.create_datprocs({alarm, derived, syser});
    plant::LoggerEntry logger;
    logger.type_name = "LOG";
    logger.name = "log1";
    logger.pid = (int32_t)LOGGER_PID;
    plant.create_loggers({logger});
    plant.create_errors(ERROR_ENTRIES, false);

    plant::ChannelGroupLayout sy;
    sy.prefix = "SY";
    sy.kind = 3;
    sy.count = SY_COUNT;
    plant.create_channel_group(sy);
    ChannelConfig own = channel(3, 0);
    chan_description_set(&own, DEVICE_PRINT_NAME);
    // The first SY channel carries the device's print name as its description; syser_status()
    // reads the status of this same channel.
    plant.write("qd_SY_conf", REC_FIRST, bytes_of(&own, sizeof own));

    // A group without sections keeps its prefix in the device entry but gets no shared memory,
    // which lets a test start the driver with that group absent.
    for (const GroupSpec &g : groups_) {
        if (!g.sections)
            continue;
        plant::ChannelGroupLayout layout;
        layout.prefix = PREFIXES[g.kind];
        layout.kind = g.kind;
        layout.count = g.count;
        layout.state_records = g.state_records;
        layout.event_rows = 2;
        plant.create_channel_group(layout);
    }
    if (comm_channels > 0) {
        plant::ChannelGroupLayout comm;
        comm.prefix = COMM_PREFIX;
        comm.kind = 2;
        comm.count = comm_channels;
        plant.create_channel_group(comm);
    }
    plant.serve_mailslot("xalarms");
    plant.serve_mailslot("derived");
    plant.serve_mailslot(LOGGER_SLOT);

    plant.set_env("VNT_CURRENT_CONFIG", config_dir);
    plant.set_env("VNT_SAVED_VALUES", saved_dir);
    plant.write_file(saved_dir + "\\keep", {});

    config.scan_rate = scan_rate;
    config.connection.model = MODEL_340;
    config.connection.communication = COMM_ETHERNET;
    strncpy(config.connection.ethernet_address, address.c_str(), ETHERNET_ADDRESS_SIZE - 1);
}

DriverRig::~DriverRig()
{
    // A zero timeout only polls. A driver still running is asked to end with code 31 and is killed
    // if it has not gone after 10 seconds, so it does not outlive its test.
    if (pid_ && !stopped_ && wait_exit(0) == STILL_ACTIVE) {
        send(31);
        if (plant.wait_exit(pid_, 10000) == STILL_ACTIVE)
            plant.kill(pid_);
    }
}

// Gives -1 for a kind the rig was not built with; count() turns that into 0 channels.
int DriverRig::group_index(int kind) const
{
    for (size_t i = 0; i < groups_.size(); i++)
        if (groups_[i].kind == kind)
            return (int)i;
    return -1;
}

int DriverRig::count(int kind) const
{
    int g = group_index(kind);
    return g < 0 ? 0 : groups_[g].count;
}

void DriverRig::write_config()
{
    // The file is one leading byte of 1 followed by the raw bytes of config.
    std::vector<uint8_t> file(1, 1);
    std::vector<uint8_t> body = bytes_of(&config, sizeof config);
    file.insert(file.end(), body.begin(), body.end());
    plant.write_file(device_dir + "\\config", file);
}

void DriverRig::write_saveconfig(bool save_outputs, bool by_tag, int32_t rate)
{
    // Two flag bytes, then the rate in 4 bytes: saving outputs, not by tag, at rate 5 gives 01 00
    // 05 00 00 00.
    std::vector<uint8_t> file = {(uint8_t)save_outputs, (uint8_t)by_tag};
    std::vector<uint8_t> r = bytes_of(&rate, sizeof rate);
    file.insert(file.end(), r.begin(), r.end());
    plant.write_file(device_dir + "\\saveconfig", file);
}

void DriverRig::write_channels(int kind, const std::vector<ChannelConfig> &records)
{
    static const char *const names[5] = {"ai", "di", "ao", "do", "ci"};
    std::vector<uint8_t> file(8, 0); /* the save stamp, which readers skip */
    /* The file holds a record for every channel of the group. */
    std::vector<ChannelConfig> all = records;
    // Only pads, never cuts: 2 records for a group of 8 get 6 plain ones added, while a longer
    // list is written whole.
    if ((int)all.size() < count(kind))
        all.resize((size_t)count(kind), channel(kind, 0));
    for (const ChannelConfig &c : all) {
        std::vector<uint8_t> r = bytes_of(&c, sizeof c);
        file.insert(file.end(), r.begin(), r.end());
    }
    plant.write_file(device_dir + "\\" + names[kind], file);
    int g = group_index(kind);
    // Marks the group so that write_default_channels() does not overwrite these records.
    if (g >= 0)
        written_[g] = true;
}

void DriverRig::write_default_channels()
{
    // Fills in just the groups that have sections and that no test has written, so it must come
    // after the test's own write_channels() calls.
    for (size_t g = 0; g < groups_.size(); g++)
        if (!written_[g] && groups_[g].sections)
            write_channels(groups_[g].kind,
                           std::vector<ChannelConfig>((size_t)groups_[g].count, channel(groups_[g].kind, 0)));
}

void DriverRig::remove_file(const std::string &name)
{
    DeleteFileA((device_dir + "\\" + name).c_str());
}

DWORD DriverRig::start(const std::string &args, const std::string &file_name)
{
    std::string program = root + "\\" + file_name;
    if (!CopyFileA(test_bin_path("cryva_sc.exe").c_str(), program.c_str(), FALSE))
        ADD_FAILURE() << "copying cryva_sc.exe to " << program << ": error " << GetLastError();
    std::string gpib = root + "\\GPIB-32.DLL";
    if (!CopyFileA(test_bin_path("GPIB-32.DLL").c_str(), gpib.c_str(), FALSE))
        ADD_FAILURE() << "copying GPIB-32.DLL to " << gpib << ": error " << GetLastError();
    pid_ = plant.start(program, args, root);
    stopped_ = false;
    program_ = program;
    stat_path_.clear();
    return pid_;
}

int64_t DriverRig::cpu_ms()
{
    /* The Linux process of this prefix (other work trees run the same test names in
     * prefixes of their own) whose command line holds the driver's path. */
    const char *prefix = getenv("WINEPREFIX");
    if (stat_path_.empty() && prefix && !program_.empty()) {
        std::string own = std::string(1, '\0') + "WINEPREFIX=" + prefix + '\0';
        stat_path_ = unix_proc_find([&](const std::string &cmdline, const std::string &environment) {
            return cmdline.find(program_) != std::string::npos && (environment + '\0').find(own) != std::string::npos;
        });
    }
    return unix_proc_cpu_ms(stat_path_);
}

bool DriverRig::serve(int kind, const std::vector<ChannelConfig> &records)
{
    // Every file must be on disk before the driver starts.
    write_config();
    write_channels(kind, records);
    write_default_channels();
    start();
    return wait_ready();
}

DWORD DriverRig::wait_exit(DWORD timeout_ms)
{
    DWORD code = plant.wait_exit(pid_, timeout_ms);
    // STILL_ACTIVE means the timeout passed. Any other code is the exit code, and noting it keeps
    // the destructor from sending to a process that is gone.
    if (code != STILL_ACTIVE)
        stopped_ = true;
    return code;
}

void DriverRig::send(uint32_t code)
{
    plant.send_code(pid_, code);
}

DWORD DriverRig::stop()
{
    // Asks and waits, but does not kill; a driver that ignores the request is left to the
    // destructor.
    send(31);
    return wait_exit();
}

uint8_t DriverRig::record_u8(int offset)
{
    return plant.read("qd_device", DEVICE_FIRST + offset, 1)[0];
}

uint32_t DriverRig::record_u32(int offset)
{
    return plant.read_u32("qd_device", DEVICE_FIRST + offset);
}

bool DriverRig::wait_ready(DWORD timeout_ms)
{
    // All three must hold in one pass: initialised, not busy and a next scan time entered. The
    // first alone could be seen while the driver is still at work.
    return until(
        [&] {
            return record_u8(DEV_INITIALISED) == 1 && record_u8(DEV_BUSY) == 0 && record_u32(DEV_NEXT_SCAN) != 0;
        },
        timeout_ms);
}

uint32_t DriverRig::status(int kind, int i)
{
    return plant.read_u32(data(kind), STATUS_FIRST + 4 * i);
}

float DriverRig::value(int kind, int i)
{
    // Values follow the block of 4-byte status words: channel 3 of 8 is at STATUS_FIRST + 32 + 12.
    // The bits are copied, not converted, to get the float.
    uint32_t bits = plant.read_u32(data(kind), STATUS_FIRST + 4 * count(kind) + 4 * i);
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

void DriverRig::set_status(int kind, int i, uint32_t word)
{
    plant.write_u32(data(kind), STATUS_FIRST + 4 * i, word);
}

void DriverRig::set_value(int kind, int i, float v)
{
    uint32_t bits;
    memcpy(&bits, &v, sizeof bits);
    plant.write_u32(data(kind), STATUS_FIRST + 4 * count(kind) + 4 * i, bits);
}

int16_t DriverRig::header_error(int kind)
{
    // The section stores 16 bits; the cast brings back the sign, so 0xFFFF reads as -1.
    return (int16_t)plant.read_u16(data(kind), HDR_ERROR);
}

uint16_t DriverRig::state_code(int kind, int i)
{
    // The state records come after the per-channel data. For the odd kinds (di, do) that is 4
    // bytes a channel, for the others 8, a status word and a float. With 8 channels they start at
    // +32 or +64.
    int per_channel = (kind & 1) ? 4 : 8;
    return plant.read_u16(data(kind), STATUS_FIRST + per_channel * count(kind) + STATE_RECORD_SIZE * i);
}

bool DriverRig::scan(int kind, uint32_t code, DWORD timeout_ms)
{
    // The sentinel has to be in place before the code is sent; written later, it could overwrite
    // the duration of a scan that had already ended, and the wait would run to its timeout.
    plant.write_u32(data(kind), HDR_SCAN_MS, SCAN_SENTINEL);
    send(code);
    return until([&] { return plant.read_u32(data(kind), HDR_SCAN_MS) != SCAN_SENTINEL; }, timeout_ms);
}

void DriverRig::follow(int kind, int row, int i)
{
    std::string event = data(kind) + "_event";
    // Each row is a bit map with the highest bit first, and the channel count must be a multiple
    // of 8. With 16 channels, row 1 and channel 10 give byte 128 + 2 + 1 = 131 and bit 0x80 >> 2 =
    // 0x20. The byte is read first so that channels already followed stay so.
    int row_bytes = count(kind) / 8;
    int at = 128 + row * row_bytes + i / 8;
    uint8_t byte = plant.read(event, at, 1)[0];
    plant.write(event, at, {(uint8_t)(byte | (0x80 >> (i & 7)))});
}

std::vector<std::vector<uint8_t>> DriverRig::alarms()
{
    return plant.messages("xalarms");
}

std::vector<uint32_t> DriverRig::logger_codes()
{
    std::vector<uint32_t> codes;
    // The code is the first 4 bytes of a message; a shorter message counts as 0.
    for (const std::vector<uint8_t> &m : plant.messages(LOGGER_SLOT))
        codes.push_back(u32_at(m, 0));
    return codes;
}

std::vector<std::vector<uint8_t>> DriverRig::derived()
{
    return plant.messages("derived");
}

void DriverRig::clear_messages()
{
    plant.clear_messages("xalarms");
    plant.clear_messages("derived");
    plant.clear_messages(LOGGER_SLOT);
}

std::string DriverRig::error_message()
{
    /* Current layout: N legacy entries of 57 bytes, then entries of 386 bytes with
     * the name at 1 and the message at 131. */
    for (int i = 0; i < ERROR_ENTRIES; i++) {
        // With 8 entries the first current entry starts at 132 + 456 = 588, its name at 589 and
        // its message at 719. The first entry with the device's print name is taken; "<no entry>"
        // tells a missing entry from an empty message.
        int entry = 132 + 57 * ERROR_ENTRIES + 386 * i;
        std::vector<uint8_t> name = plant.read("qd_errors", entry + 1, 130);
        if (std::string((const char *)name.data(), strnlen((const char *)name.data(), name.size())) !=
            DEVICE_PRINT_NAME)
            continue;
        std::vector<uint8_t> m = plant.read("qd_errors", entry + 131, 254);
        return std::string((const char *)m.data(), strnlen((const char *)m.data(), m.size()));
    }
    return "<no entry>";
}

float DriverRig::comm_value(int i)
{
    std::string section = std::string("qd_") + COMM_PREFIX;
    // The comm group is not in groups_, so count() does not know it and its own channel count
    // places the values behind the status words.
    uint32_t bits = plant.read_u32(section, STATUS_FIRST + 4 * comm_channels_ + 4 * i);
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

uint32_t DriverRig::comm_status(int i)
{
    return plant.read_u32(std::string("qd_") + COMM_PREFIX, STATUS_FIRST + 4 * i);
}

ChannelConfig DriverRig::comm_record(int i)
{
    ChannelConfig c;
    std::vector<uint8_t> b = plant.read(std::string("qd_") + COMM_PREFIX + "_conf", REC_FIRST + (int)sizeof c * i,
                                        (int)sizeof c);
    memcpy(&c, b.data(), sizeof c);
    return c;
}

uint32_t DriverRig::syser_status()
{
    return plant.read_u32("qd_SY", STATUS_FIRST);
}

bool DriverRig::until(const std::function<bool()> &pred, DWORD timeout_ms)
{
    // The condition is tested before the time, so it is tried at least once even with a timeout of
    // 0. The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
    // 32 ms.
    DWORD start = GetTickCount();
    for (;;) {
        if (pred())
            return true;
        if (GetTickCount() - start >= timeout_ms)
            return false;
        Sleep(20);
    }
}

} // namespace rig
