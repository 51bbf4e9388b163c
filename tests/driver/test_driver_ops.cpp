/* The driver serving a simulated model 340 over TCP: its record's flags and scan
 * time, readings published by scans, the order in which requests are taken, stops
 * in the middle of a scan and while the loop goes idle, the loss of the instrument
 * and its recovery, reconfigure (unchanged files, a changed channel file, changed
 * connection settings, an unreadable configuration, a device stuck in its
 * initialisation), initialise values, idle
 * output saving, and the kinds whose sections or records the server got wrong. */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver_rig.h"
#include "hw_areas.h"
#include "VNT_PUBLISH.h"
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

/* A high warning below a high alarm. */
ChannelConfig warning_channel(float warning, float alarm)
{
    ChannelConfig c = ai_channel("A", AF::HighWarningEnable | AF::HighAlarmEnable);
    c.analog.HighWarningLimit = warning;
    c.analog.HighAlarmLimit = alarm;
    return c;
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
    rig::Instrument s;
    s.sim.reading("A", "kelvin", 12.5);
    DriverRig r(s.address, {{AI, 8, true}}, 5000);
    ASSERT_TRUE(r.serve(AI, {ai_channel("A", AF::ErrorAlarmEnable)})) << r.error_message();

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
    EXPECT_EQ(0u, r.status(AI, 0) & 0x800) << "a stop raises no error alarm";
    EXPECT_EQ(0u, r.alarms().size());
}

/* Codes that arrive while a scan runs are taken afterwards, reconfigure before the
 * pending scans; reconfigure configures the kind whose file changed. */
TEST(DriverServing, ReconfigureGoesBeforePendingScans)
{
    rig::Instrument s;
    DriverRig r(s.address, {{AI}});
    ASSERT_TRUE(r.serve(AI, {ai_channel("A", 0, true)})) << r.error_message();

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
    rig::Instrument s;
    DriverRig r(s.address, {{AI, 8, true}});
    ASSERT_TRUE(r.serve(AI, {ai_channel("A")})) << r.error_message();

    /* The scan under way fails (its reading never comes) after the stop code has
     * arrived: the process ends with 0 and posts nothing. */
    s.sim.clear_log();
    s.sim.fault("noreply 1 KRDG?");
    r.send(300);
    ASSERT_GE(s.sim.wait_for("KRDG?A\r\n"), 0);
    r.send(31);
    EXPECT_EQ(0u, r.wait_exit());
    EXPECT_EQ(0, r.record_u8(rig::DEV_RUNNING));
    EXPECT_EQ(0, r.record_u8(rig::DEV_BUSY));
    EXPECT_EQ(0x20u, r.status(AI, 0) & 0x20);
    EXPECT_EQ(13, r.state_code(AI, 0));
    EXPECT_EQ("", r.error_message());
    EXPECT_EQ(0u, r.syser_status() & 1);
}

/* A stop sent just as the loop has finished a scan and goes to sleep must not be
 * slept through. */
TEST(DriverServing, StopWhileTheLoopGoesIdle)
{
    rig::Instrument s;
    DriverRig r(s.address, {{AI}});
    ASSERT_TRUE(r.serve(AI, {ai_channel("A")})) << r.error_message();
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
    rig::Instrument s;
    s.sim.reading("A", "kelvin", 20.0);
    DriverRig r(s.address, {{AI}});
    ChannelConfig error_alarm = ai_channel("A", AF::ErrorAlarmEnable);
    error_alarm.analog.ErrorAlarmPriority = 6;
    ChannelConfig warning = warning_channel(15.0f, 100.0f);
    ASSERT_TRUE(r.serve(AI, {error_alarm, ai_channel("A"), warning})) << r.error_message();
    EXPECT_EQ(0x400u, r.status(AI, 2) & 0x400);
    r.clear_messages();

    s.sim.fault("noreply 0");
    r.send(300);
    ASSERT_TRUE(DriverRig::until([&] { return r.error_message().rfind("CAN'T ", 0) == 0; }, 15000));
    std::string lost = r.error_message();
    /* The link's time-out (10060) as the low 12 bits; the scan's message, or the
     * initialisation's once an attempt has failed too. */
    EXPECT_TRUE(lost == "CAN'T SCAN DEVICE -1868" || lost == "CAN'T INITIALISE DEVICE -1868") << lost;
    EXPECT_EQ(1u, r.syser_status() & 1);
    EXPECT_EQ(1, r.record_u8(rig::DEV_BUSY));
    EXPECT_EQ(0x820u, r.status(AI, 0) & 0x820);
    EXPECT_EQ(0x20u, r.status(AI, 1) & 0x820) << "no error alarm where none is enabled";
    EXPECT_EQ(0x20u, r.status(AI, 2) & 0x420) << "the warning ended with the reading";
    EXPECT_NE(0, r.header_error(AI));
    size_t seen = s.sim.log().size();
    ASSERT_TRUE(DriverRig::until([&] { return s.sim.log().size() >= seen + 3; }, 15000))
        << "no new initialisation attempts";
    /* One error alarm raised and one warning cleared, however many attempts. */
    std::vector<int> kinds = alarm_kinds(r, 2);
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(std::vector<int>({RAISED, WARNING_CLEARED}), kinds);
    for (const std::vector<uint8_t> &m : r.alarms()) {
        rig::AlarmRecord a = rig::parse_alarm(m);
        if (a.kind() != RAISED)
            continue;
        EXPECT_EQ(6, a.priority());
        EXPECT_EQ(0x8001, a.channel) << "channel 1 without a valid value";
    }

    r.clear_messages();
    s.sim.clear_faults();
    ASSERT_TRUE(r.wait_ready()) << r.error_message();
    ASSERT_TRUE(DriverRig::until([&] { return r.error_message().empty(); })) << r.error_message();
    EXPECT_EQ(0u, r.syser_status() & 1);
    EXPECT_EQ(0u, r.status(AI, 0) & 0x820);
    EXPECT_EQ(0x400u, r.status(AI, 2) & 0x420);
    EXPECT_FLOAT_EQ(20.0f, r.value(AI, 0));
    kinds = alarm_kinds(r, 2);
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(std::vector<int>({CLEARED, WARNING_RAISED}), kinds);
    EXPECT_EQ(0, day_ms(r) % 1000);
    s.sim.reading("A", "kelvin", 21.0);
    ASSERT_TRUE(r.scan(AI));
    EXPECT_FLOAT_EQ(21.0f, r.value(AI, 0));
    EXPECT_EQ(0u, r.stop());
}

/* A digital input standing in its alarm state and its event state: when the
 * channels are marked invalid, at the instrument's loss and at the stop, the alarm
 * server is told the alarm cleared and the logger and the derived-values process
 * that the event is off. */
class MarkedInvalid : public ::testing::TestWithParam<bool> {};

TEST_P(MarkedInvalid, EndsAStandingDigitalAlarmAndEventWithTheirMessages)
{
    constexpr uint32_t LOGGER = 200000u;
    const bool at_stop = GetParam();
    rig::Instrument s;
    s.sim.digital_inputs(1);
    DriverRig r(s.address, {{DI}});
    ChannelConfig ch = rig::channel(DI, DF::AlarmEnable | DF::AlarmState | DF::EventEnable | DF::EventState);
    DigitalInputHardware hw = {};
    hw.input_number = 1;
    hw_di_write(&ch, &hw);
    r.follow(DI, 0, 0);
    r.follow(DI, 1, 0);
    ASSERT_TRUE(r.serve(DI, {ch})) << r.error_message();
    ASSERT_EQ(0x819u, r.status(DI, 0) & 0x839) << "the alarm and the event stand";
    ASSERT_TRUE(DriverRig::until([&] { return r.alarms().size() == 1 && r.logger_codes().size() == 1; }));
    r.clear_messages();

    if (at_stop) {
        EXPECT_EQ(0u, r.stop());
    } else {
        s.sim.fault("noreply 0");
        r.send(300);
        ASSERT_TRUE(DriverRig::until([&] { return !r.error_message().empty(); }, 15000));
    }
    EXPECT_EQ(0x20u, r.status(DI, 0) & 0x828);
    EXPECT_EQ(std::vector<int>({CLEARED}), alarm_kinds(r, 1));
    DriverRig::until([&] { return !r.logger_codes().empty() && !r.derived().empty(); }, 5000);
    EXPECT_EQ(std::vector<uint32_t>({LOGGER - 1}), r.logger_codes()) << "the event's end";
    EXPECT_EQ(1u, r.derived().size());
}

INSTANTIATE_TEST_SUITE_P(DriverServing, MarkedInvalid, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "AtTheStop" : "AtTheLoss");
                         });

/* Reconfigure with unchanged files re-reports a standing warning through its
 * forced scan; a changed channel file takes effect at once. */
TEST(DriverServing, ReconfigureUnchangedAndChangedChannelFile)
{
    rig::Instrument s;
    s.sim.reading("A", "kelvin", 95.0);
    DriverRig r(s.address, {{AI}});
    ChannelConfig ch = warning_channel(90.0f, 100.0f);
    ASSERT_TRUE(r.serve(AI, {ch})) << r.error_message();
    EXPECT_EQ(0x600u, r.status(AI, 0) & 0xE00);
    r.clear_messages();

    ASSERT_TRUE(r.scan(AI, 302));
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

/* A channel disabled in the configuration section is only marked invalid by the
 * scans that follow; its alarm and warning end, with their messages, at the next
 * forced scan (here the reconfigure's). */
TEST(DriverServing, DisabledChannelWaitsForAForcedScan)
{
    rig::Instrument s;
    s.sim.reading("A", "kelvin", 120.0);
    DriverRig r(s.address, {{AI}});
    ChannelConfig ch = warning_channel(90.0f, 100.0f);
    ASSERT_TRUE(r.serve(AI, {ch})) << r.error_message();
    EXPECT_EQ(0xE04u, r.status(AI, 0) & 0xE24);
    r.clear_messages();

    r.plant.write_u32("qd_TA_conf", 128 + 28, ch.ChannelFlags & ~AF::Enable);
    ASSERT_TRUE(r.scan(AI));
    EXPECT_EQ(0xE24u, r.status(AI, 0) & 0xE24) << "an unforced scan only marks it invalid";
    EXPECT_EQ(0u, r.alarms().size());

    ASSERT_TRUE(r.scan(AI, 302));
    EXPECT_EQ(0x20u, r.status(AI, 0) & 0xC20);
    std::vector<int> kinds = alarm_kinds(r, 2);
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(std::vector<int>({CLEARED, WARNING_CLEARED}), kinds);
    EXPECT_EQ(0u, r.stop());
}

/* New connection settings take effect at the reconfigure: the driver talks to the
 * instrument at its new address from then on. */
TEST(DriverServing, ReconfigureWithNewConnection)
{
    rig::Instrument first, second;
    first.sim.reading("A", "kelvin", 1.0);
    second.sim.reading("A", "kelvin", 2.0);
    DriverRig r(first.address, {{AI}});
    ASSERT_TRUE(r.serve(AI, {ai_channel("A")})) << r.error_message();
    EXPECT_FLOAT_EQ(1.0f, r.value(AI, 0));

    memset(r.config.connection.ethernet_address, 0, ETHERNET_ADDRESS_SIZE);
    memcpy(r.config.connection.ethernet_address, second.address.c_str(), second.address.size());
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
    rig::Instrument s;
    DriverRig r(s.address, {{AI}});
    ASSERT_TRUE(r.serve(AI, {ai_channel("A")})) << r.error_message();
    r.remove_file("config");
    r.send(302);
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, r.wait_exit());
    EXPECT_EQ("CAN'T READ CONFIGURATION -0002", r.error_message());
    EXPECT_EQ(0, r.record_u8(rig::DEV_RUNNING));
    EXPECT_EQ(0, r.record_u8(rig::DEV_BUSY));
}

/* A driver started with an address where nothing listens is stuck in its
 * initialisation: the connection is refused (10061) on every attempt. */
const char NOTHING_LISTENS[] = "127.254.0.1"; /* clear of every test's addresses */

bool start_stuck(DriverRig &r)
{
    r.write_config();
    r.write_channels(AI, {ai_channel("A")});
    r.start();
    return DriverRig::until([&] { return r.error_message() == "CAN'T INITIALISE DEVICE -1869"; }) &&
           r.record_u8(rig::DEV_BUSY) == 1;
}

/* A reconfigure rescues it: the corrected settings are read before the next
 * attempt, which reaches the instrument. */
TEST(DriverServing, ReconfigureTakesEffectWhileStuckInTheInitialisation)
{
    rig::Instrument s;
    s.sim.reading("A", "kelvin", 4.5);
    DriverRig r(NOTHING_LISTENS, {{AI}});
    ASSERT_TRUE(start_stuck(r)) << r.error_message();

    memset(r.config.connection.ethernet_address, 0, ETHERNET_ADDRESS_SIZE);
    memcpy(r.config.connection.ethernet_address, s.address.c_str(), s.address.size());
    r.write_config();
    r.send(302);
    ASSERT_GE(s.sim.wait_for("KRDG?A\r\n", 0, 10000), 0) << "the corrected address was never tried";
    ASSERT_TRUE(r.wait_ready(10000)) << r.error_message();
    EXPECT_EQ("", r.error_message());
    EXPECT_FLOAT_EQ(4.5f, r.value(AI, 0));
    EXPECT_EQ(0u, r.status(AI, 0) & 0x20);
    EXPECT_EQ(0, r.header_error(AI));
    EXPECT_EQ(0u, r.stop());
}

/* A reconfigure that cannot read the configuration stops it, as it stops a driver
 * that serves. */
TEST(DriverServing, ReconfigureWithoutConfigurationStopsAStuckDriver)
{
    rig::Instrument s;
    DriverRig r(NOTHING_LISTENS, {{AI}});
    ASSERT_TRUE(start_stuck(r)) << r.error_message();
    r.remove_file("config");
    r.send(302);
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, r.wait_exit(10000));
    EXPECT_EQ("CAN'T READ CONFIGURATION -0002", r.error_message());
    EXPECT_EQ(0, r.record_u8(rig::DEV_RUNNING));
    EXPECT_EQ(0, r.record_u8(rig::DEV_BUSY));
}

float saved_value(DriverRig &r, int record, const char *kind = "ai")
{
    std::string path = r.saved_dir + "\\cryva_1_" + kind + ".bin";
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
    rig::Instrument s;
    s.sim.reading("A", "kelvin", 10.0);
    s.sim.status("B", 1);
    DriverRig r(s.address, {{AI}});
    r.write_config();
    r.write_channels(AI, {ai_channel("A", AF::ReferenceEnable), ai_channel("B", AF::ReferenceEnable)});
    std::vector<uint8_t> saved(32, 0);
    float three = 3.0f;
    memcpy(&saved[16 + 12], &three, 4);
    r.plant.write_file(r.saved_dir + "\\cryva_1_ai.bin", saved);
    r.start();
    ASSERT_TRUE(r.wait_ready()) << r.error_message();
    EXPECT_FLOAT_EQ(10.0f, r.value(AI, 0));

    ASSERT_TRUE(r.scan(AI, 304));
    EXPECT_FLOAT_EQ(0.0f, r.value(AI, 0));
    EXPECT_FLOAT_EQ(10.0f, saved_value(r, 0));
    EXPECT_FLOAT_EQ(0.0f, saved_value(r, 1));
    s.sim.reading("A", "kelvin", 10.5);
    ASSERT_TRUE(r.scan(AI));
    EXPECT_FLOAT_EQ(0.5f, r.value(AI, 0));
    EXPECT_EQ(0u, r.stop());
}

/* Output saving with a save period below a second (or below 0) must not turn the
 * idle loop into a spin at real-time priority: the idle driver uses next to no
 * processor time, as Linux counts it. */
class SaveRate : public ::testing::TestWithParam<int32_t> {};

TEST_P(SaveRate, IdleDriverDoesNotSpin)
{
    rig::Instrument s;
    DriverRig r(s.address, {{AI}});
    r.write_saveconfig(true, false, GetParam());
    ASSERT_TRUE(r.serve(AI, {ai_channel("A")})) << r.error_message();
    ASSERT_TRUE(r.scan(AI));
    int64_t before = r.cpu_ms();
    ASSERT_GE(before, 0) << "the driver's process is not in Z:\\proc";
    Sleep(2000);
    int64_t used = r.cpu_ms() - before;
    /* A spin takes a third of a core or more: hundreds of ms in these 2 s. */
    EXPECT_LT(used, 200) << "the idle driver used " << used << " ms of processor time in 2 s";
    EXPECT_EQ(0u, r.stop());
}

INSTANTIATE_TEST_SUITE_P(DriverServing, SaveRate, ::testing::Values(-1, 0, 1, 999),
                         [](const ::testing::TestParamInfo<int32_t> &info) {
                             return info.param < 0 ? "Minus" + std::to_string(-info.param)
                                                   : std::to_string(info.param) + "ms";
                         });

/* A kind whose channel event section the server never made is still scanned and
 * published; that its channel messages cannot be sent is said, and stays said. */
TEST(DriverServing, MissingEventSectionIsReported)
{
    rig::Instrument s;
    s.sim.reading("A", "kelvin", 7.0);
    rig::GroupSpec di_named;
    di_named.kind = DI;
    di_named.sections = false;
    DriverRig r(s.address, {{AI}, di_named});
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
    rig::Instrument s;
    s.sim.digital_inputs(1);
    DriverRig r(s.address, {{DI}});
    ChannelConfig ch = rig::channel(DI, DF::EventEnable | DF::EventState);
    ch.Type = AI;
    DigitalInputHardware hw = {};
    hw.input_number = 1;
    hw_di_write(&ch, &hw);
    ASSERT_TRUE(r.serve(DI, {ch})) << r.error_message();
    EXPECT_EQ(0x19u, r.status(DI, 0) & 0xB9) << "digital evaluation, no analogue bit";
    s.sim.digital_inputs(0);
    ASSERT_TRUE(r.scan(DI));
    EXPECT_EQ(0u, r.status(DI, 0) & 0xA9);
    EXPECT_EQ(0u, r.stop());
}

/* Changed outputs are saved when the save time is due, for the kinds that are
 * served: an analogue output whose record carries a digital Type is saved with its
 * kind, and a digital output kind that the record names but the server never made
 * is left alone. */
TEST(DriverServing, ChangedOutputsAreSavedForServedKinds)
{
    rig::Instrument s;
    s.sim.set("ANALOG 1,0,2,A,1,0.0,0.0,25.0"); /* manual output at 25 % */
    rig::GroupSpec do_named;
    do_named.kind = DO;
    do_named.sections = false;
    DriverRig r(s.address, {{AO}, do_named});
    r.write_saveconfig(true, false, 1000);
    ChannelConfig out = rig::channel(AO, 0, "O1");
    AnalogOutputHardware hw = {};
    hw.output_number = 1;
    hw_ao_write(&out, &hw);
    out.Type = DO;
    ASSERT_TRUE(r.serve(AO, {out})) << r.error_message();
    ASSERT_TRUE(r.scan(AO));
    EXPECT_FLOAT_EQ(25.0f, r.value(AO, 0));
    /* Saving is noticed when the loop next wakes after the save time. */
    Sleep(1200);
    ASSERT_TRUE(r.scan(AO));
    EXPECT_TRUE(DriverRig::until([&] { return saved_value(r, 0, "ao") == 25.0f; }, 5000));
    EXPECT_EQ((DWORD)STILL_ACTIVE, r.wait_exit(0));
    EXPECT_EQ(0u, r.stop());
}

/* Another process publishes a new request into the driver's analogue outputs: the
 * driver's group is not evaluated by the writer, so the values are stored and the
 * driver, the group's owner, is told with 305; its next scan sends the request to
 * the instrument and publishes the value in force. */
TEST(DriverServing, RequestPublishedByAnotherProcess)
{
    rig::Instrument s;
    s.sim.set("ANALOG 1,0,2,A,1,0.0,0.0,25.0");
    DriverRig r(s.address, {{AO}});
    ChannelConfig out = rig::channel(AO, 0, "O1");
    AnalogOutputHardware hw = {};
    hw.output_number = 1;
    hw_ao_write(&out, &hw);
    ASSERT_TRUE(r.serve(AO, {out})) << r.error_message();
    ASSERT_TRUE(r.scan(AO));
    EXPECT_FLOAT_EQ(25.0f, r.value(AO, 0));

    s.sim.clear_log();
    ChannelPrefix prefix = {{'T', 'C'}};
    float request = 40.0f;
    ASSERT_EQ(0, pub_analog(&prefix, 1, 1, &request));
    EXPECT_FLOAT_EQ(40.0f, r.value(AO, 0));
    ASSERT_TRUE(r.scan(AO));
    EXPECT_GE(index_of(s.sim.log(), "ANALOG 1,0,2,A,1,0.000000,0.000000,40.000000"), 0);
    EXPECT_FLOAT_EQ(40.0f, r.value(AO, 0));
    EXPECT_EQ(0x80u, r.status(AO, 0) & 0xA0);
    EXPECT_EQ((DWORD)STILL_ACTIVE, r.wait_exit(0)) << "305 is no request of the driver's";
    EXPECT_EQ(0u, r.stop());
}

/* Without counter inputs, reset counters does nothing at all: no busy flag and no
 * scan of its own, so the scan that follows is the only one. */
TEST(DriverServing, ResetCountersWithoutCounterInputs)
{
    rig::Instrument s;
    DriverRig r(s.address, {{AI}});
    ASSERT_TRUE(r.serve(AI, {ai_channel("A")})) << r.error_message();
    s.sim.clear_log();
    r.send(303);
    ASSERT_TRUE(r.scan(AI));
    std::vector<std::string> log = s.sim.log();
    EXPECT_EQ(1, std::count(log.begin(), log.end(), std::string("RDGST?A\r\n")));
    EXPECT_EQ(0, r.record_u8(rig::DEV_BUSY));
    EXPECT_EQ(0u, r.stop());
}

/* A device with a counter-input section never completes its initialisation: it
 * retries every second until the stop code ends it. */
TEST(DriverServing, CounterInputSectionNeverInitialises)
{
    rig::Instrument s;
    DriverRig r(s.address, {{AI}, {4}});
    r.write_config();
    r.write_channels(AI, {ai_channel("A")});
    r.write_default_channels();
    r.start();
    ASSERT_TRUE(DriverRig::until([&] { return r.error_message() == "CAN'T INITIALISE DEVICE -0050"; }))
        << r.error_message();
    EXPECT_EQ(1, r.record_u8(rig::DEV_INITIALISED));
    EXPECT_EQ(1, r.record_u8(rig::DEV_BUSY));
    size_t seen = s.sim.log().size();
    ASSERT_TRUE(DriverRig::until([&] { return s.sim.log().size() > seen; }, 10000)) << "no second attempt";
    EXPECT_EQ(0u, r.stop());
    EXPECT_EQ(0, r.record_u8(rig::DEV_BUSY));
    EXPECT_EQ(0, r.record_u8(rig::DEV_RUNNING));
}

} // namespace
