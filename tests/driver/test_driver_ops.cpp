/* The driver serving a simulated model 340 over TCP: its record's flags and scan
 * time, readings published by scans, the order in which requests are taken, stops
 * in the middle of a scan and while the loop goes idle, the loss of the instrument
 * and its recovery, reconfigure (unchanged files, a changed channel file, changed
 * connection settings, an unreadable configuration), initialise values, idle
 * output saving, and the kinds whose sections or records the server got wrong. */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver_rig.h"
#include "hw_areas.h"
#include "instsim_client.h"

using rig::DriverRig;

namespace {

namespace AF = AnalogChannelFlags;
namespace DF = DigitalChannelFlags;

constexpr int AI = 0, DI = 1, AO = 2, DO = 3;
constexpr int RAISED = 0, CLEARED = 1, WARNING_RAISED = 4, WARNING_CLEARED = 5;

ChannelConfig ai_channel(const char *input, uint32_t flags = 0, bool configure = false)
{
    ChannelConfig c = rig::channel(AI, flags, std::string("T") + input);
    AnalogInputHardware hw = {};
    memcpy(hw.input, input, strlen(input) < 3 ? strlen(input) : 3);
    if (configure)
        hw.setup = hw_field_set(hw.setup, AI_CONFIGURE, 1);
    hw_ai_write(&c, &hw);
    return c;
}

/* A simulator that answers exactly, listening on 127.0.0.host. */
struct Sim {
    explicit Sim(int host) : sim(340)
    {
        sim.live(false);
        sim.listen_tcp("127.0.0." + std::to_string(host));
    }
    instsim::InstSim sim;
};

std::vector<int> alarm_kinds(DriverRig &r, size_t at_least)
{
    DriverRig::until([&] { return r.alarms().size() >= at_least; }, 5000);
    std::vector<int> kinds;
    for (const std::vector<uint8_t> &m : r.alarms())
        kinds.push_back(rig::parse_alarm(m).kind());
    return kinds;
}

long index_of(const std::vector<std::string> &log, const std::string &entry, size_t from = 0)
{
    for (size_t i = from; i < log.size(); i++)
        if (log[i].compare(0, entry.size(), entry) == 0)
            return (long)i;
    return -1;
}

/* The milliseconds since local midnight of a Timestamp in the device record. */
int64_t day_ms(DriverRig &r)
{
    int64_t seconds = (int32_t)r.record_u32(rig::DEV_NEXT_SCAN);
    int64_t ms = (int16_t)(r.record_u32(rig::DEV_NEXT_SCAN + 4) & 0xFFFF);
    return (seconds % 86400) * 1000 + ms;
}

TEST(DriverServing, RecordFlagsScanTimeAndReadings)
{
    Sim s(31);
    s.sim.reading("A", "kelvin", 12.5);
    DriverRig r(31, {{AI, 8, true}}, 5000);
    r.write_config();
    r.write_channels(AI, {ai_channel("A")});
    r.write_default_channels();
    r.start();
    ASSERT_TRUE(r.wait_ready()) << r.error_message();

    EXPECT_EQ(1, r.record_u8(rig::DEV_RUNNING));
    EXPECT_EQ(r.pid(), r.record_u32(rig::DEV_PID));
    EXPECT_EQ(1, r.record_u8(rig::DEV_INITIALISED));
    EXPECT_EQ(0, r.record_u8(rig::DEV_BUSY));
    EXPECT_EQ(0, day_ms(r) % 5000) << "next scan " << day_ms(r) << " ms after midnight";
    EXPECT_EQ("", r.error_message());
    EXPECT_FLOAT_EQ(12.5f, r.value(AI, 0));
    EXPECT_EQ(0x80u, r.status(AI, 0) & 0xA0);
    EXPECT_EQ(0x20u, r.status(AI, 1) & 0x20) << "a channel without an input is invalid";

    s.sim.reading("A", "kelvin", 13.25);
    ASSERT_TRUE(r.scan(AI));
    EXPECT_FLOAT_EQ(13.25f, r.value(AI, 0));
    EXPECT_EQ(0, r.header_error(AI));

    EXPECT_EQ(0u, r.stop());
    EXPECT_EQ(0, r.record_u8(rig::DEV_RUNNING));
    EXPECT_EQ(0, r.record_u8(rig::DEV_BUSY));
    EXPECT_EQ(0x20u, r.status(AI, 0) & 0x20);
    EXPECT_EQ(13, r.state_code(AI, 0));
    EXPECT_EQ(0, r.header_error(AI)) << "a stop marks with code 0";
    EXPECT_EQ(0u, r.alarms().size());
}

/* Codes that arrive while a scan runs are taken afterwards, reconfigure before the
 * pending scans; reconfigure configures the kind whose file changed. */
TEST(DriverServing, ReconfigureGoesBeforePendingScans)
{
    Sim s(32);
    DriverRig r(32, {{AI}});
    r.write_config();
    r.write_channels(AI, {ai_channel("A", 0, true)});
    r.start();
    ASSERT_TRUE(r.wait_ready()) << r.error_message();

    s.sim.clear_log();
    s.sim.fault("delay 1 1500 KRDG?");
    r.send(300);
    ASSERT_GE(s.sim.wait_for("KRDG?A\r\n"), 0);
    r.send(300);
    r.send(300);
    r.write_channels(AI, {ai_channel("A", AF::SigChangeEnable, true)}); /* a new file time */
    r.send(302);
    /* Until the reconfigure's own forced scan has read the input. */
    ASSERT_TRUE(DriverRig::until(
        [&] {
            std::vector<std::string> log = s.sim.log();
            long inset = index_of(log, "INSET A");
            return inset >= 0 && index_of(log, "RDGST?A", (size_t)inset) >= 0;
        },
        10000));
    std::vector<std::string> log = s.sim.log();
    long delayed = index_of(log, "KRDG?A");
    long inset = index_of(log, "INSET A");
    EXPECT_LT(inset, index_of(log, "RDGST?A", (size_t)delayed + 1)) << "a pending scan ran before reconfigure";
    ASSERT_TRUE(DriverRig::until([&] { return r.record_u8(rig::DEV_BUSY) == 0; }));
    EXPECT_EQ(0u, r.stop());
}

TEST(DriverServing, StopInTheMiddleOfAScan)
{
    Sim s(33);
    DriverRig r(33, {{AI, 8, true}});
    r.write_config();
    r.write_channels(AI, {ai_channel("A")});
    r.write_default_channels();
    r.start();
    ASSERT_TRUE(r.wait_ready()) << r.error_message();

    s.sim.clear_log();
    s.sim.fault("delay 1 2000 KRDG?");
    r.send(300);
    ASSERT_GE(s.sim.wait_for("KRDG?A\r\n"), 0);
    r.send(31);
    EXPECT_EQ(0u, r.wait_exit());
    EXPECT_EQ(0, r.record_u8(rig::DEV_RUNNING));
    EXPECT_EQ(0, r.record_u8(rig::DEV_BUSY));
    EXPECT_EQ(0x20u, r.status(AI, 0) & 0x20);
    EXPECT_EQ(13, r.state_code(AI, 0));
    EXPECT_EQ("", r.error_message()) << "a failure after the stop code posts nothing";
}

/* A stop sent just as the loop has finished a scan and goes to sleep must not be
 * slept through. */
TEST(DriverServing, StopWhileTheLoopGoesIdle)
{
    Sim s(34);
    DriverRig r(34, {{AI}});
    r.write_config();
    r.write_channels(AI, {ai_channel("A")});
    r.start();
    ASSERT_TRUE(r.wait_ready()) << r.error_message();
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(r.scan(AI));
    r.send(300);
    r.send(31);
    EXPECT_EQ(0u, r.wait_exit(10000));
}

/* The instrument stops answering: the scan fails, the message stands on the error
 * entry and the "SYSER" channel, the channels are invalid with their error alarms
 * raised once, and the device is initialised again every second. It answers
 * again: everything clears and scans resume. */
TEST(DriverServing, InstrumentLostAndRecovered)
{
    Sim s(35);
    s.sim.reading("A", "kelvin", 20.0);
    DriverRig r(35, {{AI}});
    r.write_config();
    ChannelConfig ch = ai_channel("A", AF::ErrorAlarmEnable);
    ch.analog.ErrorAlarmPriority = 6;
    r.write_channels(AI, {ch, ai_channel("A")});
    r.start();
    ASSERT_TRUE(r.wait_ready()) << r.error_message();
    r.clear_messages();

    s.sim.fault("noreply 0");
    r.send(300);
    ASSERT_TRUE(DriverRig::until([&] { return r.error_message().rfind("CAN'T ", 0) == 0; }, 15000));
    EXPECT_TRUE(r.error_message().rfind("CAN'T SCAN DEVICE -", 0) == 0 ||
                r.error_message().rfind("CAN'T INITIALISE DEVICE -", 0) == 0)
        << r.error_message();
    EXPECT_EQ(1u, r.syser_status() & 1);
    EXPECT_EQ(1, r.record_u8(rig::DEV_BUSY));
    EXPECT_EQ(0x820u, r.status(AI, 0) & 0x820);
    EXPECT_EQ(0x20u, r.status(AI, 1) & 0x820) << "no error alarm where none is enabled";
    EXPECT_NE(0, r.header_error(AI));
    size_t seen = s.sim.log().size();
    ASSERT_TRUE(DriverRig::until([&] { return s.sim.log().size() >= seen + 3; }, 15000))
        << "no new initialisation attempts";
    std::vector<int> kinds = alarm_kinds(r, 1);
    EXPECT_EQ(std::vector<int>({RAISED}), kinds) << "retries must not raise it again";
    if (!r.alarms().empty()) {
        rig::AlarmRecord a = rig::parse_alarm(r.alarms()[0]);
        EXPECT_EQ(6, a.priority());
        EXPECT_EQ(0x8001, a.channel);
    }

    r.clear_messages();
    s.sim.clear_faults();
    ASSERT_TRUE(r.wait_ready()) << r.error_message();
    ASSERT_TRUE(DriverRig::until([&] { return r.error_message().empty(); }));
    EXPECT_EQ(0u, r.syser_status() & 1);
    EXPECT_EQ(0u, r.status(AI, 0) & 0x820);
    EXPECT_FLOAT_EQ(20.0f, r.value(AI, 0));
    EXPECT_EQ(std::vector<int>({CLEARED}), alarm_kinds(r, 1));
    EXPECT_EQ(0, day_ms(r) % 1000);
    s.sim.reading("A", "kelvin", 21.0);
    ASSERT_TRUE(r.scan(AI));
    EXPECT_FLOAT_EQ(21.0f, r.value(AI, 0));
    EXPECT_EQ(0u, r.stop());
}

/* Reconfigure with unchanged files re-reports a standing warning through its
 * forced scan; a changed channel file takes effect at once. */
TEST(DriverServing, ReconfigureUnchangedAndChangedChannelFile)
{
    Sim s(36);
    s.sim.reading("A", "kelvin", 95.0);
    DriverRig r(36, {{AI}});
    r.write_config();
    ChannelConfig ch = ai_channel("A", AF::HighWarningEnable | AF::HighAlarmEnable);
    ch.analog.HighWarningLimit = 90.0f;
    ch.analog.HighAlarmLimit = 100.0f;
    r.write_channels(AI, {ch});
    r.start();
    ASSERT_TRUE(r.wait_ready()) << r.error_message();
    EXPECT_EQ(0x600u, r.status(AI, 0) & 0xE00);
    r.clear_messages();

    r.plant.write_u32(r.data(AI), rig::HDR_SCAN_MS, 0xFFFFE19Fu);
    r.send(302);
    ASSERT_TRUE(DriverRig::until([&] { return r.plant.read_u32(r.data(AI), rig::HDR_SCAN_MS) != 0xFFFFE19Fu; }));
    EXPECT_EQ(std::vector<int>({WARNING_CLEARED, WARNING_RAISED}), alarm_kinds(r, 2));

    r.clear_messages();
    ch.analog.HighAlarmLimit = 93.0f;
    r.write_channels(AI, {ch});
    r.send(302);
    ASSERT_TRUE(DriverRig::until([&] { return (r.status(AI, 0) & 0x804) == 0x804; }));
    std::vector<int> kinds = alarm_kinds(r, 3);
    EXPECT_NE(kinds.end(), std::find(kinds.begin(), kinds.end(), RAISED));
    EXPECT_EQ(0u, r.stop());
}

/* New connection settings take effect at the reconfigure: the driver talks to the
 * instrument at its new address from then on. */
TEST(DriverServing, ReconfigureWithNewConnection)
{
    Sim first(37), second(38);
    first.sim.reading("A", "kelvin", 1.0);
    second.sim.reading("A", "kelvin", 2.0);
    DriverRig r(37, {{AI}});
    r.write_config();
    r.write_channels(AI, {ai_channel("A")});
    r.start();
    ASSERT_TRUE(r.wait_ready()) << r.error_message();
    EXPECT_FLOAT_EQ(1.0f, r.value(AI, 0));

    memcpy(r.config.connection.ethernet_address, "127.0.0.38", 11);
    r.write_config();
    r.send(302);
    ASSERT_GE(second.sim.wait_for("KRDG?A\r\n", 0, 15000), 0);
    ASSERT_TRUE(r.wait_ready());
    ASSERT_TRUE(r.scan(AI));
    EXPECT_FLOAT_EQ(2.0f, r.value(AI, 0));
    EXPECT_EQ(0u, r.stop());
}

/* A reconfigure that finds the configuration unreadable stops the driver with the
 * error; its record is left neither running nor busy. */
TEST(DriverServing, ReconfigureWithoutConfigurationStops)
{
    Sim s(39);
    DriverRig r(39, {{AI}});
    r.write_config();
    r.write_channels(AI, {ai_channel("A")});
    r.start();
    ASSERT_TRUE(r.wait_ready()) << r.error_message();
    r.remove_file("config");
    r.send(302);
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, r.wait_exit());
    EXPECT_EQ("CAN'T READ CONFIGURATION -0002", r.error_message());
    EXPECT_EQ(0, r.record_u8(rig::DEV_RUNNING));
    EXPECT_EQ(0, r.record_u8(rig::DEV_BUSY));
}

float saved_value(DriverRig &r, int record)
{
    std::string path = r.saved_dir + "\\cryva_1_ai.bin";
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0,
                           NULL);
    if (f == INVALID_HANDLE_VALUE)
        return -1.0f;
    float v = -1.0f;
    DWORD n = 0;
    SetFilePointer(f, 12 + 16 * record, NULL, FILE_BEGIN);
    ReadFile(f, &v, sizeof v, &n, NULL);
    CloseHandle(f);
    return v;
}

/* Initialise values takes the present reading as the new zero of a referenced
 * channel and saves the references; an invalid referenced channel gets 0. */
TEST(DriverServing, InitialiseValues)
{
    Sim s(40);
    s.sim.reading("A", "kelvin", 10.0);
    s.sim.status("B", 1);
    DriverRig r(40, {{AI}});
    r.write_config();
    r.write_channels(AI, {ai_channel("A", AF::ReferenceEnable), ai_channel("B", AF::ReferenceEnable)});
    std::vector<uint8_t> saved(32, 0);
    float three = 3.0f;
    memcpy(&saved[16 + 12], &three, 4);
    r.plant.write_file(r.saved_dir + "\\cryva_1_ai.bin", saved);
    r.start();
    ASSERT_TRUE(r.wait_ready()) << r.error_message();
    EXPECT_FLOAT_EQ(10.0f, r.value(AI, 0));

    r.plant.write_u32(r.data(AI), rig::HDR_SCAN_MS, 0xFFFFE19Fu);
    r.send(304);
    ASSERT_TRUE(DriverRig::until([&] { return r.plant.read_u32(r.data(AI), rig::HDR_SCAN_MS) != 0xFFFFE19Fu; }));
    EXPECT_FLOAT_EQ(0.0f, r.value(AI, 0));
    EXPECT_FLOAT_EQ(10.0f, saved_value(r, 0));
    EXPECT_FLOAT_EQ(0.0f, saved_value(r, 1));
    s.sim.reading("A", "kelvin", 10.5);
    ASSERT_TRUE(r.scan(AI));
    EXPECT_FLOAT_EQ(0.5f, r.value(AI, 0));
    EXPECT_EQ(0u, r.stop());
}

/* Output saving with a save period of 0 must not turn the idle loop into a spin at
 * real-time priority: the driver's processor time stays small while it is idle. */
TEST(DriverServing, ZeroSaveRateDoesNotSpin)
{
    Sim s(41);
    DriverRig r(41, {{AI}});
    r.write_config();
    r.write_saveconfig(true, false, 0);
    r.write_channels(AI, {ai_channel("A")});
    r.start();
    ASSERT_TRUE(r.wait_ready()) << r.error_message();
    ASSERT_TRUE(r.scan(AI));
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, r.pid());
    ASSERT_TRUE(process != NULL);
    auto cpu_ms = [&] {
        FILETIME created, ended, kernel, user;
        GetProcessTimes(process, &created, &ended, &kernel, &user);
        ULARGE_INTEGER k, u;
        k.LowPart = kernel.dwLowDateTime, k.HighPart = kernel.dwHighDateTime;
        u.LowPart = user.dwLowDateTime, u.HighPart = user.dwHighDateTime;
        return (k.QuadPart + u.QuadPart) / 10000;
    };
    ULONGLONG before = cpu_ms();
    Sleep(2000);
    ULONGLONG used = cpu_ms() - before;
    CloseHandle(process);
    EXPECT_LT(used, 1000u) << "the idle driver used " << used << " ms of processor time in 2 s";
    EXPECT_EQ(0u, r.stop());
}

/* A kind whose channel event section the server never made is still scanned and
 * published; that its channel messages cannot be sent is said, and stays said. */
TEST(DriverServing, MissingEventSectionIsReported)
{
    Sim s(42);
    s.sim.reading("A", "kelvin", 7.0);
    rig::GroupSpec di_named;
    di_named.kind = DI;
    di_named.sections = false;
    DriverRig r(42, {{AI}, di_named});
    /* The di group of the device record without its "_event" section: a data
     * section (header: prefix, 4 bytes per channel, 8 channels) and records. */
    r.plant.create_section("qd_TB", 20 + 4 * 8, plant::Layout::Nt);
    r.plant.write("qd_TB", 128, {'T', 'B', 4, 0, 8, 0});
    r.plant.create_section("qd_TB_conf", 216 * 8, plant::Layout::Nt);
    r.write_config();
    r.write_channels(AI, {ai_channel("A")});
    r.write_channels(DI, std::vector<ChannelConfig>(8, rig::channel(DI, 0)));
    r.start();
    ASSERT_TRUE(r.wait_ready()) << r.error_message();
    ASSERT_TRUE(r.scan(AI));
    EXPECT_FLOAT_EQ(7.0f, r.value(AI, 0));
    EXPECT_EQ("CAN'T SEND MESSAGES OF TB -0002", r.error_message());
    EXPECT_EQ(0u, r.stop());
}

/* A record whose Type does not match its kind is evaluated by its kind: an
 * analogue Type in the digital inputs' section has no values to go through. */
TEST(DriverServing, RecordTypeOfAnotherKindIsEvaluatedByItsKind)
{
    Sim s(43);
    s.sim.digital_inputs(1);
    DriverRig r(43, {{DI}});
    r.write_config();
    ChannelConfig ch = rig::channel(DI, DF::EventEnable | DF::EventState);
    ch.Type = AI;
    DigitalInputHardware hw = {};
    hw.input_number = 1;
    hw_di_write(&ch, &hw);
    r.write_channels(DI, {ch});
    r.write_default_channels();
    r.start();
    ASSERT_TRUE(r.wait_ready()) << r.error_message();
    EXPECT_EQ(0x19u, r.status(DI, 0) & 0xB9) << "digital evaluation, no analogue bit";
    s.sim.digital_inputs(0);
    ASSERT_TRUE(r.scan(DI));
    EXPECT_EQ(0u, r.status(DI, 0) & 0xA9);
    EXPECT_EQ(0u, r.stop());
}

} // namespace
