/* The handler table, the device hooks and the remote-mode frame that the scans
 * of all kinds share. */
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include "instrument_bench.h"
#include "kind_view.h"
#include "link.h"

TEST(DevHooks, EveryScanIsFramedOnceWhateverKindsArePresent)
{
    /* The scan cycle's order; ci's slot sends nothing, so with ci present no
     * "MODE 2" is ever sent. */
    const int order[] = {KIND_CI, KIND_DO, KIND_AO, KIND_DI, KIND_AI};
    InstrumentBench bench(340, {});
    int section = 0;
    for (int mask = 1; mask < 32; mask++) {
        SCOPED_TRACE("kinds mask " + std::to_string(mask));
        memset(kind_views, 0, sizeof kind_views);
        for (int kind = 0; kind < CHANNEL_KINDS_PER_DEVICE; kind++)
            if (mask & (1 << kind))
                kind_views[kind].data_section = reinterpret_cast<SectionHeader *>(&section);
        for (int kind : order) {
            if (!(mask & (1 << kind)))
                continue;
            ASSERT_EQ(dev_handler_table.scan[kind](&bench.config, 0, nullptr, nullptr, nullptr), 0) << kind;
        }
        Log log = bench.commands();
        Log expected = (mask & (1 << KIND_CI)) ? lines({"MODE 0"}) : lines({"MODE 2", "MODE 0"});
        if (mask == (1 << KIND_CI))
            expected.clear();
        EXPECT_EQ(log, expected) << show(log);
    }
}

TEST(DevHooks, CloseEndsARemoteFrameThatAFailureLeftOpen)
{
    struct Case {
        const char *fault; /* null: a clean scan */
        Log expected;
    } cases[] = {
        {nullptr, lines({"MODE 2", "RDGST?A", "KRDG?A", "MODE 0", "ABORT"})},
        {"noreply 1 KRDG?", lines({"MODE 2", "RDGST?A", "KRDG?A", "MODE 0", "ABORT"})},
        {"garbage 1 RDGST?", lines({"MODE 2", "RDGST?A", "MODE 0", "ABORT"})},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.fault ? c.fault : "clean");
        InstrumentBench bench(340, {KIND_AI});
        if (c.fault)
            bench.sim.fault(c.fault);
        std::vector<ChannelConfig> records = {ai_channel("A")};
        ChannelStatus status = 0;
        float value = 0;
        EXPECT_EQ(dev_scan_ai(&bench.config, 1, records.data(), &status, &value), c.fault ? -1 : 0);
        EXPECT_EQ(dev_close(), 0);
        EXPECT_EQ(link_transport(), LINK_NONE);
        Log log = bench.commands_after_fault(c.expected.size());
        EXPECT_EQ(log, c.expected) << show(log);
    }
}

TEST(DevHooks, TableFillersAndLimits)
{
    EXPECT_STREQ(dev_handler_table.config_error_format, "CAN'T READ CONFIGURATION -%04d");
    const uint16_t limits[CHANNEL_KINDS_PER_DEVICE] = {10000, 10000, 10000, 10000, 0};
    EXPECT_EQ(memcmp(dev_channel_limits, limits, sizeof limits), 0);

    /* Digital inputs configure with nothing sent; counter inputs never configure,
     * and the failure says why. */
    InstrumentBench bench(340, {KIND_DI, KIND_CI});
    ChannelConfig record = di_channel(1);
    EXPECT_EQ(dev_handler_table.configure[KIND_DI](&bench.config, 1, &record), 0);
    errno = 4321;
    EXPECT_EQ(dev_handler_table.configure[KIND_CI](&bench.config, 0, nullptr), -1);
    EXPECT_EQ(errno, ERROR_NOT_SUPPORTED);
    EXPECT_EQ(dev_handler_table.scan[KIND_CI](&bench.config, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(bench.commands(), Log{});
    EXPECT_EQ(dev_after_configure(), 1);
    EXPECT_EQ(dev_load_path_descriptors(&bench.record), 0);
    EXPECT_EQ(dev_reset_counters(&bench.config, 0, nullptr), 0);

    /* The open hook takes the connection from the record: a transport that does
     * not exist fails, and nothing stays open. */
    DeviceRecord broken = bench.record;
    broken.device_config[6] = 3;
    EXPECT_EQ(dev_open(&broken), -1);
    EXPECT_EQ(link_transport(), LINK_NONE);
}
