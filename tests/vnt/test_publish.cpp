/* Tests of the channel value publishers: evaluation of analog and digital output
 * channels by a writer that evaluates (status words, values, the alarm server's
 * records, the loggers' codes), storing only for a group whose owner evaluates
 * (NotifyCode 305 to the owner), the frame around a call (notification of the
 * section's waiters, the notify-others switches, value records, Types), and the
 * refusals. The plant (another process) owns the directories, the channel groups
 * and the mailslots, and reads everything back by byte offsets. */
#include <gtest/gtest.h>

#include <windows.h>
#include <errno.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "VNT_MESSAGE.h"
#include "VNT_PUBLISH.h"
#include "plant_client.h"
#include "channel_group_bytes.h"

using plant::PlantProcess;
typedef std::vector<uint8_t> Bytes;

namespace {

constexpr int COUNT = 8;
const DWORD OWNER_PID = 62001, LOGGER_PID = 62002; /* no Wine process has them */

uint32_t u32(const Bytes &b, int at)
{
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

/* A record as the alarm server reads it: kind and flags at 8, channel at 2,
 * delay at 4, value at 12. */
struct Alarm {
    uint32_t flags;
    uint16_t channel, delay;
    uint32_t value;
    bool operator==(const Alarm &o) const
    {
        return flags == o.flags && channel == o.channel && delay == o.delay && value == o.value;
    }
};

std::ostream &operator<<(std::ostream &os, const Alarm &a)
{
    return os << "{flags 0x" << std::hex << a.flags << std::dec << ", channel " << a.channel << ", delay " << a.delay
              << ", value 0x" << std::hex << a.value << std::dec << "}";
}

/* Channel configuration offsets of the analogue and digital layouts. */
constexpr int FLAGS = 28;
constexpr int A_HEL = 44, A_LEL = 48, A_HAL = 52, A_HAD = 56, A_LAL = 60, A_LAD = 64, A_SCV = 68, A_HAP = 72,
              A_LAP = 73, A_HWL = 176, A_LWL = 180, A_HDELAY = 184, A_LDELAY = 186;
constexpr int D_PRIORITY = 96, D_DELAY = 190;

/* Analogue flags. */
constexpr uint32_t EN = 0x1, EV = 0x2, HAE = 0x4, HADE = 0x8, HADC = 0x10, LAE = 0x20, LADE = 0x40,
                   SIG = 0x100, HWE = 0x800, LWE = 0x1000;
/* Digital flags. */
constexpr uint32_t D_ADC = 0x2, D_EV = 0x4, D_AE = 0x8, D_ES = 0x10, D_AS = 0x20;

/* The processors: "ALARM", evaluating owners of PA (analog) and PD (digital),
 * non-evaluating owners of SA and SD, and VR, whose owner wants value records.
 * One logger follows every channel of every group. */
class Publish : public ::testing::Test {
protected:
    PlantProcess p;

    void SetUp() override
    {
        p.create_datprocs({datproc("ALARM", "AL", 0), datproc("CALCA", "PA", 0), datproc("CALCD", "PD", 0),
                           datproc("STORA", "SA", -1, (int32_t)OWNER_PID),
                           datproc("STORD", "SD", -1, (int32_t)OWNER_PID), datproc("VRECS", "VR", 0, 0, 1)});
        plant::LoggerEntry l;
        l.type_name = "trend";
        l.name = "trend1";
        l.pid = (int32_t)LOGGER_PID;
        p.create_loggers({l});
        for (const char *g : {"PA", "PD", "SA", "SD", "VR"}) {
            plant::ChannelGroupLayout layout;
            layout.prefix = g;
            layout.kind = g[1] == 'D' ? 3 : 2;
            layout.count = COUNT;
            layout.state_records = g[0] == 'V';
            p.create_channel_group(layout);
            p.write(event(g), 128 + 1, {0xFF}); /* row 1: the logger follows all */
        }
        p.serve_mailslot(MSG_ALARM_MAILSLOT);
        p.serve_mailslot(slot_of(OWNER_PID));
        p.serve_mailslot(slot_of(LOGGER_PID));
    }

    static std::string data(const std::string &g) { return "qd_" + g; }
    static std::string conf(const std::string &g) { return "qd_" + g + "_conf"; }
    static std::string event(const std::string &g) { return "qd_" + g + "_event"; }
    static int record(int i) { return 128 + 216 * i; }

    void put(const std::string &g, int i, int offset, const Bytes &b) { p.write(conf(g), record(i) + offset, b); }
    void type(const std::string &g, int i, uint8_t t) { put(g, i, 24, {t}); }
    void flags(const std::string &g, int i, uint32_t f) { put(g, i, FLAGS, le32(f)); }
    void status(const std::string &g, int i, uint32_t s) { p.write_u32(data(g), 148 + 4 * i, s); }
    uint32_t status(const std::string &g, int i) { return p.read_u32(data(g), 148 + 4 * i); }
    void value(const std::string &g, int i, float v) { p.write(data(g), 148 + 4 * COUNT + 4 * i, lef(v)); }
    uint32_t value(const std::string &g, int i) { return p.read_u32(data(g), 148 + 4 * COUNT + 4 * i); }

    /* Limits shared by the analog cases. */
    void analog_limits(const std::string &g, int i)
    {
        const std::pair<int, float> limits[] = {{A_HEL, 80}, {A_LEL, 30}, {A_HAL, 100}, {A_HAD, 95}, {A_LAL, 10},
                                                {A_LAD, 15}, {A_SCV, -2}, {A_HWL, 90},  {A_LWL, 20}};
        for (const auto &l : limits)
            put(g, i, l.first, lef(l.second));
        put(g, i, A_HAP, {7, 3});
        put(g, i, A_HDELAY, {0, 0, 10, 0}); /* high side without delay, low side 10 */
    }

    std::vector<Alarm> alarms()
    {
        std::vector<Alarm> out;
        for (const Bytes &b : p.settled_messages(MSG_ALARM_MAILSLOT)) {
            EXPECT_EQ(b.size(), 296u);
            if (b.size() == 296)
                out.push_back({u32(b, 8), (uint16_t)(b[2] | b[3] << 8), (uint16_t)(b[4] | b[5] << 8), u32(b, 12)});
        }
        return out;
    }
    std::vector<uint32_t> codes(DWORD pid) { return p.settled_codes(slot_of(pid)); }
    int pending(const std::string &name) { return p.read_u16(name, p.waiter_slot_offset(name, 1, true) + 6); }
};

const uint32_t NONE = 0x7FFFFFFF;

/* ---- evaluation ----------------------------------------------------------------------------- */

/* One analog channel, its stored word s and value V, the value x published:
 * the word and value afterwards, the alarm server's records and the logger's
 * codes. Alarms: the high side without delay (priority 7, drive common), the low
 * side with delay 10 (priority 3); HAL 100 / HAD 95, LAL 10 / LAD 15, HWL 90,
 * LWL 20, HEL 80, LEL 30, SigChangeValue -2. */
TEST_F(Publish, AnalogEvaluationRaisesHoldsMovesAndClears)
{
    const uint32_t A = EN | HAE | LAE | HADE | LADE | HADC;
    const float nan = NAN;
    struct Case {
        const char *what;
        uint32_t flags, s;
        float v, x;
        bool forced;
        uint32_t want_s;
        std::vector<Alarm> want_alarms;
        std::vector<uint32_t> want_codes;
    } cases[] = {
        {"steady", A, 0x80, 50, 50, false, 0x80, {}, {}},
        {"high alarm at its limit, no delay", A, 0x80, 50, 100, false, 0x8C6,
         {{0x8 | 0x10 | 0x20 | 7u << 7, 1, 0, bits(100)}}, {}},
        {"held by the deadband", A, 0x8C6, 100, 97, false, 0x8C6, {}, {}},
        {"released below the deadband", A, 0x8C6, 97, 94, false, 0xC4, {{1 | 0x8 | 0x10, 1, 0, bits(94)}}, {}},
        {"high to low in one call", A, 0x8C6, 100, 5, false, 0x8C0, {{0x8 | 3u << 7, 1, 10, bits(5)}}, {}},
        {"low alarm with a delay", A, 0x80, 50, 10, false, 0x880, {{0x8 | 3u << 7, 1, 10, bits(10)}}, {}},
        {"forced repeats no standing alarm", A, 0x8C6, 101, 101, true, 0x8C6, {}, {}},
        {"high warning", A | HWE, 0x80, 50, 90, false, 0x680, {{4 | 0x8 | 0x10 | 7u << 7, 1, 0, bits(90)}}, {}},
        {"a warning needs its alarm side", EN | HWE, 0x80, 50, 90, false, 0x80, {}, {}},
        {"warning moves to the low side", A | HWE | LWE, 0x680, 90, 20, false, 0x480,
         {{4 | 0x8 | 3u << 7, 1, 0, bits(20)}}, {}},
        {"forced repeats no standing warning", A | HWE, 0x680, 91, 91, true, 0x680, {}, {}},
        {"warning ends, its side stays", A | HWE, 0x680, 91, 50, false, 0x280, {{5 | 0x8 | 0x10, 1, 0, bits(50)}}, {}},
        {"significant change against the stored value", EN | SIG, 0x80, 50, 52, false, 0x81, {}, {0x80030D40u}},
        {"below the threshold", EN | SIG, 0x81, 50, 51, false, 0x80, {}, {}},
        {"no significant change out of invalid", EN | SIG, 0xA0, 50, 60, false, 0x80, {}, {}},
        {"an invalid enabled channel comes back", A, 0xA0, 0, 100, false, 0x8C6,
         {{0x8 | 0x10 | 0x20 | 7u << 7, 1, 0, bits(100)}}, {}},
        {"disabled: invalid, its alarm cleared", HAE, 0x8C6, 100, 100, false, 0xA4,
         {{1 | 0x8 | 0x10, 1, 0, bits(100)}}, {}},
        {"disabled and invalid: stored only", HAE, 0x8A4, 100, 120, false, 0x8A4, {}, {}},
        {"disabled, forced: its event ends", HAE | EV, 0xAC, 100, 120, true, 0xA4, {}, {199999u}},
        {"event at its high limit", EN | EV, 0x80, 50, 80, false, 0x98, {}, {200001u}},
        {"event moves to the low side", EN | EV, 0x98, 80, 30, false, 0x88, {}, {}},
        {"a value that is not a number is always evaluated", EN, 0x81, nan, nan, false, 0x80, {}, {}},
    };
    const ChannelPrefix pa = px("PA");
    analog_limits("PA", 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        flags("PA", 0, c.flags);
        status("PA", 0, c.s);
        value("PA", 0, c.v);
        ASSERT_EQ(pub_analog_values(c.forced, 1, &pa, 1, 1, &c.x, "pc", "op"), 0);
        EXPECT_EQ(status("PA", 0), c.want_s) << std::hex << status("PA", 0);
        EXPECT_EQ(value("PA", 0), bits(c.x));
        EXPECT_EQ(alarms(), c.want_alarms);
        EXPECT_EQ(codes(LOGGER_PID), c.want_codes);
    }
    EXPECT_TRUE(codes(OWNER_PID).empty());
}

/* One digital output; b is the state published. Alarm state 1 with priority 9,
 * drive common and the delay of the case; event state 0. */
TEST_F(Publish, DigitalEvaluationFollowsAlarmAndEventStates)
{
    const uint32_t A = EN | D_AE | D_AS | D_ADC;
    struct Case {
        const char *what;
        uint32_t flags, s, b;
        uint16_t delay;
        bool forced;
        uint32_t want_s;
        std::vector<Alarm> want_alarms;
        std::vector<uint32_t> want_codes;
    } cases[] = {
        {"alarm state, no delay", A, 0x0, 1, 0, false, 0x847, {{0x10 | 0x20 | 9u << 7, 1, 0, bits(1)}}, {}},
        {"unchanged", A, 0x847, 1, 0, false, 0x847, {}, {}},
        {"leaves the alarm state", A, 0x847, 0, 0, false, 0x44, {{1 | 0x10, 1, 0, bits(0)}}, {}},
        {"alarm state with a delay", A, 0x0, 1, 10, false, 0x805, {{0x10 | 0x20 | 9u << 7, 1, 10, bits(1)}}, {}},
        {"event state", EN | D_EV, 0x1, 0, 0, false, 0x8, {}, {200001u}},
        {"event ends", EN | D_EV, 0x8, 1, 0, false, 0x1, {}, {199999u}},
        {"disabled: invalid", D_AE | D_AS, 0x1, 1, 0, false, 0x21, {}, {}},
        {"an invalid enabled channel comes back", EN | D_AE | D_AS, 0x20, 1, 0, false, 0x847,
         {{0x10 | 9u << 7, 1, 0, bits(1)}}, {}},
        {"forced drops a stale analogue bit", EN, 0x80, 0, 0, true, 0x0, {}, {}},
    };
    const ChannelPrefix pd = px("PD");
    put("PD", 0, D_PRIORITY, {9});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        flags("PD", 0, c.flags);
        put("PD", 0, D_DELAY, {(uint8_t)c.delay, 0});
        status("PD", 0, c.s);
        ASSERT_EQ(pub_digital_values(c.forced, 1, &pd, 1, 1, &c.b, "pc", "op"), 0);
        EXPECT_EQ(status("PD", 0), c.want_s) << std::hex << status("PD", 0);
        EXPECT_EQ(alarms(), c.want_alarms);
        EXPECT_EQ(codes(LOGGER_PID), c.want_codes);
    }
}

/* ---- the frame ------------------------------------------------------------------------------ */

/* A group whose owner evaluates: values are stored, digital words change only in
 * bit 0, and the owner hears 305 after every call, changed or not. */
TEST_F(Publish, NonEvaluatingGroupsStoreAndTellTheOwner)
{
    const ChannelPrefix sa = px("SA"), sd = px("SD");
    for (int i = 0; i < COUNT; i++) {
        flags("SA", i, EN | HAE);
        flags("SD", i, EN | D_AE | D_AS);
        status("SA", i, 0x8A4);
        status("SD", i, 0x8A4 | (i & 1));
        value("SA", i, 1.0f);
    }
    put("SA", 0, A_HAL, lef(10));
    const float x[3] = {500, 1, -7};
    const uint32_t b[3] = {1, 0xFE, 0}; /* only bit 0 counts */
    ASSERT_EQ(pub_analog(&sa, 2, 4, x), 0);
    ASSERT_EQ(pub_digital(&sd, 2, 4, b), 0);
    ASSERT_EQ(pub_digital(&sd, 2, 4, b), 0);
    for (int i = 0; i < COUNT; i++) {
        SCOPED_TRACE("channel " + std::to_string(i + 1));
        bool in = i >= 1 && i <= 3;
        EXPECT_EQ(value("SA", i), bits(in ? x[i - 1] : 1.0f));
        EXPECT_EQ(status("SA", i), 0x8A4u);
        EXPECT_EQ(status("SD", i), in ? 0x8A4u | b[i - 1] % 2 : 0x8A4u | (i & 1));
    }
    EXPECT_EQ(codes(OWNER_PID), std::vector<uint32_t>(3, 305u));
    EXPECT_TRUE(alarms().empty());
    EXPECT_TRUE(codes(LOGGER_PID).empty());
}

/* An evaluating call that changes nothing still ends its update with a
 * notification; with the switch on, the caller's own waiter slot is left alone.
 * The two switches are separate. */
TEST_F(Publish, EvaluatingCallsNotifyAndTheSwitchSparesTheCaller)
{
    const ChannelPrefix pa = px("PA"), pd = px("PD");
    for (int i = 0; i < COUNT; i++) {
        flags("PA", i, EN);
        status("PA", i, 0x80);
        value("PA", i, 5);
        flags("PD", i, EN);
    }
    const int slot_pa = p.waiter_slot_offset(data("PA"), 1, true), slot_pd = p.waiter_slot_offset(data("PD"), 1, true);
    p.write_u32(data("PA"), slot_pa, GetCurrentProcessId());
    p.write_u32(data("PD"), slot_pd, GetCurrentProcessId());
    const float x[COUNT] = {5, 5, 5, 5, 5, 5, 5, 5};
    const uint32_t b[COUNT] = {};
    int a = pending(data("PA")), d = pending(data("PD"));

    ASSERT_EQ(pub_analog(&pa, 1, COUNT, x), 0);
    EXPECT_EQ(pending(data("PA")), ++a);
    EXPECT_EQ(p.read_u16(data("PA"), 108), 0); /* the update has ended */
    pub_analog_notify_others(1);
    ASSERT_EQ(pub_analog(&pa, 1, COUNT, x), 0);
    ASSERT_EQ(pub_digital(&pd, 1, COUNT, b), 0);
    EXPECT_EQ(pending(data("PA")), a);
    EXPECT_EQ(pending(data("PD")), ++d);
    pub_digital_notify_others(1);
    pub_analog_notify_others(0);
    ASSERT_EQ(pub_digital(&pd, 1, COUNT, b), 0);
    ASSERT_EQ(pub_analog(&pa, 1, COUNT, x), 0);
    EXPECT_EQ(pending(data("PD")), d);
    EXPECT_EQ(pending(data("PA")), ++a);
    EXPECT_EQ(p.read_u16(data("PA"), 108), 0);
    for (int i = 0; i < COUNT; i++)
        EXPECT_EQ(status("PA", i), 0x80u);
    EXPECT_TRUE(alarms().empty());
    EXPECT_TRUE(codes(OWNER_PID).empty());
}

/* Each publisher touches only the records of its own Type in a mixed range. */
TEST_F(Publish, ARangeChangesOnlyThePublishersType)
{
    const ChannelPrefix pa = px("PA");
    for (int i = 0; i < COUNT; i++) {
        type("PA", i, i == 2 || i == 5 ? 3 : i == 6 ? 0 : 2);
        flags("PA", i, EN);
        status("PA", i, 0x80);
        value("PA", i, 0);
    }
    const float x[COUNT] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint32_t b[COUNT] = {1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(pub_analog_forced(&pa, 1, COUNT, x), 0);
    ASSERT_EQ(pub_digital_forced(&pa, 1, COUNT, b), 0);
    for (int i = 0; i < COUNT; i++) {
        SCOPED_TRACE("channel " + std::to_string(i + 1));
        bool analog = i != 2 && i != 5 && i != 6, digital = i == 2 || i == 5;
        EXPECT_EQ(value("PA", i), bits(analog ? x[i] : 0.0f));
        EXPECT_EQ(status("PA", i), digital ? 0x1u : 0x80u);
    }
}

/* An owner that wants value records gets state 4 and the value in each stored
 * channel's state record. */
TEST_F(Publish, ValueRecordsForOwnersThatWantThem)
{
    const ChannelPrefix vr = px("VR");
    const int states = 148 + 8 * COUNT;
    for (int i = 0; i < COUNT; i++)
        flags("VR", i, EN);
    const float x[2] = {12.5f, -1};
    ASSERT_EQ(pub_analog(&vr, 3, 4, x), 0);
    for (int i = 0; i < COUNT; i++) {
        SCOPED_TRACE("channel " + std::to_string(i + 1));
        bool in = i == 2 || i == 3;
        EXPECT_EQ(p.read_u16(data("VR"), states + 264 * i), in ? 4 : 0);
        EXPECT_EQ(p.read_u32(data("VR"), states + 264 * i + 8), in ? bits(x[i - 2]) : 0u);
    }
}

/* Refused before the lock is taken (the plant holds it): ranges outside the
 * group, an analog call into a group of 4 bytes per channel and a group without a
 * data section. */
TEST_F(Publish, RefusalsComeBeforeTheLock)
{
    struct Case {
        const char *prefix;
        int first, last;
        bool analog;
    } refused[] = {{"PA", 0, 1, true}, {"PA", 1, 0, true},  {"PA", 1, 9, true},
                   {"PA", 9, 9, false}, {"PD", 1, 1, true}, {"QQ", 1, 1, false}, {"PD", -1, 1, false}};
    const float x[COUNT] = {};
    const uint32_t b[COUNT] = {};
    p.lock(data("PA"));
    p.lock(data("PD"));
    for (const Case &c : refused) {
        const ChannelPrefix prefix = px(c.prefix);
        EXPECT_EQ(c.analog ? pub_analog(&prefix, c.first, c.last, x) : pub_digital(&prefix, c.first, c.last, b), -1)
            << c.prefix << " " << c.first << ".." << c.last;
    }
    p.unlock(data("PA"));
    p.unlock(data("PD"));
    const ChannelPrefix pd = px("PD");
    EXPECT_EQ(pub_digital(&pd, COUNT, COUNT, b), 0);
    EXPECT_EQ(pub_digital_unlocked(&pd, 1, 1, b), 0);
}

/* A group's configuration section must hold a record for every channel up to
 * last: SC has 4 records for 8 channels, SN none at all. */
TEST_F(Publish, GroupsWithoutTheirConfigurationRecordsAreRefused)
{
    for (const char *g : {"SC", "SN"}) {
        p.create_section(data(g), 20 + 8 * COUNT, plant::Layout::Nt);
        p.write(data(g), 128, {(uint8_t)g[0], (uint8_t)g[1], 8, 0, COUNT, 0});
    }
    p.create_section(conf("SC"), 216 * 4, plant::Layout::Nt);
    for (int i = 0; i < 4; i++)
        p.write(conf("SC"), record(i) + 24, {2});
    const ChannelPrefix sc = px("SC"), sn = px("SN");
    const float x[COUNT] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint32_t b[COUNT] = {};
    EXPECT_EQ(pub_analog(&sc, 1, 5, x), -1);
    EXPECT_EQ(pub_digital(&sc, 1, 8, b), -1);
    EXPECT_EQ(pub_analog(&sn, 1, 1, x), -1);
    EXPECT_EQ(pub_digital(&sn, 1, 1, b), -1);
    EXPECT_EQ(value("SC", 0), 0u);
    EXPECT_EQ(pub_analog(&sc, 1, 4, x), 0);
    EXPECT_EQ(value("SC", 3), bits(4));
}

} // namespace
