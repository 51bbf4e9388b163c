/* Control loops and analog outputs against the simulated instrument: the first
 * scan after configure adopts the instrument's values, later scans send only
 * changed requests, in their command groups, within their limits; a request the
 * instrument would never get marks its channel invalid. */
#include <gtest/gtest.h>

#include <errno.h>
#include <math.h>
#include <string.h>

#include "dev_command_sets.h"
#include "dev_io.h"
#include "instrument_bench.h"

namespace {

/* One scan of kind ao as the framework runs it: the section's arrays in, the
 * published copy updated after. */
struct AoChannels {
    std::vector<ChannelConfig> records;
    std::vector<ChannelStatus> status;
    std::vector<float> values;

    explicit AoChannels(std::vector<ChannelConfig> r) : records(std::move(r))
    {
        status.assign(records.size(), 0);
        values.assign(records.size(), 0.0f);
    }
    int scan(InstrumentBench &bench)
    {
        int rc = dev_scan_ao(&bench.config, (int)records.size(), records.data(), status.data(), values.data());
        if (rc == 0)
            bench.publish_ao(values);
        return rc;
    }
    bool invalid(size_t i) const { return (status[i] & ST_INVALID) != 0; }
};

} // namespace

TEST(DevAo, Model340AdoptsThenSendsChangedRequestsInTheirGroups)
{
    InstrumentBench bench(340, {KIND_AO});
    AoChannels ch({ao_loop(1, LP_SETPOINT), ao_loop(1, LP_MAX_CURRENT), ao_loop(2, LP_MAX_CURRENT),
                   ao_loop(2, LP_P), ao_output(1), ao_output(2, 100.0f, 0.0f, false, true), ao_loop(3, LP_SETPOINT),
                   ao_loop(1, LP_ENABLE), ao_loop(2, LP_HEATER_RANGE)});
    bench.sim.set("SETP 1,12.5");
    bench.sim.set("ANALOG 1,0,2,B,3,100.0,0.0,7.5");
    bench.sim.analog_level(2, 42.0);
    bench.publish_ao(ch.values);

    ASSERT_EQ(dev_configure_ao(&bench.config, (int)ch.records.size(), ch.records.data()), 0);
    EXPECT_EQ(bench.commands(), Log{}); /* the ao configure sends nothing on 340 */

    /* Adopting: every marked group is read, no loop setting is sent, each analog
     * output gets its settings back with its own value; output 2 under PID control
     * in mode 3 (the loop drives it from then on). Max current and heater range of loop 2 are the main heater's
     * (CLIMI and RANGE carry no loop): those channels are invalid. */
    ASSERT_EQ(ch.scan(bench), 0) << errno;
    Log log = bench.commands();
    EXPECT_EQ(log, lines({"MODE 2", "CLIMIT? 1", "CLIMI?", "SETP? 1", "CSET? 1", "PID? 2", "AOUT? 1", "ANALOG?1",
                          "ANALOG 1,0,2,B,3,100.000000,0.000000,7.500000", "AOUT? 2", "ANALOG?2",
                          "ANALOG 2,0,3,A,1,100.000000,0.000000,0.000000", "MODE 0"}))
        << show(log);
    EXPECT_FLOAT_EQ(ch.values[0], 12.5f);
    EXPECT_FLOAT_EQ(ch.values[1], 1.5f); /* code 5: the CLIMI? value */
    EXPECT_TRUE(ch.invalid(2));
    EXPECT_FLOAT_EQ(ch.values[3], 50.0f);
    EXPECT_FLOAT_EQ(ch.values[4], 7.5f);
    EXPECT_FLOAT_EQ(ch.values[5], 0.0f);
    EXPECT_TRUE(ch.invalid(6));
    EXPECT_FLOAT_EQ(ch.values[7], 1.0f);
    EXPECT_TRUE(ch.invalid(8));
    for (size_t i : {0u, 1u, 3u, 4u, 5u, 7u})
        EXPECT_FALSE(ch.invalid(i)) << i;

    /* Requests: setpoint, a max current above its limit, P of loop 2, output 1's
     * value, and output 2's (PID controlled: never sent). */
    ch.values[0] = 4.5f;
    ch.values[1] = 3.0f;
    ch.values[3] = 60.0f;
    ch.values[4] = 25.0f;
    ch.values[5] = 30.0f;
    ASSERT_EQ(ch.scan(bench), 0) << errno;
    log = bench.commands();
    EXPECT_EQ(log, lines({"MODE 2", "CLIMIT? 1", "CLIMI?", "SETP? 1", "CSET? 1", "PID? 2", "AOUT? 1", "ANALOG?1",
                          "ANALOG 1,0,2,B,3,100.000000,0.000000,25.000000", "AOUT? 2",
                          "CLIMIT 1, 475.000000, 10.000000, 10.000000, 5, 5", "CLIMI 2.000000",
                          "SETP 1, 4.500000", "PID 2, 60.000000, 20.000000, 0.000000", "MODE 0"}))
        << show(log);
    EXPECT_FLOAT_EQ(ch.values[0], 4.5f);
    EXPECT_FLOAT_EQ(ch.values[1], 2.0f);
    EXPECT_FLOAT_EQ(ch.values[3], 60.0f);
    EXPECT_FLOAT_EQ(ch.values[4], 25.0f);
    EXPECT_FLOAT_EQ(ch.values[5], 42.0f);

    /* Unchanged: nothing is sent, the channels show the instrument's values. */
    ASSERT_EQ(ch.scan(bench), 0) << errno;
    log = bench.commands();
    EXPECT_EQ(log, lines({"MODE 2", "CLIMIT? 1", "CLIMI?", "SETP? 1", "CSET? 1", "PID? 2", "AOUT? 1", "AOUT? 2",
                          "MODE 0"}))
        << show(log);
    EXPECT_FLOAT_EQ(ch.values[0], 4.5f);
    EXPECT_FLOAT_EQ(ch.values[1], 2.0f);
    EXPECT_FLOAT_EQ(ch.values[4], 25.0f);
}

TEST(DevAo, Model350HeaterSettingsGoOutInTheirOwnLoopsHtrset)
{
    InstrumentBench bench(350, {KIND_AO, KIND_AI});
    AoChannels ch({ao_loop(2, LP_HEATER_OUTPUT_DISPLAY), ao_loop(3, LP_MAX_CURRENT),
                   ao_output(3, 50.0f, -50.0f, true), ao_loop(1, LP_AUTOTUNE), ao_loop(4, LP_MODE),
                   ao_loop(3, LP_HEATER_RESISTANCE)});
    bench.publish_ao(ch.values);
    ASSERT_EQ(dev_configure_ao(&bench.config, (int)ch.records.size(), ch.records.data()), 0) << errno;
    Log log = bench.commands();
    EXPECT_EQ(log, lines({"ANALOG?3", "ANALOG 3,1,1,50.000000,-50.000000,1"})) << show(log);

    /* ai follows ao: no "MODE 0" from this scan. */
    ASSERT_EQ(ch.scan(bench), 0) << errno;
    log = bench.commands();
    EXPECT_EQ(log, lines({"MODE 2", "TUNTEST?", "HTRSET? 2", "OUTMODE? 4", "MOUT? 3", "MOUT 3,0.000000"})) << show(log);
    EXPECT_FLOAT_EQ(ch.values[0], 1.0f);
    EXPECT_TRUE(ch.invalid(1)); /* loops 3 and 4 have no heater settings */
    EXPECT_TRUE(ch.invalid(5));
    EXPECT_FLOAT_EQ(ch.values[4], 1.0f);

    ch.values[0] = 2.0f;  /* loop 2's display: its own HTRSET */
    ch.values[1] = 1.5f;  /* loop 3's max current: never sent */
    ch.values[2] = 12.5f;
    ch.values[3] = 1.0f;
    ch.values[4] = 9.0f;  /* above 5 */
    ASSERT_EQ(ch.scan(bench), 0) << errno;
    log = bench.commands();
    EXPECT_EQ(log, lines({"MODE 2", "TUNTEST?", "HTRSET? 2", "OUTMODE? 4", "MOUT? 3", "MOUT 3,12.500000",
                          "ATUNE 1, 1", "HTRSET 2, 25, 2, 1.000000, 2", "OUTMODE 4, 5, 1, 0"}))
        << show(log);
    EXPECT_FLOAT_EQ(ch.values[0], 2.0f);
    EXPECT_TRUE(ch.invalid(1));
    EXPECT_FLOAT_EQ(ch.values[2], 12.5f);
    EXPECT_FLOAT_EQ(ch.values[4], 5.0f);

    /* An output whose MOUT? reply cannot be read is invalid and shows the last
     * value in force; the other channels are served as usual. */
    bench.sim.fault("garbage 1 MOUT?");
    ch.values[2] = 20.0f;
    ASSERT_EQ(ch.scan(bench), 0) << errno;
    log = bench.commands();
    EXPECT_EQ(log, lines({"MODE 2", "TUNTEST?", "HTRSET? 2", "OUTMODE? 4", "MOUT? 3"})) << show(log);
    EXPECT_TRUE(ch.invalid(2));
    EXPECT_FLOAT_EQ(ch.values[2], 12.5f);
    EXPECT_FALSE(ch.invalid(0));
    EXPECT_FLOAT_EQ(ch.values[3], 1.0f); /* TUNTEST? follows ATUNE */

    /* A configure whose ANALOG? reply does not read fails before it sends any of it back. */
    bench.sim.fault("garbage 1 ANALOG?");
    errno = 0;
    EXPECT_EQ(dev_configure_ao(&bench.config, (int)ch.records.size(), ch.records.data()), -1);
    EXPECT_EQ(errno, 13);
    log = bench.commands();
    EXPECT_EQ(log, lines({"ANALOG?3"})) << show(log);
}

TEST(DevAo, Model370LimitsAndPidControlledOutput)
{
    InstrumentBench bench(370, {KIND_AO});
    AoChannels ch({ao_loop(1, LP_HEATER_RESISTANCE), ao_loop(1, LP_HEATER_RANGE), ao_loop(1, LP_SETPOINT_LIMIT),
                   ao_loop(1, LP_P), ao_output(1, 100.0f, 0.0f, false, true), ao_loop(2, LP_SETPOINT)});
    bench.publish_ao(ch.values);
    bench.sim.analog_level(1, 33.0);
    ASSERT_EQ(dev_configure_ao(&bench.config, (int)ch.records.size(), ch.records.data()), 0);
    ASSERT_EQ(ch.scan(bench), 0) << errno;
    Log log = bench.commands();
    EXPECT_EQ(log, lines({"MODE 2", "HTRRNG?", "PID?", "CSET?", "AOUT? 1", "ANALOG?1",
                          "ANALOG 1,0,3,A,1,100.000000,0.000000,0.000000", "MODE 0"}))
        << show(log);
    EXPECT_FLOAT_EQ(ch.values[0], 100.0f);
    EXPECT_TRUE(ch.invalid(2)); /* setpoint limit does nothing on 370 */
    EXPECT_TRUE(ch.invalid(5)); /* 370 has one loop */

    bench.sim.analog_level(1, 33.0);
    ch.values[0] = 150000.0f; /* the tested limit replaces it */
    ch.values[1] = 12.0f;
    ch.values[2] = 5.0f;
    ch.values[3] = 0.0001f;
    ch.values[4] = 80.0f; /* under PID control: not sent */
    ASSERT_EQ(ch.scan(bench), 0) << errno;
    log = bench.commands();
    EXPECT_EQ(log, lines({"MODE 2", "HTRRNG?", "PID?", "CSET?", "AOUT? 1", "HTRRNG 8",
                          "PID 0.001000, 20.000000, 0.000000", "CSET 1, 0, 1, 0, 1, 8, 100000.000000", "MODE 0"}))
        << show(log);
    EXPECT_FLOAT_EQ(ch.values[0], 100000.0f);
    EXPECT_FLOAT_EQ(ch.values[1], 8.0f);
    EXPECT_TRUE(ch.invalid(2));
    EXPECT_FLOAT_EQ(ch.values[3], 0.001f);
    EXPECT_FLOAT_EQ(ch.values[4], 33.0f);
}

TEST(DevAo, RefusedRequestsAndRepliesThatCannotGoBack)
{
    /* Not a number: nothing is sent, the value in force stays, the channel is
     * invalid until a sound request comes. A loop's setpoint, an analog output
     * through ANALOG (340) and one through MOUT (350). */
    const struct {
        int model;
        unsigned output;
        const char *output_setting; /* the output's value in force, or null: 0 */
        float in_force;
        Log scan;
    } cases[] = {
        {340, 1, nullptr, 0.0f, lines({"MODE 2", "SETP? 1", "AOUT? 1", "MODE 0"})},
        {350, 3, "MOUT 3,7.5", 7.5f, lines({"MODE 2", "SETP? 1", "MOUT? 3", "MODE 0"})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model);
        InstrumentBench bench(c.model, {KIND_AO});
        AoChannels ch({ao_loop(1, LP_SETPOINT), ao_output(c.output)});
        bench.publish_ao(ch.values);
        bench.sim.set("SETP 1,3.25");
        if (c.output_setting)
            bench.sim.set(c.output_setting);
        ASSERT_EQ(dev_configure_ao(&bench.config, 2, ch.records.data()), 0);
        ASSERT_EQ(ch.scan(bench), 0) << errno;
        bench.commands();

        for (float bad : {NAN, INFINITY, -INFINITY}) {
            SCOPED_TRACE(bad);
            ch.values[0] = bad;
            ch.values[1] = bad;
            ASSERT_EQ(ch.scan(bench), 0) << errno;
            Log log = bench.commands();
            EXPECT_EQ(log, c.scan) << show(log);
            EXPECT_FLOAT_EQ(ch.values[0], 3.25f);
            EXPECT_TRUE(ch.invalid(0));
            EXPECT_FLOAT_EQ(ch.values[1], c.in_force);
            EXPECT_TRUE(ch.invalid(1));
        }
    }

    /* The ANALOG? fields that go back into ANALOG are checked: a ';' would end
     * the command and start another. */
    InstrumentBench bench(340, {KIND_AO});
    AoChannels ch({ao_output(1)});
    bench.publish_ao(ch.values);
    ASSERT_EQ(dev_configure_ao(&bench.config, 1, ch.records.data()), 0);
    ASSERT_EQ(ch.scan(bench), 0) << errno;
    bench.commands();
    bench.sim.set("ANALOG 1,0,2,A;RANGE 5,1,100.0,0.0,0.0");
    ch.values[0] = 10.0f;
    errno = 0;
    EXPECT_EQ(ch.scan(bench), -1);
    EXPECT_EQ(errno, 13);
    Log log = bench.commands();
    EXPECT_EQ(log, lines({"MODE 2", "AOUT? 1", "ANALOG?1"})) << show(log);
}

TEST(DevAo, ACommandThatDoesNotFitIsNotSent)
{
    InstrumentBench bench(340, {KIND_AO});
    std::string long_text(DEV_COMMAND_SIZE, 'X');
    errno = 0;
    EXPECT_EQ(dev_send("SETP 1,%s\r\n", long_text.c_str()), -1);
    EXPECT_EQ(errno, E2BIG);
    EXPECT_EQ(bench.commands(), Log{});
    /* The largest float still fits every set command. */
    EXPECT_EQ(dev_send("CLIMIT %d, %f, %f, %f, %d, %d\r\n", 1, 3.4e38, -3.4e38, 3.4e38, 2147483647, -2147483647 - 1),
              0);
    EXPECT_EQ(bench.commands().size(), 1u);
}

TEST(DevAo, LoopParameterLimitsAndWhereTheyApply)
{
    struct Case {
        int16_t model;
        uint8_t loop, parameter;
        float request;
        bool served;
        float shown;                                  /* what stays in the channel */
        float (*field)(const ControlLoopRecord &);    /* what the record holds after; null: untouched */
        float stored;
        int groups[2];                                /* marked for writing, -1: none */
    };
    auto max_current = [](const ControlLoopRecord &r) { return r.max_current; };
    auto max_code = [](const ControlLoopRecord &r) { return (float)r.max_current_code; };
    auto range = [](const ControlLoopRecord &r) { return (float)r.heater_range; };
    auto mode = [](const ControlLoopRecord &r) { return (float)r.mode; };
    auto input = [](const ControlLoopRecord &r) { return (float)r.control_input; };
    auto units = [](const ControlLoopRecord &r) { return (float)r.setpoint_units; };
    auto resistance = [](const ControlLoopRecord &r) { return r.heater_resistance; };
    auto display = [](const ControlLoopRecord &r) { return (float)r.heater_output_display; };
    auto filter = [](const ControlLoopRecord &r) { return (float)r.filter; };
    auto delay = [](const ControlLoopRecord &r) { return (float)r.setpoint_delay; };
    auto heaters = [](const ControlLoopRecord &r) { return (float)r.heaters_limit; };
    auto p = [](const ControlLoopRecord &r) { return r.p; };
    auto i = [](const ControlLoopRecord &r) { return r.i; };
    auto d = [](const ControlLoopRecord &r) { return r.d; };
    auto rate = [](const ControlLoopRecord &r) { return r.ramp_rate; };
    Case cases[] = {
        {340, 1, LP_MAX_CURRENT, 3.0f, true, 2.0f, max_current, 2.0f, {GROUP_CLIMIT, GROUP_CLIMI}},
        {340, 1, LP_MAX_CURRENT, 0.01f, true, 0.1f, max_code, 5.0f, {GROUP_CLIMIT, GROUP_CLIMI}},
        {340, 2, LP_MAX_CURRENT, 1.0f, false, 0.0f, nullptr, 0, {-1, -1}},
        {340, 2, LP_HEATER_RANGE, 3.0f, false, 0.0f, nullptr, 0, {-1, -1}},
        {340, 1, LP_HEATER_RANGE, 3.7f, true, 3.7f, range, 3.0f, {GROUP_RANGE, -1}},
        {340, 1, LP_HEATER_RANGE, 9.0f, true, 5.0f, range, 5.0f, {GROUP_RANGE, -1}},
        {340, 1, LP_HEATER_RANGE, -4.0f, true, 0.0f, range, 0.0f, {GROUP_RANGE, -1}},
        {340, 1, LP_MODE, 0.0f, true, 1.0f, mode, 1.0f, {GROUP_CMODE, -1}},
        {340, 2, LP_MODE, 1e20f, true, 6.0f, mode, 6.0f, {GROUP_CMODE, -1}},
        {340, 1, LP_CONTROL_INPUT, 5.0f, true, 4.0f, input, 4.0f, {GROUP_CSET, -1}},
        {340, 1, LP_SETPOINT_UNITS, 256.0f, true, 1.0f, units, 1.0f, {GROUP_CSET, -1}},
        {340, 1, LP_HEATER_RESISTANCE, 2000.0f, true, 1000.0f, resistance, 1000.0f, {GROUP_CDISP, -1}},
        {340, 2, LP_HEATER_RESISTANCE, -5.0f, true, 0.0f, resistance, 0.0f, {GROUP_CDISP, -1}},
        {340, 1, LP_FILTER, 5.0f, true, 5.0f, filter, 1.0f, {GROUP_CFILT, -1}},
        {340, 1, LP_AUTOTUNE, 1.0f, false, 0.0f, nullptr, 0, {-1, -1}},
        {340, 1, LP_SETPOINT_DELAY, 1.0f, false, 0.0f, nullptr, 0, {-1, -1}},
        {350, 2, LP_HEATER_OUTPUT_DISPLAY, 0.0f, true, 1.0f, display, 1.0f, {GROUP_HTRSET, -1}},
        {350, 2, LP_MAX_CURRENT, 1.3f, true, 1.3f, max_code, 0.0f, {GROUP_HTRSET, -1}},
        {350, 3, LP_MAX_CURRENT, 1.0f, false, 0.0f, nullptr, 0, {-1, -1}},
        {350, 4, LP_HEATER_RESISTANCE, 50.0f, false, 0.0f, nullptr, 0, {-1, -1}},
        {350, 1, LP_MODE, 9.0f, true, 5.0f, mode, 5.0f, {GROUP_OUTMODE, -1}},
        {350, 1, LP_MODE, 0.0f, true, 0.0f, mode, 0.0f, {GROUP_OUTMODE, -1}},
        {350, 3, LP_CONTROL_INPUT, 12.0f, true, 8.0f, input, 8.0f, {GROUP_OUTMODE, -1}},
        {350, 4, LP_HEATER_RANGE, 3.0f, true, 3.0f, range, 3.0f, {GROUP_RANGE, -1}},
        {370, 1, LP_HEATER_RESISTANCE, 150000.0f, true, 100000.0f, resistance, 100000.0f, {GROUP_CSET, -1}},
        {370, 1, LP_HEATER_RANGE, 9.0f, true, 8.0f, range, 8.0f, {GROUP_HTRRNG, -1}},
        {370, 1, LP_MODE, 5.0f, true, 4.0f, mode, 4.0f, {GROUP_CMODE, -1}},
        {370, 1, LP_CONTROL_INPUT, 17.0f, true, 16.0f, input, 16.0f, {GROUP_CSET, -1}},
        {370, 1, LP_SETPOINT_UNITS, 3.0f, true, 2.0f, units, 2.0f, {GROUP_CSET, -1}},
        {370, 1, LP_SETPOINT_DELAY, 300.0f, true, 44.0f, delay, 44.0f, {GROUP_CSET, -1}},
        {370, 1, LP_HEATERS_LIMIT, 9.0f, true, 8.0f, heaters, 8.0f, {GROUP_CSET, -1}},
        {370, 1, LP_P, 2000.0f, true, 1000.0f, p, 1000.0f, {GROUP_PID, -1}},
        {370, 1, LP_I, -1.0f, true, 0.0f, i, 0.0f, {GROUP_PID, -1}},
        {370, 1, LP_D, 3000.0f, true, 2500.0f, d, 2500.0f, {GROUP_PID, -1}},
        {370, 1, LP_RAMP_RATE, 500.0f, true, 100.0f, rate, 100.0f, {GROUP_RAMP, -1}},
        {340, 1, LP_RAMP_RATE, 0.0f, true, 0.001f, rate, 0.001f, {GROUP_RAMP, -1}},
        {370, 1, LP_SETPOINT_LIMIT, 1.0f, false, 0.0f, nullptr, 0, {-1, -1}},
        {370, 1, 23, 1.0f, false, 0.0f, nullptr, 0, {-1, -1}},
        {218, 1, LP_SETPOINT, 1.0f, false, 0.0f, nullptr, 0, {-1, -1}},
        {999, 1, LP_SETPOINT, 1.0f, false, 0.0f, nullptr, 0, {-1, -1}},
    };
    dev_ao_set_adopt(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.model) + " loop " + std::to_string(c.loop) + " parameter " +
                     std::to_string(c.parameter) + " request " + std::to_string(c.request));
        for (int l = 1; l <= DEV_LOOPS; l++)
            memset(dev_loop_record(l), 0, sizeof(ControlLoopRecord));
        dev_loops_clear_write();
        float published = -12345.0f; /* the request differs from what was published */
        int served = -1;
        float shown = dev_loop_parameter(c.model, c.loop, c.parameter, &c.request, &published, &served);
        EXPECT_EQ(served != 0, c.served);
        EXPECT_FLOAT_EQ(shown, c.served ? c.shown : published);
        if (c.field) {
            EXPECT_FLOAT_EQ(c.field(*dev_loop_record(c.loop)), c.stored);
        }
        for (int g = 0; g < DEV_LOOP_GROUPS; g++) {
            bool expected = g == c.groups[0] || g == c.groups[1];
            for (int l = 1; l <= DEV_LOOPS; l++) {
                EXPECT_EQ(dev_loop_write_marked((uint8_t)l, g) != 0, expected && l == c.loop)
                    << "group " << g << " loop " << l;
            }
        }
    }

    /* A request that is not a number changes nothing and shows the value in force. */
    dev_loops_clear_write();
    dev_loop_record(1)->setpoint = 7.0f;
    for (float bad : {NAN, INFINITY}) {
        float published = 1.0f;
        int served = -1;
        EXPECT_FLOAT_EQ(dev_loop_parameter(340, 1, LP_SETPOINT, &bad, &published, &served), 7.0f);
        EXPECT_EQ(served, 0);
        EXPECT_FLOAT_EQ(dev_loop_record(1)->setpoint, 7.0f);
        EXPECT_FALSE(dev_loop_write_marked(1, GROUP_SETP));
    }
}
