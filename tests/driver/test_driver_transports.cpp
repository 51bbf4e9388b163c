/* The driver over each transport: every model over TCP, a model 218 on a pty pair
 * and a model 370 on the GPIB stand-in, each configured and scanned by the real
 * cryva_sc.exe. The commands are asserted exactly from the simulator's log (the
 * frame of each kind present), and the readings and status words that the scans
 * publish are read back from the channel sections. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "driver_rig.h"
#include "instrument_bench.h"
#include "instsim_client.h"

using rig::DriverRig;

namespace {

constexpr int AI = 0, DO = 3;

/* Pair 5 of scripts/ptys.sh: the driver opens COM25, the simulator COM45. */
const char DRIVER_PORT[] = "COM25";
const char SIMULATOR_PORT[] = "COM45";
/* A GPIB board and address that no other test serves. */
constexpr int GPIB_BOARD = 1, GPIB_ADDRESS = 14;

ChannelConfig configured(ChannelConfig record)
{
    ai_set(record, AI_CONFIGURE, 1);
    return record;
}

} // namespace

/* Each model over TCP with one input that is scanned but not set up: the input
 * configure's frame holds only the loop settings that 340 and 370 save and put
 * back as they were, and the scan reads the status and the model's reading. */
TEST(DriverTransports, EveryModelOverTcp)
{
    struct Case {
        int model;
        const char *input;
        std::vector<const char *> saved; /* the loop-setting queries */
        const char *restore;             /* the restore's command for a saved reply */
        const char *reading;
    } cases[] = {
        {218, "1", {}, "", "KRDG?"},
        {340, "A", {"CSET? 1", "CSET? 2"}, "CSET %d,%s", "KRDG?"},
        {350, "A", {}, "", "KRDG?"},
        {370, "1", {"CSET?"}, "CSET %s", "RDGK?"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("model " + std::to_string(c.model));
        rig::Instrument s(c.model);
        s.sim.reading(c.input, "kelvin", 42.5);
        DriverRig r(s.address, {{AI}}, 3600000);
        r.config.connection.model = (int16_t)c.model;
        ASSERT_TRUE(r.serve(AI, {ai_channel(c.input)})) << r.error_message();

        Log expected = lines({"MODE 2"});
        std::vector<std::string> replies;
        for (const char *query : c.saved) {
            expected.push_back(std::string(query) + "\r\n");
            replies.push_back(s.sim.ask(query));
        }
        for (size_t loop = 0; loop < replies.size(); loop++) {
            char command[128];
            if (c.model == 340)
                snprintf(command, sizeof command, c.restore, (int)loop + 1, replies[loop].c_str());
            else
                snprintf(command, sizeof command, c.restore, replies[loop].c_str());
            expected.push_back(std::string(command) + "\r\n");
        }
        Log scan = lines({"MODE 0", "MODE 2"});
        scan.push_back(std::string("RDGST?") + c.input + "\r\n");
        scan.push_back(std::string(c.reading) + c.input + "\r\n");
        scan.push_back("MODE 0\r\n");
        expected.insert(expected.end(), scan.begin(), scan.end());
        EXPECT_EQ(expected, settled_log(s.sim, 0, expected.size())) << show(s.sim.log());
        EXPECT_FLOAT_EQ(42.5f, r.value(AI, 0));
        EXPECT_EQ(0u, r.status(AI, 0) & 0x20);
        EXPECT_EQ("", r.error_message());
        EXPECT_EQ(0u, r.stop());
    }
}

TEST(DriverTransports, Model218OverSerial)
{
    instsim::InstSim sim(218);
    sim.live(false);
    sim.open_serial(SIMULATOR_PORT);
    sim.reading("4", "kelvin", 77.25);
    sim.reading("5", "kelvin", 4.5);

    DriverRig r("", {{AI}}, 3600000);
    r.config.connection.model = MODEL_218;
    r.config.connection.communication = COMM_RS232;
    memcpy(r.config.connection.com_port, DRIVER_PORT, sizeof DRIVER_PORT - 1);
    r.config.connection.baud_rate = 9600;
    ChannelConfig in4 = configured(ai_channel("4"));
    ai_set(in4, AI_SENSOR_TYPE, 2);
    ai_curve_set(in4, AI_CURVE, 5);
    ChannelConfig in5 = ai_channel("5"); /* read, not configured */
    ASSERT_TRUE(r.serve(AI, {in4, in5})) << r.error_message();

    /* The set-up of the configured input in its own frame, then the forced scan. */
    Log set_up = lines({"MODE 2", "INTYPE A,2", "INCRV 4,5", "FILTER 4,0", "MODE 0", "MODE 2", "RDGST?4", "KRDG?4",
                        "RDGST?5", "KRDG?5", "MODE 0"});
    EXPECT_EQ(settled_log(sim, 0, set_up.size()), set_up) << show(sim.log());
    EXPECT_EQ("", r.error_message());
    EXPECT_FLOAT_EQ(77.25f, r.value(AI, 0));
    EXPECT_FLOAT_EQ(4.5f, r.value(AI, 1));
    EXPECT_EQ(0u, r.status(AI, 0) & 0x20);
    EXPECT_EQ(0u, r.status(AI, 1) & 0x20);
    EXPECT_EQ(0x20u, r.status(AI, 2) & 0x20) << "a channel without an input is invalid";

    /* A reading error of one input: that channel alone goes invalid (its reading
     * is still asked for). */
    sim.status("5", 16);
    sim.reading("4", "kelvin", 78.0);
    size_t from = sim.log().size();
    ASSERT_TRUE(r.scan(AI));
    Log scan = lines({"MODE 2", "RDGST?4", "KRDG?4", "RDGST?5", "KRDG?5", "MODE 0"});
    EXPECT_EQ(settled_log(sim, from, scan.size()), scan) << show(sim.log(from));
    EXPECT_FLOAT_EQ(78.0f, r.value(AI, 0));
    EXPECT_EQ(0u, r.status(AI, 0) & 0x20);
    EXPECT_EQ(0x20u, r.status(AI, 1) & 0x20);
    EXPECT_EQ("", r.error_message());
    EXPECT_EQ(0u, r.stop());
}

TEST(DriverTransports, Model370OverGpib)
{
    instsim::InstSim sim(370);
    sim.live(false);
    sim.serve_gpib(GPIB_BOARD, GPIB_ADDRESS);
    sim.reading("2", "kelvin", 0.125);

    DriverRig r("", {{AI}, {DO}}, 3600000);
    r.config.connection.model = MODEL_370;
    r.config.connection.communication = COMM_GPIB;
    r.config.connection.gpib_board = GPIB_BOARD;
    r.config.connection.gpib_address = GPIB_ADDRESS;
    ChannelConfig two = configured(ai_channel("2"));
    ai_curve_set(two, AI_EXCITATION_ON, 1);
    r.write_channels(DO, {do_relay(2, DO_ALARM_BOTH, 16)});
    ASSERT_TRUE(r.serve(AI, {two})) << r.error_message();

    /* Each kind configured in a frame of its own, then one frame for the scan of
     * both kinds, the outputs first. */
    Log expected = lines({"MODE 2", "CSET?", "INSET 2,1,1,3,0,0", "RDGRNG 2,0,1,1,0,0", "FILTER 2,0",
                          "CSET 1,0,1,0,1,8,+100.0000", "MODE 0", "MODE 2", "RELAY 2,2,16,2", "MODE 0", "MODE 2",
                          "RELAYST? 2", "RDGST?2", "RDGK?2", "MODE 0"});
    EXPECT_EQ(settled_log(sim, 0, expected.size()), expected) << show(sim.log());
    EXPECT_EQ("", r.error_message());
    EXPECT_FLOAT_EQ(0.125f, r.value(AI, 0));
    EXPECT_EQ(0u, r.status(AI, 0) & 0x20);

    sim.reading("2", "kelvin", 0.25);
    size_t from = sim.log().size();
    ASSERT_TRUE(r.scan(AI));
    Log scan = lines({"MODE 2", "RELAYST? 2", "RDGST?2", "RDGK?2", "MODE 0"});
    EXPECT_EQ(settled_log(sim, from, scan.size()), scan) << show(sim.log(from));
    EXPECT_FLOAT_EQ(0.25f, r.value(AI, 0));
    EXPECT_EQ(0u, r.stop());
    /* The stop takes the unit off the bus after its last command. */
    EXPECT_EQ("ABORT\r\n", sim.log().back());
}
