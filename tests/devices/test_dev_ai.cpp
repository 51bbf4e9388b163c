/* The analog input command set against the simulated instrument: the set-up
 * commands per model, the reading queries, what a reply is worth, and what a
 * failure stops. */
#include <gtest/gtest.h>

#include <errno.h>
#include <math.h>

#include "dev_command_sets.h"
#include "instrument_bench.h"
#include "link.h"

namespace {

/* A TCP reply that did not come in time: the socket layer's time-out code. */
const int TCP_TIMEOUT = 10060;

struct ConfigureCase {
    int model;
    std::vector<ChannelConfig> channels;
    Log expected;
};

ChannelConfig configured(ChannelConfig record)
{
    ai_set(record, AI_CONFIGURE, 1);
    return record;
}

std::vector<ConfigureCase> configure_cases()
{
    std::vector<ConfigureCase> cases;

    /* 218: the input group letter by the input's first character; FILTER with
     * points and window only when the filter is on; an input with Configure clear,
     * a disabled one and an enabled one without a name get nothing. */
    ChannelConfig in4 = configured(ai_channel("4"));
    ai_set(in4, AI_SENSOR_TYPE, 2);
    ai_curve_set(in4, AI_CURVE, 5);
    ChannelConfig in5 = configured(ai_channel("5"));
    ai_set(in5, AI_SENSOR_TYPE, 3);
    ai_curve_set(in5, AI_CURVE, 6);
    ai_curve_set(in5, AI_FILTER, 1);
    ai_curve_set(in5, AI_FILTER_POINTS, 10);
    AnalogInputHardware hw5 = hw_ai_read(&in5);
    hw5.window = 3;
    hw_ai_write(&in5, &hw5);
    cases.push_back({218,
                     {in4, in5, ai_channel("6"), disabled(configured(ai_channel("7"))), configured(ai_channel(""))},
                     lines({"MODE 2", "INTYPE A,2", "INCRV 4,5", "FILTER 4,0", "INTYPE B,3", "INCRV 5,6",
                            "FILTER 5,1,10,3", "MODE 0"})});

    /* 340: the loops' input settings saved first and restored after; sensor type
     * 0 takes its own fields; a type the input already has is not sent again. */
    ChannelConfig a = configured(ai_channel("A"));
    ai_set(a, AI_SENSOR_TYPE, 0);
    ai_set(a, AI_COMPENSATION, 1);
    ai_set(a, AI_UNITS_MODE, 1);
    ai_set(a, AI_COEFFICIENT, 1);
    ai_set(a, AI_INPUT_EXCITATION, 3);
    ai_set(a, AI_RANGE, 4);
    ai_curve_set(a, AI_CURVE, 21);
    ChannelConfig b = configured(ai_channel("B"));
    ai_set(b, AI_SENSOR_TYPE, 1); /* the instrument's own type of B */
    ChannelConfig c1 = configured(ai_channel("C1"));
    ai_set(c1, AI_SENSOR_TYPE, 3);
    ai_set(c1, AI_COMPENSATION, 2); /* sent only with sensor type 0 */
    cases.push_back({340,
                     {a, b, c1},
                     lines({"MODE 2", "CSET? 1", "CSET? 2", "INSET A,1,1", "INTYPE A,0,2,2,3,5", "INCRV A,21",
                            "FILTER A,0", "INSET B,1", "INTYPE? B", "INCRV B,0", "FILTER B,0", "INSET C1,1",
                            "INTYPE? C1", "INTYPE C1,3", "INCRV C1,0", "FILTER C1,0", "CSET 1,A,1,1,0",
                            "CSET 2,B,1,1,0", "MODE 0"})});

    /* 350: "Reading" 3 reads as sensor units, 3 in INTYPE like 2; a name with a
     * ';' would make two commands and is never sent. */
    ChannelConfig in_a = configured(ai_channel("A", 3));
    ai_set(in_a, AI_SENSOR_TYPE, 2);
    ai_set(in_a, AI_RANGE, 3);
    ai_set(in_a, AI_COMPENSATION, 1);
    ai_set(in_a, AI_UNITS_MODE, 1);
    ai_curve_set(in_a, AI_AUTORANGE, 1);
    ai_curve_set(in_a, AI_CURVE, 4);
    ai_curve_set(in_a, AI_FILTER, 1);
    ai_curve_set(in_a, AI_FILTER_POINTS, 8);
    ChannelConfig in_b = configured(ai_channel("B", 1));
    cases.push_back({350,
                     {in_a, in_b, configured(ai_channel("A;B")), configured(ai_channel("A,B"))},
                     lines({"MODE 2", "INTYPE A,2,1,3,1,3,1", "INCRV A,4", "FILTER A,1,8,1", "INTYPE B,0,0,0,0,2,0",
                            "INCRV B,0", "FILTER B,0", "MODE 0"})});

    /* 370: INSET, RDGRNG with excitation and range plus one and the inverse of
     * "Excitation On", FILTER with the settle time; one loop's CSET kept. */
    ChannelConfig one = configured(ai_channel("1"));
    AnalogInputHardware hw1 = hw_ai_read(&one);
    hw1.dwell_time = 10;
    hw1.pause_time = 5;
    hw1.settle_time = 4;
    hw1.window = 20;
    hw_ai_write(&one, &hw1);
    ai_set(one, AI_COEFFICIENT, 1);
    ai_set(one, AI_UNITS_MODE, 1);
    ai_set(one, AI_INPUT_EXCITATION, 4);
    ai_set(one, AI_RANGE, 6);
    ai_curve_set(one, AI_CURVE, 3);
    ai_curve_set(one, AI_AUTORANGE, 1);
    ai_curve_set(one, AI_FILTER, 1);
    ChannelConfig two = configured(ai_channel("2"));
    ai_curve_set(two, AI_EXCITATION_ON, 1);
    cases.push_back({370,
                     {one, two},
                     lines({"MODE 2", "CSET?", "INSET 1,1,10,5,3,1", "RDGRNG 1,1,5,7,1,1", "FILTER 1,1,4,20",
                            "INSET 2,1,1,3,0,0", "RDGRNG 2,0,1,1,0,0", "FILTER 2,0", "CSET 1,0,1,0,1,8,+100.0000",
                            "MODE 0"})});

    /* Another model: the frame and nothing in it. */
    cases.push_back({999, {configured(ai_channel("A"))}, lines({"MODE 2", "MODE 0"})});
    return cases;
}

} // namespace

TEST(DevAi, ConfigureSendsEachModelsInputSetUp)
{
    for (ConfigureCase &c : configure_cases()) {
        SCOPED_TRACE("model " + std::to_string(c.model));
        InstrumentBench bench(c.model, {KIND_AI});
        EXPECT_EQ(dev_configure_ai(&bench.config, (int)c.channels.size(), c.channels.data()), 0) << errno;
        Log log = bench.commands();
        EXPECT_EQ(log, c.expected) << show(log);
    }
}

TEST(DevAi, ScanReadsStatusAndReadingOfEachServedInput)
{
    struct Reading {
        const char *input;
        unsigned reading;
        const char *query; /* expected reading query, null: nothing sent */
        float value;       /* expected value; NAN: left as it was */
        bool invalid;
    };
    struct Case {
        int model;
        std::vector<Reading> inputs;
    } cases[] = {
        {340,
         {{"A", AI_READING_KELVIN, "KRDG?A", 10.0f, false},
          {"B", AI_READING_CELSIUS, "CRDG?B", 11.0f - 273.15f, false},
          {"C1", AI_READING_SENSOR, "SRDG?C1", 102.0f, false},
          {"C2", 3, "SRDG?C2", 103.0f, false},
          {"D2", AI_READING_KELVIN, "KRDG?D2", NAN, true}, /* a reading status error */
          {"", AI_READING_KELVIN, nullptr, NAN, true},     /* enabled without a name */
          {"A;B", AI_READING_KELVIN, nullptr, NAN, true}}},
        {370,
         {{"1", AI_READING_KELVIN, "RDGK?1", 10.0f, false},
          {"2", AI_READING_CELSIUS, "RDGPWR?2", 2e-9f, false},
          {"3", AI_READING_SENSOR, "RDGR?3", 102.0f, false},
          {"4", 3, "RDGR?4", 103.0f, false}}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE("model " + std::to_string(c.model));
        InstrumentBench bench(c.model, {KIND_AI});
        if (c.model == 340)
            bench.sim.status("D2", 16);
        std::vector<ChannelConfig> records;
        for (const Reading &r : c.inputs)
            records.push_back(ai_channel(r.input, r.reading));
        records.push_back(disabled(ai_channel("A"))); /* left to the scan cycle */
        size_t n = records.size();
        std::vector<ChannelStatus> status(n, ST_ALARM | ST_OTHER_100);
        std::vector<float> values(n, -1.0f);
        ASSERT_EQ(dev_scan_ai(&bench.config, (int)n, records.data(), status.data(), values.data()), 0) << errno;

        Log expected = lines({"MODE 2"});
        for (const Reading &r : c.inputs) {
            if (!r.query)
                continue;
            expected.push_back(std::string("RDGST?") + r.input + "\r\n");
            expected.push_back(std::string(r.query) + "\r\n");
        }
        expected.push_back("MODE 0\r\n");
        Log log = bench.commands();
        EXPECT_EQ(log, expected) << show(log);

        for (size_t i = 0; i < c.inputs.size(); i++) {
            const Reading &r = c.inputs[i];
            SCOPED_TRACE(r.input);
            EXPECT_EQ((status[i] & ST_INVALID) != 0, r.invalid);
            EXPECT_EQ(status[i] & ~ST_INVALID, ST_ALARM | ST_OTHER_100); /* the other bits stay */
            if (isnan(r.value)) {
                EXPECT_EQ(values[i], -1.0f);
            } else {
                EXPECT_NEAR(values[i], r.value, fabs(r.value) * 1e-4);
            }
        }
        EXPECT_EQ(status[n - 1], ST_ALARM | ST_OTHER_100);
        EXPECT_EQ(values[n - 1], -1.0f);
    }
}

TEST(DevAi, AFailedQueryEndsConfigureAtOnce)
{
    /* 340: the first input's INTYPE? goes unanswered. Nothing after it is sent:
     * not its curve, not the next input, not the loops' restore, not "MODE 0". */
    {
        InstrumentBench bench(340, {KIND_AI});
        ChannelConfig a = configured(ai_channel("A"));
        ai_set(a, AI_SENSOR_TYPE, 2);
        ChannelConfig b = configured(ai_channel("B"));
        ai_set(b, AI_SENSOR_TYPE, 0);
        std::vector<ChannelConfig> records = {a, b};
        bench.sim.fault("noreply 1 INTYPE?");
        errno = 0;
        EXPECT_EQ(dev_configure_ai(&bench.config, 2, records.data()), -1);
        EXPECT_EQ(errno, TCP_TIMEOUT);
        Log log = bench.commands();
        EXPECT_EQ(log, lines({"MODE 2", "CSET? 1", "CSET? 2", "INSET A,1", "INTYPE? A"})) << show(log);
    }
    /* A loop setting that cannot be read stops configure before any input. */
    {
        InstrumentBench bench(370, {KIND_AI});
        std::vector<ChannelConfig> records = {configured(ai_channel("1"))};
        bench.sim.fault("noreply 1 CSET?");
        EXPECT_EQ(dev_configure_ai(&bench.config, 1, records.data()), -1);
        Log log = bench.commands();
        EXPECT_EQ(log, lines({"MODE 2", "CSET?"})) << show(log);
    }
}

TEST(DevAi, LoopSettingsAreRestoredOnlyAsCleanCommands)
{
    /* Loop 1's CSET? reply is garbage (a control character), loop 2's would carry
     * a second command after a ';': neither goes back. */
    InstrumentBench bench(340, {KIND_AI});
    bench.sim.set("CSET 2,B;RANGE 5,1,1,0");
    ASSERT_EQ(bench.sim.ask("CSET? 2"), "B;RANGE 5,1,1,0");
    bench.sim.fault("garbage 1 CSET?");
    std::vector<ChannelConfig> records = {configured(ai_channel("A"))};
    ai_set(records[0], AI_SENSOR_TYPE, 0);
    EXPECT_EQ(dev_configure_ai(&bench.config, 1, records.data()), 0) << errno;
    Log log = bench.commands();
    EXPECT_EQ(log, lines({"MODE 2", "CSET? 1", "CSET? 2", "INSET A,1,0", "INTYPE A,0,1,1,0,1", "INCRV A,0",
                          "FILTER A,0", "MODE 0"}))
        << show(log);
}

TEST(DevAi, ScanFailsOnAReplyItCannotUse)
{
    struct Case {
        const char *fault;
        int errno_expected;
        Log expected;
    } cases[] = {
        {"garbage 1 KRDG?", 13, lines({"MODE 2", "RDGST?A", "KRDG?A"})},
        {"garbage 1 RDGST?", 13, lines({"MODE 2", "RDGST?A"})},
        {"noreply 1 RDGST?", TCP_TIMEOUT, lines({"MODE 2", "RDGST?A"})},
    };
    InstrumentBench bench(340, {KIND_AI});
    std::vector<ChannelConfig> records = {ai_channel("A"), ai_channel("B")};
    for (Case &c : cases) {
        SCOPED_TRACE(c.fault);
        bench.sim.fault(c.fault);
        std::vector<ChannelStatus> status(2, 0);
        std::vector<float> values(2, -1.0f);
        errno = 0;
        EXPECT_EQ(dev_scan_ai(&bench.config, 2, records.data(), status.data(), values.data()), -1);
        EXPECT_EQ(errno, c.errno_expected);
        EXPECT_EQ(values[0], -1.0f);
        Log log = bench.commands();
        EXPECT_EQ(log, c.expected) << show(log);
        bench.sim.clear_faults();
    }
}

TEST(DevAi, AStopEndsTheInputSetUp)
{
    InstrumentBench bench(218, {KIND_AI});
    static int calls;
    calls = 0;
    dev_running_probe = [] { return ++calls <= 1 ? 1 : 0; }; /* the stop arrives during the first input */
    std::vector<ChannelConfig> records = {configured(ai_channel("1")), configured(ai_channel("2"))};
    EXPECT_EQ(dev_configure_ai(&bench.config, 2, records.data()), 0);
    dev_running_probe = nullptr;
    Log log = bench.commands();
    EXPECT_EQ(log, lines({"MODE 2", "INTYPE A,0", "INCRV 1,0", "FILTER 1,0", "MODE 0"})) << show(log);
}
