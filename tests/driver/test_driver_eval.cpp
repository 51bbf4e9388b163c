/* Channel evaluation through real scans: the simulator sets the instrument's
 * readings, the plant sends scan requests, and each case checks the published
 * status word and value, the alarm records the alarm server receives, the logger
 * codes and the derived-values message.
 *
 * Every case is one channel 0 of kind ai (reading input A of a model 340) or di
 * (digital input 1), with its record's flags and limits, and a list of steps: the
 * reading of that scan and what must be seen after it. The first step is the
 * reading at start-up, evaluated by the device initialisation's forced scan. */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "driver_rig.h"
#include "hw_areas.h"
#include "instsim_client.h"

using rig::DriverRig;

namespace {

namespace AF = AnalogChannelFlags;
namespace DF = DigitalChannelFlags;

constexpr uint32_t NO_VALUE = 0x7FFFFFFFu;
constexpr int AI = 0, DI = 1;
constexpr int RAISED = 0, CLEARED = 1, WARNING_RAISED = 4, WARNING_CLEARED = 5;

struct Step {
    double reading;        /* kelvin of input A; digital: the inputs word */
    int sensor_status;     /* RDGST? of input A; non-zero: no valid reading */
    uint32_t mask, bits;   /* (status & mask) == bits */
    std::vector<int> alarm_kinds = {}; /* the "xalarms" records of this scan, in order */
    std::vector<uint32_t> logger = {}; /* the logger's codes of this scan */
    double value = NAN;    /* the published value, when given */
};

struct EvalCase {
    const char *name;
    int kind;
    std::function<void(ChannelConfig &)> setup;
    std::vector<Step> steps;
    /* Checks of the alarm records of the whole case (raised records only). */
    std::function<void(const rig::AlarmRecord &)> raised_check = nullptr;
    std::vector<float> saved_references = {}; /* written as cryva_1_ai.bin before start */
};

/* Test names and failure messages show the case by its name. */
void PrintTo(const EvalCase &c, std::ostream *os) { *os << c.name; }

ChannelConfig ai_channel(uint32_t flags)
{
    ChannelConfig c = rig::channel(AI, flags, "T1");
    AnalogInputHardware hw = {};
    hw.input[0] = 'A';
    hw_ai_write(&c, &hw);
    return c;
}

ChannelConfig di_channel(uint32_t flags, int input)
{
    ChannelConfig c = rig::channel(DI, flags, "D1");
    DigitalInputHardware hw = {};
    hw.input_number = (uint8_t)input;
    hw_di_write(&c, &hw);
    return c;
}

/* A saved values ".bin" file: 16-byte records {12 tag bytes, 4 value bytes}. */
std::vector<uint8_t> saved_file(const std::vector<float> &values)
{
    std::vector<uint8_t> bytes;
    for (float v : values) {
        uint8_t record[16] = {'T', '1'};
        memcpy(record + 12, &v, 4);
        bytes.insert(bytes.end(), record, record + 16);
    }
    return bytes;
}

class Evaluation : public ::testing::TestWithParam<EvalCase> {};

void set_reading(instsim::InstSim &sim, int kind, const Step &step)
{
    if (kind == AI) {
        sim.reading("A", "kelvin", step.reading);
        sim.status("A", step.sensor_status);
    } else {
        sim.digital_inputs((int)step.reading);
    }
}

void check_step(DriverRig &r, const EvalCase &c, size_t n, const Step &step)
{
    SCOPED_TRACE("step " + std::to_string(n));
    uint32_t status = r.status(c.kind, 0);
    EXPECT_EQ(step.bits, status & step.mask) << std::hex << "status 0x" << status;
    if (!isnan(step.value)) {
        EXPECT_FLOAT_EQ((float)step.value, r.value(c.kind, 0));
    }
    /* The plant's recorders read the mailslots on their own threads. */
    DriverRig::until([&] {
        return r.alarms().size() >= step.alarm_kinds.size() && r.logger_codes().size() >= step.logger.size();
    }, 5000);
    std::vector<int> kinds;
    for (const std::vector<uint8_t> &m : r.alarms()) {
        rig::AlarmRecord a = rig::parse_alarm(m);
        EXPECT_EQ(rig::PREFIXES[c.kind], a.prefix);
        EXPECT_EQ(1, a.channel & 0x7FFF);
        kinds.push_back(a.kind());
        if (a.kind() == RAISED && c.raised_check)
            c.raised_check(a);
    }
    EXPECT_EQ(step.alarm_kinds, kinds);
    EXPECT_EQ(step.logger, r.logger_codes());
}

TEST_P(Evaluation, ThroughScans)
{
    const EvalCase &c = GetParam();
    rig::Instrument instrument;
    instsim::InstSim &sim = instrument.sim;
    DriverRig r(instrument.address, {{AI}, {DI}});
    r.write_config();
    ChannelConfig record = c.kind == AI ? ai_channel(0) : di_channel(0, 1);
    c.setup(record);
    r.write_channels(c.kind, {record});
    r.write_default_channels();
    if (!c.saved_references.empty())
        r.plant.write_file(r.saved_dir + "\\cryva_1_ai.bin", saved_file(c.saved_references));
    r.follow(c.kind, 0, 0);
    r.follow(c.kind, 1, 0);

    set_reading(sim, c.kind, c.steps[0]);
    r.start();
    ASSERT_TRUE(r.wait_ready()) << r.error_message();
    check_step(r, c, 0, c.steps[0]);
    for (size_t n = 1; n < c.steps.size(); n++) {
        r.clear_messages();
        set_reading(sim, c.kind, c.steps[n]);
        ASSERT_TRUE(r.scan(c.kind)) << "scan " << n << ": " << r.error_message();
        check_step(r, c, n, c.steps[n]);
    }
    EXPECT_EQ(0u, r.stop());
}

constexpr uint32_t ALARM_BITS = 0x800 | 0x4 | 0x2 | 0x20;
constexpr uint32_t LOGGER = 200000u, SIGNIFICANT = 0x80000000u;

const EvalCase cases[] = {
    {"Scaling", AI,
     [](ChannelConfig &c) {
         c.ChannelFlags |= AF::ScalingEnable;
         c.analog.Gain = 2.0f;
         c.analog.Offset = 1.0f;
     },
     {{10.0, 0, 0xA0, 0x80, {}, {}, 21.0}, {4.5, 0, 0xA0, 0x80, {}, {}, 10.0}}},
    {"SavedReferenceIsSubtracted", AI, [](ChannelConfig &c) { c.ChannelFlags |= AF::ReferenceEnable; },
     {{10.0, 0, 0xA0, 0x80, {}, {}, 6.0}, {4.0, 0, 0xA0, 0x80, {}, {}, 0.0}},
     nullptr,
     {4.0f}},
    {"HighAlarmAtLimitWithoutDelay", AI,
     [](ChannelConfig &c) {
         c.ChannelFlags |= AF::HighAlarmEnable | AF::HighAlarmDriveCommon;
         c.analog.HighAlarmLimit = 100.0f;
         c.analog.HighAlarmPriority = 9;
     },
     {{50.0, 0, ALARM_BITS | 0x40, 0},
      {100.0, 0, ALARM_BITS | 0x40, 0x800 | 0x4 | 0x2 | 0x40, {RAISED}},
      {50.0, 0, 0x822, 0, {CLEARED}}}, /* the side stays as it was */
     [](const rig::AlarmRecord &a) {
         EXPECT_EQ(9, a.priority());
         EXPECT_TRUE(a.high());
         EXPECT_TRUE(a.drive_common());
         EXPECT_EQ(0, a.delay);
         EXPECT_FLOAT_EQ(100.0f, a.value());
     }},
    {"HighAlarmHeldByDeadband", AI,
     [](ChannelConfig &c) {
         c.ChannelFlags |= AF::HighAlarmEnable | AF::HighAlarmDeadbandEnable;
         c.analog.HighAlarmLimit = 100.0f;
         c.analog.HighAlarmDeadband = 95.0f;
     },
     {{50.0, 0, 0x800, 0}, {101.0, 0, 0x804, 0x804, {RAISED}}, {97.0, 0, 0x804, 0x804, {}}, {94.0, 0, 0x800, 0, {CLEARED}}}},
    {"DelayedAlarmLeavesEffectToServer", AI,
     [](ChannelConfig &c) {
         c.ChannelFlags |= AF::HighAlarmEnable;
         c.analog.HighAlarmLimit = 100.0f;
         c.analog.HighAlarmDelay = 10;
     },
     {{50.0, 0, ALARM_BITS | 0x40, 0}, {101.0, 0, ALARM_BITS | 0x40, 0x804, {RAISED}}},
     [](const rig::AlarmRecord &a) { EXPECT_EQ(10, a.delay); }},
    {"LowAlarmAtLimit", AI,
     [](ChannelConfig &c) {
         c.ChannelFlags |= AF::LowAlarmEnable;
         c.analog.LowAlarmLimit = 5.0f;
         c.analog.LowAlarmPriority = 4;
     },
     {{50.0, 0, 0x804, 0}, {5.0, 0, 0x804, 0x800, {RAISED}}, {5.5, 0, 0x804, 0, {CLEARED}}},
     [](const rig::AlarmRecord &a) {
         EXPECT_EQ(4, a.priority());
         EXPECT_FALSE(a.high());
     }},
    {"HighWarningNeedsHighAlarm", AI,
     [](ChannelConfig &c) {
         c.ChannelFlags |= AF::HighWarningEnable | AF::HighAlarmEnable;
         c.analog.HighWarningLimit = 90.0f;
         c.analog.HighAlarmLimit = 100.0f;
     },
     {{50.0, 0, 0x600, 0},
      {90.0, 0, 0xE00, 0x600, {WARNING_RAISED}},
      {95.0, 0, 0xE00, 0x600, {}},
      {80.0, 0, 0x400, 0, {WARNING_CLEARED}}}},
    {"HighWarningWithoutHighAlarm", AI,
     [](ChannelConfig &c) {
         c.ChannelFlags |= AF::HighWarningEnable;
         c.analog.HighWarningLimit = 90.0f;
     },
     {{50.0, 0, 0x400, 0}, {90.0, 0, 0x400, 0, {}}}},
    {"SignificantChange", AI,
     [](ChannelConfig &c) {
         c.ChannelFlags |= AF::SigChangeEnable;
         c.analog.SigChangeValue = -2.0f; /* works as its absolute value */
     },
     {{10.0, 0, 0x1, 0, {}, {}},
      {11.0, 0, 0x1, 0, {}, {}},
      {12.5, 0, 0x1, 0x1, {}, {LOGGER | SIGNIFICANT}},
      {13.0, 0, 0x1, 0, {}, {}}}},
    {"EventsAtTheirLimits", AI,
     [](ChannelConfig &c) {
         c.ChannelFlags |= AF::EventEnable;
         c.analog.HighEventLimit = 50.0f;
         c.analog.LowEventLimit = 10.0f;
     },
     {{30.0, 0, 0x18, 0, {}, {}},
      {50.0, 0, 0x18, 0x18, {}, {LOGGER + 1}},
      {10.0, 0, 0x18, 0x8, {}, {}},
      {30.0, 0, 0x18, 0, {}, {LOGGER - 1}}}},
    {"InvalidReadingRaisesErrorAlarm", AI,
     [](ChannelConfig &c) {
         c.ChannelFlags |= AF::ErrorAlarmEnable | AF::ErrorAlarmDriveCommon;
         c.analog.ErrorAlarmPriority = 7;
         c.analog.ErrorAlarmDelay = 0;
     },
     {{10.0, 0, 0x820, 0}, {10.0, 1, 0x826, 0x822, {RAISED}}, {10.0, 0, 0x820, 0, {CLEARED}}},
     [](const rig::AlarmRecord &a) {
         EXPECT_EQ(7, a.priority());
         EXPECT_TRUE(a.drive_common());
         EXPECT_EQ(NO_VALUE, a.value_bits);
         EXPECT_EQ(0x8000, a.channel & 0x8000);
     }},
    {"DigitalAlarmState", DI,
     [](ChannelConfig &c) {
         c.ChannelFlags |= DF::AlarmEnable | DF::AlarmState | DF::AlarmDriveCommon;
         c.digital.AlarmPriority = 3;
     },
     {{0, 0, 0x807, 0},
      {1, 0, 0x807, 0x807, {RAISED}},
      {1, 0, 0x807, 0x807, {}},
      {0, 0, 0x803, 0, {CLEARED}}},
     [](const rig::AlarmRecord &a) {
         EXPECT_EQ(3, a.priority());
         EXPECT_TRUE(a.drive_common());
         EXPECT_EQ(NO_VALUE, a.value_bits);
     }},
    {"DigitalEventState", DI,
     [](ChannelConfig &c) { c.ChannelFlags |= DF::EventEnable | DF::EventState; },
     {{0, 0, 0x19, 0, {}, {}}, {1, 0, 0x19, 0x19, {}, {LOGGER + 1}}, {0, 0, 0x9, 0, {}, {LOGGER - 1}}}},
    /* A digital channel that no input serves is invalid from the start: the forced
     * scan after marking it invalid must still raise its error alarm. */
    {"UnservedDigitalChannelGetsErrorAlarm", DI,
     [](ChannelConfig &c) {
         c.ChannelFlags |= DF::ErrorAlarmEnable;
         DigitalInputHardware hw = {};
         hw_di_write(&c, &hw);
     },
     {{0, 0, 0x820, 0x820, {RAISED}}}},
};

INSTANTIATE_TEST_SUITE_P(Driver, Evaluation, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<EvalCase> &info) { return std::string(info.param.name); });

} // namespace
