/* What the command sets themselves put into the debug trace: the setpoint that a
 * loop adopts after a configure. Uses the product's registry key (the trace's
 * switches), so it holds the fixed-names lock. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string>

#include "dbg_trace.h"
#include "dev_command_sets.h"
#include "instrument_bench.h"
#include "test_support.h"

namespace {

const char PRODUCT_KEY[] = "SOFTWARE\\Velmorquist\\Vantorel";
const char NAME[] = "CMDSTRACE";

// Binary mode keeps the "\r\n" that the test searches for. A file that cannot be opened gives
// "<missing>", so the search fails and the failure message shows why.
std::string file_text(const std::string &path)
{
    std::string text;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return "<missing>";
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    fclose(f);
    return text;
}

} // namespace

TEST(DevTrace, AdoptedSetpointIsTraced)
{
    reg_remove_product_trees();
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    std::string path = std::string(dir) + "cryva_cmds_trace.txt";
    // A trace left by an earlier run would otherwise be counted with this one's.
    DeleteFileA(path.c_str());
    reg_set_string(HKEY_LOCAL_MACHINE, PRODUCT_KEY, (std::string(NAME) + "_DebugType").c_str(), "FILE");
    reg_set_string(HKEY_LOCAL_MACHINE, PRODUCT_KEY, (std::string(NAME) + "_DebugFile").c_str(), path);
    reg_set_string(HKEY_LOCAL_MACHINE, PRODUCT_KEY, (std::string(NAME) + "_Debug").c_str(), "ON");
    // The three switches are stored under names that begin with this same name, before the trace
    // is created.
    dbg_create(NAME);
    {
        InstrumentBench bench(340, {KIND_AO});
        // The instrument's 7.25 differs from the published 0.0, so the traced number shows that
        // the loop took over the instrument's setpoint.
        bench.sim.set("SETP 2,7.25");
        std::vector<ChannelConfig> records = {ao_loop(2, LP_SETPOINT)};
        std::vector<ChannelStatus> status(1, 0);
        std::vector<float> values(1, 0.0f);
        bench.publish_ao(values);
        ASSERT_EQ(dev_configure_ao(&bench.config, 1, records.data()), 0);
        ASSERT_EQ(dev_scan_ao(&bench.config, 1, records.data(), status.data(), values.data()), 0);
        /* Not while the requests are followed. */
        bench.publish_ao(values);
        ASSERT_EQ(dev_scan_ao(&bench.config, 1, records.data(), status.data(), values.data()), 0);
    }
    // The bench has ended with its block; the trace is closed before its file is read.
    dbg_destroy();
    std::string text = file_text(path);
    size_t first = text.find("Setpoint for 2 is 7.250000\r\n");
    EXPECT_NE(first, std::string::npos) << text;
    // Searching on from first + 1 proves that the second scan added no line. If nothing was found,
    // npos + 1 wraps to 0 and the whole text is searched.
    EXPECT_EQ(text.find("Setpoint for", first + 1), std::string::npos) << text;
    DeleteFileA(path.c_str());
    reg_remove_product_trees();
}
