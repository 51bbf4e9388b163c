/* The driver over the serial and GPIB transports: a model 218 on a pty pair and a
 * model 370 on the GPIB stand-in, each configured and scanned by the real
 * cryva_sc.exe. The commands are asserted exactly from the simulator's log (the
 * frame of each kind present), and the readings and status words that the scans
 * publish are read back from the channel sections. */
#include <gtest/gtest.h>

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
    EXPECT_EQ(sim.log(), lines({"MODE 2", "INTYPE A,2", "INCRV 4,5", "FILTER 4,0", "MODE 0", "MODE 2",
                                   "RDGST?4", "KRDG?4", "RDGST?5", "KRDG?5", "MODE 0"}))
        << show(sim.log());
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
    EXPECT_EQ(sim.log(from), lines({"MODE 2", "RDGST?4", "KRDG?4", "RDGST?5", "KRDG?5", "MODE 0"}))
        << show(sim.log(from));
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
    EXPECT_EQ(sim.log(), expected) << show(sim.log());
    EXPECT_EQ("", r.error_message());
    EXPECT_FLOAT_EQ(0.125f, r.value(AI, 0));
    EXPECT_EQ(0u, r.status(AI, 0) & 0x20);

    sim.reading("2", "kelvin", 0.25);
    size_t from = sim.log().size();
    ASSERT_TRUE(r.scan(AI));
    EXPECT_EQ(sim.log(from), lines({"MODE 2", "RELAYST? 2", "RDGST?2", "RDGK?2", "MODE 0"}))
        << show(sim.log(from));
    EXPECT_FLOAT_EQ(0.25f, r.value(AI, 0));
    EXPECT_EQ(0u, r.stop());
    /* The stop takes the unit off the bus after its last command. */
    EXPECT_EQ("ABORT\r\n", sim.log().back());
}
