/* The driver against an instrument that misbehaves: each fault of the simulator
 * (no reply, a split reply, garbage, no line end, bytes after the line end, a
 * dropped connection) hits the reading query of a scan and of the next two
 * re-initialisations. The message stands on the error entry, the channels are
 * invalid, and the one-second re-initialisation brings the device back once the
 * simulator answers properly. The communication statistics then hold exactly
 * what went over the link: every command the simulator logged, every reply it
 * gave, the time-outs and the failed reads. A reading status error is the
 * instrument's own: one channel invalid, no message, the link untouched. A failure
 * between "MODE 2" and "MODE 0" hands the instrument back to local operation at
 * once, and so does a stop that ends a scan cycle between its kinds. */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver_rig.h"
#include "instrument_bench.h"
#include "instsim_client.h"

using rig::DriverRig;

namespace {

constexpr int AI = 0, AO = 2;
/* Statistics rows of port 0. */
constexpr int ST = 0, RB = 2, RP = 3, RT = 4, RE = 5, RC = 6, TB = 7, TP = 8, TE = 9;
constexpr int COMM_CHANNELS = 10;
/* No periodic scan while a case runs: only the scans it asks for. */
constexpr uint32_t HOURLY = 3600000;
/* The reading query fails in the scan and in the two re-initialisations after it. */
constexpr int FAILED_ATTEMPTS = 3;
const char GARBAGE_REPLY[] = "\x07#?%&!@*\r\n"; /* the simulator's garbage body */

struct Traffic {
    uint32_t tx_packets = 0, tx_bytes = 0, rx_packets = 0, rx_bytes = 0;
};

bool is_query(const std::string &command)
{
    return command.find('?') != std::string::npos;
}

/* What the link carried for the simulator's log, with every reply as the
 * instrument gives it now, except the `failed` reading replies from log index
 * `faulted_from` on, which either never arrived whole (`garbage` false) or
 * arrived as garbage. */
Traffic traffic_of(instsim::InstSim &sim, const Log &log, size_t faulted_from, int failed, bool garbage)
{
    Traffic t;
    int faulted = 0;
    for (size_t i = 0; i < log.size(); i++) {
        const std::string &command = log[i];
        t.tx_packets++;
        t.tx_bytes += (uint32_t)command.size();
        if (!is_query(command))
            continue;
        if (i >= faulted_from && command.compare(0, 5, "KRDG?") == 0 && faulted < failed) {
            faulted++;
            if (garbage) {
                t.rx_packets++;
                t.rx_bytes += (uint32_t)strlen(GARBAGE_REPLY);
            }
            continue;
        }
        t.rx_packets++;
        t.rx_bytes += (uint32_t)sim.ask(rig::without_line_end(command)).size() + 2;
    }
    return t;
}

uint32_t counter(DriverRig &r, int row)
{
    return (uint32_t)r.comm_value(row);
}

struct FaultCase {
    const char *fault;   /* the fault's kind, applied to the reading query */
    const char *args;    /* its words after the count */
    const char *message; /* the code of the scan's message and of the re-initialisation's;
                            null: the link copes and nothing fails */
    bool timeouts;       /* each failed attempt is a receive time-out too */
    bool garbage;        /* the reply arrives whole but cannot be read */
};

class DriverFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DriverFaults, MessageInvalidChannelsRecoveryAndCounts)
{
    const FaultCase &c = GetParam();
    rig::Instrument s;
    s.sim.reading("A", "kelvin", 20.0);
    DriverRig r(s.address, {{AI}}, HOURLY, COMM_CHANNELS);
    ASSERT_TRUE(r.serve(AI, {ai_channel("A")})) << r.error_message();
    EXPECT_EQ(1u, r.comm_status(ST) & 1) << "the port is active";
    ChannelConfig timeouts = r.comm_record(RT);
    EXPECT_STREQ("CRYVA_1_RT", chan_tag_get(&timeouts));

    size_t faulted_from = s.sim.log().size();
    s.sim.fault(std::string(c.fault) + " " + std::to_string(FAILED_ATTEMPTS) + " " + c.args + " KRDG?");
    int failed = 0;
    if (c.message) {
        failed = FAILED_ATTEMPTS;
        r.send(300);
        /* The messages in the order they stand, the channel invalid when each
         * appears; the faults run out and the next attempt brings the device back. */
        std::vector<std::string> messages = {""};
        bool invalid_under_message = true;
        ASSERT_TRUE(DriverRig::until(
            [&] {
                std::string m = r.error_message();
                if (m != messages.back()) {
                    messages.push_back(m);
                    if (!m.empty() &&
                        !DriverRig::until([&] { return (r.status(AI, 0) & 0x20) != 0; }, 500))
                        invalid_under_message = false;
                }
                return messages.size() > 1 && m.empty();
            },
            30000))
            << show(messages);
        EXPECT_EQ(std::vector<std::string>({"", std::string("CAN'T SCAN DEVICE ") + c.message,
                                            std::string("CAN'T INITIALISE DEVICE ") + c.message, ""}),
                  messages);
        EXPECT_TRUE(invalid_under_message);
        ASSERT_TRUE(r.wait_ready()) << r.error_message();
    } else {
        /* Every faulted reply is read whole: the scans go on as ever. */
        for (int i = 0; i < FAILED_ATTEMPTS; i++) {
            s.sim.reading("A", "kelvin", 20.5 + i);
            ASSERT_TRUE(r.scan(AI));
            EXPECT_FLOAT_EQ(20.5f + i, r.value(AI, 0));
            EXPECT_EQ(0u, r.status(AI, 0) & 0x20);
            EXPECT_EQ("", r.error_message());
        }
    }
    s.sim.reading("A", "kelvin", 21.0);
    ASSERT_TRUE(r.scan(AI));
    EXPECT_FLOAT_EQ(21.0f, r.value(AI, 0));
    EXPECT_EQ(0u, r.status(AI, 0) & 0x20);
    EXPECT_EQ(0, r.header_error(AI));
    s.sim.reading("A", "kelvin", 20.0); /* a reply as long as every one it gave */

    Log log = s.sim.log();
    long reads = std::count_if(log.begin(), log.end(), [](const std::string &e) { return e == "KRDG?A\r\n"; });
    /* The first forced scan, the faulted reads, the re-initialisation's forced scan
     * that succeeded, the last scan. */
    EXPECT_EQ(FAILED_ATTEMPTS + (c.message ? 3 : 2), reads) << show(log);
    Traffic t = traffic_of(s.sim, log, faulted_from, failed, c.garbage);
    EXPECT_EQ(t.tx_packets, counter(r, TP)) << show(log);
    EXPECT_EQ(t.tx_bytes, counter(r, TB));
    EXPECT_EQ(0u, counter(r, TE));
    EXPECT_EQ(t.rx_packets, counter(r, RP));
    EXPECT_EQ(t.rx_bytes, counter(r, RB));
    EXPECT_EQ(c.garbage ? 0u : (uint32_t)failed, counter(r, RE));
    EXPECT_EQ(c.timeouts ? (uint32_t)failed : 0u, counter(r, RT));
    EXPECT_EQ(0u, counter(r, RC));

    EXPECT_EQ(0u, r.stop());
    EXPECT_EQ(0u, r.comm_status(ST) & 1) << "a stopped driver's port shows inactive";
}

/* Over TCP a reply is gathered until its LF within 1000 ms: pieces of a split
 * reply join, bytes after the LF are dropped, and a reply that never ends is a
 * time-out (10060) like no reply at all. A closed connection is a reset (10054);
 * garbage is a reply that cannot be read (13). */
INSTANTIATE_TEST_SUITE_P(Faults, DriverFaults,
                         ::testing::Values(FaultCase{"noreply", "", "-1868", true, false},
                                           FaultCase{"split", "3 200", nullptr, false, false},
                                           FaultCase{"garbage", "", "-0013", false, true},
                                           FaultCase{"nolineend", "", "-1868", true, false},
                                           FaultCase{"extra", "X", nullptr, false, false},
                                           FaultCase{"drop", "", "-1862", false, false}),
                         [](const ::testing::TestParamInfo<FaultCase> &info) {
                             return std::string(info.param.fault);
                         });

/* The instrument reports a reading error for one input: that channel is invalid
 * until the input reads again, the others stay valid, no message is posted and
 * the device is not initialised again. */
TEST(DriverFaultsReadingStatus, OneChannelInvalidNoMessage)
{
    rig::Instrument s;
    s.sim.reading("A", "kelvin", 20.0);
    s.sim.reading("B", "kelvin", 30.0);
    DriverRig r(s.address, {{AI}}, HOURLY, COMM_CHANNELS);
    ASSERT_TRUE(r.serve(AI, {ai_channel("A"), ai_channel("B")})) << r.error_message();

    s.sim.status("A", 16);
    s.sim.clear_log();
    ASSERT_TRUE(r.scan(AI));
    Log scan = lines({"MODE 2", "RDGST?A", "KRDG?A", "RDGST?B", "KRDG?B", "MODE 0"});
    EXPECT_EQ(scan, settled_log(s.sim, 0, scan.size())) << show(s.sim.log());
    EXPECT_EQ("", r.error_message());
    EXPECT_EQ(0x20u, r.status(AI, 0) & 0x20);
    EXPECT_EQ(0u, r.status(AI, 1) & 0x20);
    EXPECT_FLOAT_EQ(30.0f, r.value(AI, 1));
    EXPECT_EQ(0u, counter(r, RE));

    s.sim.status("A", 0);
    ASSERT_TRUE(r.scan(AI));
    EXPECT_EQ(0u, r.status(AI, 0) & 0x20);
    EXPECT_FLOAT_EQ(20.0f, r.value(AI, 0));
    EXPECT_EQ("", r.error_message());
    EXPECT_EQ(0u, r.stop());
}

/* A configure or a scan that fails with its remote frame open ("MODE 2" sent, no
 * "MODE 0" yet): the failing command is followed by "MODE 0" before anything of the
 * next attempt, and the instrument reads local (MODE? 0) while the driver waits
 * to retry, attempt after attempt. */
struct FailingFrame {
    const char *name;
    const char *fault;   /* every reply of one query fails */
    const char *failing; /* the command whose reply fails, as the instrument receives it */
    const char *message;
};

void PrintTo(const FailingFrame &c, std::ostream *os) { *os << c.name; }

class DriverRemoteFrame : public ::testing::TestWithParam<FailingFrame> {};

TEST_P(DriverRemoteFrame, EndsAsSoonAsTheFailureIsKnown)
{
    const FailingFrame &c = GetParam();
    rig::Instrument s;
    s.sim.reading("A", "kelvin", 20.0);
    s.sim.fault(c.fault);
    DriverRig r(s.address, {{AI}}, HOURLY);
    r.write_config();
    r.write_channels(AI, {ai_channel("A")});
    r.start();

    const std::string on = "MODE 2\r\n", off = "MODE 0\r\n";
    size_t from = 0;
    int local_while_waiting = 0;
    for (int attempt = 1; attempt <= 3; attempt++) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        long failed = s.sim.wait_for(c.failing, from, 15000);
        ASSERT_GE(failed, 0) << "the failing command never came";
        long ended = s.sim.wait_for(off, (size_t)failed + 1, 15000);
        ASSERT_GE(ended, 0) << "the instrument was left in remote mode";
        Log log = s.sim.log();
        long next_frame = std::find(log.begin() + failed, log.begin() + ended, on) - log.begin();
        EXPECT_EQ(ended, next_frame) << "the next attempt began before the failed one ended its frame\n"
                                     << show(log);
        /* Unless the next attempt has begun meanwhile, the instrument is local. */
        std::string mode = s.sim.ask("MODE?");
        Log after = s.sim.log((size_t)ended + 1);
        if (std::find(after.begin(), after.end(), on) == after.end()) {
            EXPECT_EQ("0", mode);
            local_while_waiting++;
        }
        from = (size_t)ended + 1;
    }
    EXPECT_GT(local_while_waiting, 0) << "the mode was never read between two attempts";
    EXPECT_EQ(c.message, r.error_message());
    EXPECT_EQ(0u, r.stop());
}

/* Garbage is a reply that arrives and cannot be read (the scan's reading); a reply
 * that never comes fails the configure's saving of the loop inputs, which goes on
 * and still fails the configure. */
INSTANTIATE_TEST_SUITE_P(Driver, DriverRemoteFrame,
                         ::testing::Values(FailingFrame{"ScanReadingGarbage", "garbage 0 KRDG?", "KRDG?A\r\n",
                                                        "CAN'T INITIALISE DEVICE -0013"},
                                           FailingFrame{"ConfigureQueryUnanswered", "noreply 0 CSET?", "CSET? 1\r\n",
                                                        "CAN'T INITIALISE DEVICE -1868"}),
                         [](const ::testing::TestParamInfo<FailingFrame> &info) { return std::string(info.param.name); });

/* The stop closes the link with "ABORT" only after "MODE 0": whether the scan under
 * way fails after the stop code arrived (its own failure ends the frame), or ends
 * well with the cycle stopped after a kind that opened the frame (the stop ends it). */
struct StopCase {
    const char *name;
    std::vector<rig::GroupSpec> groups;
    const char *fault;   /* holds the scan while the stop code arrives */
    const char *waiting; /* the command the scan waits on */
    Log expected;        /* what the instrument receives from the requested scan on */
};

void PrintTo(const StopCase &c, std::ostream *os) { *os << c.name; }

class DriverStopFrame : public ::testing::TestWithParam<StopCase> {};

TEST_P(DriverStopFrame, ModeZeroGoesBeforeAbort)
{
    const StopCase &c = GetParam();
    rig::Instrument s;
    s.sim.reading("A", "kelvin", 20.0);
    DriverRig r(s.address, c.groups, HOURLY);
    r.write_config();
    r.write_channels(AI, {ai_channel("A")});
    if (r.count(AO))
        r.write_channels(AO, {ao_output(1)});
    r.start();
    ASSERT_TRUE(r.wait_ready()) << r.error_message();

    s.sim.clear_log();
    s.sim.fault(c.fault);
    r.send(300);
    ASSERT_GE(s.sim.wait_for(c.waiting), 0);
    r.send(31);
    EXPECT_EQ(0u, r.wait_exit());
    Log log = settled_log(s.sim, 0, c.expected.size());
    EXPECT_EQ(c.expected, log) << show(log);
    EXPECT_EQ("0", s.sim.ask("MODE?")) << "the stopped driver left the instrument in remote mode";
}

INSTANTIATE_TEST_SUITE_P(
    Driver, DriverStopFrame,
    ::testing::Values(StopCase{"ReplyThatNeverComes", {{AI}}, "noreply 1 KRDG?", "KRDG?A\r\n",
                               lines({"MODE 2", "RDGST?A", "KRDG?A", "MODE 0", "ABORT"})},
                      /* The output's reply comes late but in time; the stop has
                       * arrived by then, so the inputs' scan, which would end the
                       * frame, does not run. */
                      StopCase{"BetweenKinds", {{AO}, {AI}}, "delay 1 500 AOUT?", "AOUT? 1\r\n",
                               lines({"MODE 2", "AOUT? 1", "MODE 0", "ABORT"})}),
    [](const ::testing::TestParamInfo<StopCase> &info) { return std::string(info.param.name); });

} // namespace
