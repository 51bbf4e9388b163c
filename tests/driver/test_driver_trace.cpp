/* The driver's debug trace switched live through the product's registry key while
 * the real cryva_sc.exe serves a simulated model 340: on, every command the
 * instrument received and every reply it gave are in the trace file, in order;
 * off, a whole scan adds nothing; on again, tracing resumes into a new file. The
 * trace object is named after the device's configuration directory. Its ten
 * counters, named in the registry, count the link's traffic into their channels.
 * Uses the product's registry key, so it holds the fixed-names lock. */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver_rig.h"
#include "instrument_bench.h"
#include "instsim_client.h"
#include "test_support.h"

using rig::DriverRig;

namespace {

constexpr int AI = 0;
const char PRODUCT_KEY[] = "SOFTWARE\\Velmorquist\\Vantorel";
const char TRACE_NAME[] = "cryva_1"; /* the device's configuration directory */

void set_value(const char *suffix, const std::string &text)
{
    reg_set_string(HKEY_LOCAL_MACHINE, PRODUCT_KEY, (std::string(TRACE_NAME) + suffix).c_str(), text);
}

/* The first place at or after `from` where every command of the log, and after
 * each query its reply, follow one another in the text; npos when one is missing
 * (named in `missing`). */
size_t find_in_order(const std::string &text, size_t from, instsim::InstSim &sim, const Log &log,
                     std::string &missing)
{
    size_t at = from;
    for (const std::string &command : log) {
        at = text.find(command, at);
        if (at == std::string::npos) {
            missing = command;
            return at;
        }
        at += command.size();
        if (command.find('?') == std::string::npos)
            continue;
        std::string reply = sim.ask(rig::without_line_end(command)) + "\r\n";
        at = text.find(reply, at);
        if (at == std::string::npos) {
            missing = "the reply " + reply + " to " + command;
            return at;
        }
        at += reply.size();
    }
    return at;
}

/* Scans until one whole scan leaves the trace file's length as it was: the
 * registry's change reaches the driver at a print after it arrives. */
bool scan_until_quiet(DriverRig &r, const std::string &path)
{
    for (int attempt = 0; attempt < 50; attempt++) {
        size_t before = test_file_text(path).size();
        if (!r.scan(AI))
            return false;
        if (test_file_text(path).size() == before)
            return true;
    }
    return false;
}

} // namespace

TEST(DriverTrace, SwitchedOnAndOffLiveThroughTheRegistry)
{
    reg_remove_product_trees();
    rig::Instrument s;
    s.sim.reading("A", "kelvin", 20.0);
    s.sim.reading("B", "kelvin", 30.0);
    DriverRig r(s.address, {{AI}}, 3600000);
    std::string path = r.root + "\\trace.txt";
    ASSERT_TRUE(r.serve(AI, {ai_channel("A"), ai_channel("B")})) << r.error_message();
    ASSERT_TRUE(r.scan(AI));
    EXPECT_EQ("<missing>", test_file_text(path)) << "tracing is off without a setting";

    /* The type and the file take effect when the state turns on. */
    set_value("_DebugType", "FILE");
    set_value("_DebugFile", path);
    set_value("_Debug", "On");
    ASSERT_TRUE(DriverRig::until(
        [&] {
            r.scan(AI);
            return test_file_text(path) != "<missing>";
        },
        20000))
        << "the trace never started";
    s.sim.reading("A", "kelvin", 21.5);
    size_t from = test_file_text(path).size();
    s.sim.clear_log();
    ASSERT_TRUE(r.scan(AI));
    const Log expected = lines({"MODE 2", "RDGST?A", "KRDG?A", "RDGST?B", "KRDG?B", "MODE 0"});
    Log scan = settled_log(s.sim, 0, expected.size());
    EXPECT_EQ(expected, scan) << show(scan);
    std::string text = test_file_text(path);
    std::string missing;
    EXPECT_NE(std::string::npos, find_in_order(text, from, s.sim, scan, missing))
        << "missing " << missing << " in\n" << text.substr(from);
    EXPECT_NE(std::string::npos, text.find("+21.5", from)) << "the new reading's reply";

    /* Off: once the change has arrived, a whole scan puts nothing in the file. */
    set_value("_Debug", "OFF");
    ASSERT_TRUE(scan_until_quiet(r, path));
    size_t quiet = test_file_text(path).size();
    s.sim.clear_log();
    ASSERT_TRUE(r.scan(AI));
    EXPECT_EQ(6u, settled_log(s.sim, 0, 6).size()) << "the scan still talks to the instrument";
    EXPECT_EQ(quiet, test_file_text(path).size());

    /* On again: a new file, and the traffic in it once more. */
    set_value("_Debug", "ON");
    ASSERT_TRUE(DriverRig::until(
        [&] {
            r.scan(AI);
            return test_file_text(path).size() < quiet || test_file_text(path).size() > quiet;
        },
        20000));
    s.sim.clear_log();
    from = test_file_text(path).size();
    ASSERT_TRUE(r.scan(AI));
    text = test_file_text(path);
    EXPECT_NE(std::string::npos, find_in_order(text, from, s.sim, s.sim.log(), missing))
        << "missing " << missing << " in\n" << text.substr(from);
    EXPECT_EQ(0u, r.stop());
    reg_remove_product_trees();
}

/* Each of the ten counters named to a channel of a group of its own (another
 * process's, as far as the driver knows): they count what the link carries, as the
 * communication statistics count it, from the first command on; a reply that never
 * comes is a time-out and a failed read. Nothing in this system counts checksum
 * errors, nor a send that timed out here. */
TEST(DriverTrace, CountersNamedInTheRegistryCountTheLinksTraffic)
{
    /* Statistics rows of port 0. */
    constexpr int RB = 2, RP = 3, RT = 4, RE = 5, RC = 6, TB = 7, TP = 8, TE = 9, NONE = -1;
    const struct {
        const char *suffix;
        int row; /* the statistics channel it must equal */
    } counters[] = {{"_DebugRxCount", RB},      {"_DebugRxTimeoutCount", RT},   {"_DebugRxCommErrorCount", RE},
                    {"_DebugRxCRCErrorCount", RC}, {"_DebugRxGoodPacketCount", RP}, {"_DebugTxCount", TB},
                    {"_DebugTxTimeoutCount", NONE}, {"_DebugTxCommErrorCount", TE}, {"_DebugTxCRCErrorCount", NONE},
                    {"_DebugTxGoodPacketCount", TP}};
    const int n = (int)(sizeof counters / sizeof counters[0]);

    reg_remove_product_trees();
    rig::Instrument s;
    s.sim.reading("A", "kelvin", 20.0);
    DriverRig r(s.address, {{AI}}, 3600000, 10);
    plant::ChannelGroupLayout group;
    group.prefix = "UA";
    group.kind = 2;
    group.count = n;
    r.plant.create_channel_group(group);
    for (int i = 0; i < n; i++)
        set_value(counters[i].suffix, "ua" + std::to_string(i + 1));
    set_value("_Debug", "ON");
    auto counted = [&](int i) {
        uint32_t bits = r.plant.read_u32("qd_UA", rig::STATUS_FIRST + 4 * n + 4 * i);
        float f;
        memcpy(&f, &bits, sizeof f);
        return f;
    };
    ASSERT_TRUE(r.serve(AI, {ai_channel("A")})) << r.error_message();

    s.sim.fault("noreply 1 KRDG?");
    r.send(300);
    /* The failure's message stands only while the re-initialisation that follows it
     * at once runs, too short to be sure of seeing: what stays is the time-out it
     * counted and the re-initialisation's forced scan (the third reading of A, after
     * the first forced scan and the one that failed). */
    auto readings = [&] {
        Log log = s.sim.log();
        return std::count(log.begin(), log.end(), std::string("KRDG?A\r\n"));
    };
    ASSERT_TRUE(DriverRig::until([&] { return r.comm_value(RT) >= 1.0f; }, 30000)) << "the reading never failed";
    ASSERT_TRUE(DriverRig::until([&] { return readings() >= 3; }, 30000)) << "no re-initialisation after the failure";
    ASSERT_TRUE(DriverRig::until([&] { return r.error_message().empty(); })) << r.error_message();
    ASSERT_TRUE(r.wait_ready()) << r.error_message();

    for (int i = 0; i < n; i++) {
        SCOPED_TRACE(counters[i].suffix);
        EXPECT_EQ(counters[i].row == NONE ? 0.0f : r.comm_value(counters[i].row), counted(i));
    }
    EXPECT_EQ(1.0f, counted(1)) << "the reply that never came";
    EXPECT_EQ(1.0f, counted(2));
    EXPECT_EQ((float)s.sim.log().size(), counted(9)) << "every command the instrument received";
    EXPECT_GT(counted(0), counted(4)) << "bytes, more than replies";
    EXPECT_EQ(0u, r.stop());
    reg_remove_product_trees();
}
