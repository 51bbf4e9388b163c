/* Digital inputs, digital outputs and relays against the simulated instrument. */
#include <gtest/gtest.h>

#include <errno.h>

#include "instrument_bench.h"

namespace {

// Arrays of one do section, kept between scans. The ST_CHANGE bit of a status word carries the
// request into a scan and the state in force out of it, so a test must write its requests before
// each scan and read the states after it.
struct DoChannels {
    std::vector<ChannelConfig> records;
    std::vector<ChannelStatus> status;

    explicit DoChannels(std::vector<ChannelConfig> r) : records(std::move(r)) { status.assign(records.size(), 0); }
    int scan(InstrumentBench &bench)
    {
        int rc = dev_scan_do(&bench.config, (int)records.size(), records.data(), status.data(), nullptr);
        // A failed scan leaves the published copy as it was, so only states from a completed scan
        // become the base that later requests are compared with.
        if (rc == 0)
            bench.publish_do(status);
        return rc;
    }
    // Any non-zero state means on. Only ST_CHANGE is touched, so a mark such as ST_INVALID
    // survives until the scan itself updates it.
    void request(size_t i, unsigned state) { status[i] = state ? (status[i] | ST_CHANGE) : (status[i] & ~ST_CHANGE); }
    unsigned state(size_t i) const { return status[i] & ST_CHANGE; }
    bool invalid(size_t i) const { return (status[i] & ST_INVALID) != 0; }
};

} // namespace

TEST(DevDio, DigitalInputsOfModel340AndNoOther)
{
    {
        InstrumentBench bench(340, {KIND_DI, KIND_AI});
        // Input n is bit n-1: 0x85 is binary 10000101, so bits 0, 2 and 7 are on.
        bench.sim.digital_inputs(0x85); /* inputs 1, 3 and 8 */
        // Input 9 lies past the eight bits and the last record is disabled, so both must come out
        // invalid, the latter even though input 1 is on.
        std::vector<ChannelConfig> records = {di_channel(1), di_channel(2), di_channel(3), di_channel(8),
                                              di_channel(9), disabled(di_channel(1))};
        // The words start with an unrelated bit set to show that the scan keeps it. Input 2 starts
        // as invalid instead and must end at 0, which shows that a served channel loses an old
        // invalid mark.
        std::vector<ChannelStatus> status(records.size(), ST_CHANGE | ST_OTHER_1000);
        status[1] = ST_INVALID;
        ASSERT_EQ(dev_scan_di(&bench.config, (int)records.size(), records.data(), status.data(), nullptr), 0);
        /* ai follows: no "MODE 0" here. */
        Log log = bench.commands();
        EXPECT_EQ(log, lines({"MODE 2", "DIOST?"})) << show(log);
        EXPECT_EQ(status[0], ST_CHANGE | ST_OTHER_1000);
        EXPECT_EQ(status[1], 0u);
        EXPECT_EQ(status[2], ST_CHANGE | ST_OTHER_1000);
        EXPECT_EQ(status[3], ST_CHANGE | ST_OTHER_1000);
        EXPECT_TRUE(status[4] & ST_INVALID);
        EXPECT_TRUE(status[5] & ST_INVALID);

        // An unreadable reply leaves no state for any input, so the whole scan fails instead of
        // marking single channels.
        bench.sim.fault("garbage 1 DIOST?");
        errno = 0;
        EXPECT_EQ(dev_scan_di(&bench.config, (int)records.size(), records.data(), status.data(), nullptr), -1);
        EXPECT_EQ(errno, 13);
        bench.commands();
    }
    {
        // Model 218 is sent no DIOST?, yet the scan succeeds and still frames its work with MODE 2
        // and MODE 0; only the channel is marked.
        InstrumentBench bench(218, {KIND_DI});
        std::vector<ChannelConfig> records = {di_channel(1)};
        std::vector<ChannelStatus> status(1, 0);
        ASSERT_EQ(dev_scan_di(&bench.config, 1, records.data(), status.data(), nullptr), 0);
        Log log = bench.commands();
        EXPECT_EQ(log, lines({"MODE 2", "MODE 0"})) << show(log);
        EXPECT_TRUE(status[0] & ST_INVALID);
    }
}

TEST(DevDio, RelaySetUpByModel)
{
    // The expected log is the complete exchange, so a relay that must be skipped shows as a
    // missing line. On 218 that covers relay 3, despite its alarm type, and the disabled record
    // for relay 2.
    struct Case {
        int model;
        std::vector<ChannelConfig> channels;
        Log expected;
    } cases[] = {
        /* 218: relays 1 and 2 only; a relay without an alarm type is left alone. */
        {218,
         {do_relay(1, DO_ALARM_HIGH, 5), do_relay(2, DO_ALARM_NONE, 3), do_relay(3, DO_ALARM_BOTH, 1),
          disabled(do_relay(2, DO_ALARM_LOW, 2))},
         lines({"MODE 2", "RELAY 1,2,5,1", "MODE 0"})},
        /* 340 counts its relays the other way round. */
        {340, {do_relay(1, DO_ALARM_BOTH), do_relay(2, DO_ALARM_BOTH), do_output(1)},
         lines({"MODE 2", "RELAY 2,1", "RELAY 1,1", "MODE 0"})},
        /* 350 names the input; a channel number without a name sends nothing. */
        {350, {do_relay(1, DO_ALARM_LOW, 5), do_relay(2, DO_ALARM_HIGH, 8)},
         lines({"MODE 2", "RELAY 1,2,D1,0", "MODE 0"})},
        {370, {do_relay(2, DO_ALARM_BOTH, 16)}, lines({"MODE 2", "RELAY 2,2,16,2", "MODE 0"})},
    };
    for (Case &c : cases) {
        SCOPED_TRACE("model " + std::to_string(c.model));
        InstrumentBench bench(c.model, {KIND_DO});
        EXPECT_EQ(dev_configure_do(&bench.config, (int)c.channels.size(), c.channels.data()), 0) << errno;
        Log log = bench.commands();
        EXPECT_EQ(log, c.expected) << show(log);
    }
}

// The steps build on each other: one bench and one set of channels run through configure,
// adoption, changed requests and an idle scan. Reading the log empties it, so each comparison sees
// only the commands of its own step.
TEST(DevDio, Model340OutputsAndRelaysAdoptThenFollowRequests)
{
    InstrumentBench bench(340, {KIND_DO});
    /* Configuration relay 1 is the instrument's relay 2 (manual, on); relay 2 is
     * its relay 1, driven by an alarm that is on. */
    bench.sim.set("DOUT 3,1");
    bench.sim.set("RELAY 2,2,1");
    bench.sim.relay_alarm(1, 1);
    DoChannels ch({do_output(1), do_output(2), do_relay(1), do_relay(2, DO_ALARM_BOTH), do_output(6)});
    bench.publish_do(ch.status);
    ASSERT_EQ(dev_configure_do(&bench.config, (int)ch.records.size(), ch.records.data()), 0);
    Log log = bench.commands();
    // Only the relay with an alarm type is set up here. The manual one is left out, so its on
    // state survives until the first scan can adopt it.
    EXPECT_EQ(log, lines({"MODE 2", "RELAY 1,1", "MODE 0"})) << show(log);

    /* Adopting: the outputs take the instrument's states; the manual relay is sent
     * its own state again, the alarm-driven one nothing. */
    ch.request(0, 0);
    // Off is requested while the instrument has both on; the first scan must ignore this, or
    // starting up would switch them off.
    ch.request(2, 0);
    ASSERT_EQ(ch.scan(bench), 0) << errno;
    log = bench.commands();
    EXPECT_EQ(log, lines({"MODE 2", "DOUT?", "RELAYST? 2", "RELAYST? 1", "RELAY 2,2,1", "MODE 0"})) << show(log);
    EXPECT_EQ(ch.state(0), 1u);
    EXPECT_EQ(ch.state(1), 0u);
    EXPECT_EQ(ch.state(2), 1u);
    EXPECT_EQ(ch.state(3), 1u);
    for (size_t i = 0; i < 4; i++)
        EXPECT_FALSE(ch.invalid(i)) << i;
    EXPECT_TRUE(ch.invalid(4)); /* outputs 1 to 5 only */

    /* Two outputs changed: one DOUT with both bits. The alarm-driven relay keeps
     * the instrument's state whatever is requested. */
    ch.request(0, 0);
    ch.request(1, 1);
    ch.request(2, 0);
    ch.request(3, 0);
    ASSERT_EQ(ch.scan(bench), 0) << errno;
    log = bench.commands();
    // The second DOUT number holds the output bits: output 1 off clears bit 0 and output 2 on sets
    // bit 1, giving 2. The relay command follows only after both relays have been queried.
    EXPECT_EQ(log, lines({"MODE 2", "DOUT?", "DOUT 3,2", "RELAYST? 2", "RELAYST? 1", "RELAY 2,2,0", "MODE 0"}))
        << show(log);
    EXPECT_EQ(ch.state(0), 0u);
    EXPECT_EQ(ch.state(1), 1u);
    EXPECT_EQ(ch.state(2), 0u);
    EXPECT_EQ(ch.state(3), 1u);

    /* Nothing changed: only queries, the instrument's states shown. */
    ASSERT_EQ(ch.scan(bench), 0) << errno;
    log = bench.commands();
    // The last scan published the states now in force, so each request equals its published state
    // and no set command is due.
    EXPECT_EQ(log, lines({"MODE 2", "DOUT?", "RELAYST? 2", "RELAYST? 1", "MODE 0"})) << show(log);
    EXPECT_EQ(ch.state(1), 1u);
    EXPECT_EQ(ch.state(2), 0u);
}

TEST(DevDio, RelayWordOf218AndRelaysOfOtherModels)
{
    {
        InstrumentBench bench(218, {KIND_DO, KIND_AI});
        bench.sim.set("RELAY 5,1");
        DoChannels ch({do_relay(1), do_relay(5), do_relay(8, DO_ALARM_LOW, 2), do_output(1), do_relay(9)});
        bench.publish_do(ch.status);
        ASSERT_EQ(dev_configure_do(&bench.config, (int)ch.records.size(), ch.records.data()), 0);
        // Drops what configure sent, so the next log holds the scan alone.
        bench.commands();
        ASSERT_EQ(ch.scan(bench), 0) << errno;
        Log log = bench.commands();
        // One RELAYST? serves all relays of 218, where 340 and 350 are asked relay by relay.
        // Relays 1 and 5 get their own states back, off and on; relay 8 has an alarm type, so it
        // is served but sent nothing.
        EXPECT_EQ(log, lines({"MODE 2", "RELAYST?", "RELAY 1,0", "RELAY 5,1"})) << show(log);
        EXPECT_EQ(ch.state(1), 1u);
        EXPECT_FALSE(ch.invalid(2));
        EXPECT_TRUE(ch.invalid(3)); /* no digital outputs on 218 */
        EXPECT_TRUE(ch.invalid(4));
    }
    {
        InstrumentBench bench(350, {KIND_DO});
        DoChannels ch({do_output(1), do_relay(2), do_relay(3)});
        bench.publish_do(ch.status);
        ASSERT_EQ(dev_configure_do(&bench.config, (int)ch.records.size(), ch.records.data()), 0);
        bench.commands();
        ASSERT_EQ(ch.scan(bench), 0) << errno;
        Log log = bench.commands();
        // Only relay 2 exists here among the three channels, so output 1 and relay 3 cause no
        // traffic and end up invalid without failing the scan.
        EXPECT_EQ(log, lines({"MODE 2", "RELAYST? 2", "RELAY 2,0", "MODE 0"})) << show(log);
        EXPECT_TRUE(ch.invalid(0));
        EXPECT_FALSE(ch.invalid(1));
        EXPECT_TRUE(ch.invalid(2));
    }
}

TEST(DevDio, UnreadableStatesFailTheScanAsAParseError)
{
    struct Case {
        int model;
        const char *fault;
        ChannelConfig channel;
    } cases[] = {
        {340, "garbage 1 DOUT?", do_output(1)},
        {340, "garbage 1 RELAYST?", do_relay(1)},
        {218, "garbage 1 RELAYST?", do_relay(1)},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.fault);
        InstrumentBench bench(c.model, {KIND_DO});
        DoChannels ch({c.channel});
        bench.sim.fault(c.fault);
        // Cleared first so that a 13 left by an earlier case cannot satisfy the check below.
        errno = 0;
        EXPECT_EQ(ch.scan(bench), -1);
        EXPECT_EQ(errno, 13);
    }
}
