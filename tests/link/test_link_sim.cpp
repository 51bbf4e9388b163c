/* The instrument link against the instrument simulator over each transport: TCP
 * (a loopback address nobody uses at the time), the GPIB stand-in GPIB-32.DLL beside this program (board 3), and a
 * pty pair of this test's own (COM71.., pty_pair.h); the simulator's faults (split
 * reply, extra bytes, no line end, no reply, dropped connection) as the link sees
 * them, and the exact traffic from the simulator's log. */
#include "link.h"

#include "instsim_client.h"
#include "link_peer.h"
#include "pty_pair.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

using instsim::InstSim;

namespace {

ConnectionSettings settings(uint8_t communication, int16_t model)
{
    ConnectionSettings s;
    memset(&s, 0, sizeof s);
    s.model = model;
    s.communication = communication;
    s.baud_rate = 9600;
    return s;
}

class LinkSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim.live(false);
        sim.reading("A", "kelvin", 77.35);
        reading = sim.ask("KRDG? A") + "\r\n";
        ASSERT_NE("\r\n", reading);
    }
    void TearDown() override { link_close(); }
    InstSim sim{340};
    std::string reading;
};

TEST_F(LinkSimTest, TcpFaultsAsTheLinkSeesThem)
{
    std::string address, reply;
    for (int attempt = 0; attempt < 50 && address.empty(); attempt++) {
        std::string candidate = loopback_address();
        if (sim.try_command("tcp " + candidate, reply))
            address = candidate;
    }
    ASSERT_FALSE(address.empty()) << reply;
    ConnectionSettings s = settings(COMM_ETHERNET, MODEL_340);
    strcpy(s.ethernet_address, address.c_str());
    ASSERT_EQ(0, link_open(&s)) << errno;
    struct Case {
        const char *fault;
        std::string expected;
    } cases[] = {
        {"", reading},
        {"split 1 3 60 KRDG?", reading},
        {"extra 1 JUNK%0D%0A KRDG?", reading},
        {"", reading}, /* the extra bytes were dropped, not taken as this reply */
        {"nolineend 1 KRDG?", "<failed 10060>"},
        {"noreply 1 KRDG?", "<failed 10060>"},
        {"delay 1 1300 KRDG?", "<failed 10060>"},
        {"", reading}, /* the late reply to the query before is not this one's */
    };
    for (const Case &c : cases) {
        if (c.fault[0])
            sim.fault(c.fault);
        else
            Sleep(500); /* lets a late reply arrive before the next query */
        EXPECT_EQ(c.expected, link_query("KRDG? A\r\n")) << c.fault;
        sim.clear_faults();
    }

    sim.fault("drop 1 KRDG?");
    EXPECT_EQ("<failed 10054>", link_query("KRDG? A\r\n"));
    ASSERT_EQ(0, link_open(&s)) << errno; /* the driver's re-initialisation */
    EXPECT_EQ(reading, link_query("KRDG? A\r\n"));
}

TEST_F(LinkSimTest, GpibThroughTheStandIn)
{
    sim.serve_gpib(3, 21);
    ConnectionSettings s = settings(COMM_GPIB, MODEL_340);
    s.gpib_board = 3;
    s.gpib_address = 21;
    ASSERT_EQ(0, link_open(&s)) << errno;
    EXPECT_EQ(LINK_GPIB, link_transport());
    EXPECT_EQ(reading, link_query("KRDG? A\r\n"));
    EXPECT_EQ(0, link_write("MODE 2\r\n", 8));
    sim.fault("noreply 1 KRDG?");
    EXPECT_EQ("<failed 1460>", link_query("KRDG? A\r\n")); /* the library's 10 s time-out */
    sim.clear_faults();
    link_close();
    std::vector<std::string> log = sim.wait_log(4);
    EXPECT_EQ((std::vector<std::string>{"KRDG? A\r\n", "MODE 2\r\n", "KRDG? A\r\n", "ABORT\r\n"}), log);

    /* A device nobody serves fails the open and leaves nothing open. */
    ConnectionSettings missing = settings(COMM_GPIB, MODEL_340);
    missing.gpib_board = 3;
    missing.gpib_address = 29;
    EXPECT_EQ(-1, link_open(&missing));
    EXPECT_EQ(LINK_NONE, link_transport());
}

TEST_F(LinkSimTest, SerialThroughAPtyPair)
{
    PtyPair pair(71, 72);
    ASSERT_TRUE(pair.ready());
    pair.close_peer(); /* the simulator opens that end itself */
    sim.open_serial("COM72");
    ConnectionSettings s = settings(COMM_RS232, MODEL_340); /* "Parity" 0: 8 data bits */
    memcpy(s.com_port, "COM71", 5);
    ASSERT_EQ(0, link_open(&s)) << errno;
    EXPECT_EQ(reading, link_query("KRDG? A\r\n"));
    sim.fault("split 1 2 50 KRDG?");
    EXPECT_EQ(reading, link_query("KRDG? A\r\n"));
    sim.fault("extra 1 JUNK%0D%0A KRDG?");
    EXPECT_EQ(reading, link_query("KRDG? A\r\n"));
    EXPECT_EQ(reading, link_query("KRDG? A\r\n"));
    std::vector<std::string> log = sim.wait_log(4);
    EXPECT_EQ(4u, log.size());
}

} // namespace
