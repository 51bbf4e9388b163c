/* The driver's debug trace switched live through the product's registry key while
 * the real cryva_sc.exe serves a simulated model 340: on, every command the
 * instrument received and every reply it gave are in the trace file, in order;
 * off, a whole scan adds nothing; on again, tracing resumes into a new file. The
 * trace object is named after the device's configuration directory. Uses the
 * product's registry key, so it holds the fixed-names lock. */
#include <gtest/gtest.h>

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
