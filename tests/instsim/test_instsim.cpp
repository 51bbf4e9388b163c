/* Tests of the instrument simulator itself, through its real transports: a client
 * speaks to instsim.exe as the driver would and checks the replies byte for byte
 * against the reply formats the driver parses, and the simulator's log against
 * what was sent. Each case listens on a loopback address of its own. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "instsim_client.h"
#include "tcp_peer.h"

using instsim::InstSim;

namespace {

struct Exchange {
    const char *send; /* a command with its line end */
    const char *reply; /* the expected reply bytes; "" = none */
};

/* Runs the exchanges in order on one connection; a command without reply is
 * checked by the next one getting its own reply, not a late one. */
void run_exchanges(TcpPeer &peer, const std::vector<Exchange> &exchanges)
{
    for (const Exchange &x : exchanges) {
        peer.send_text(x.send);
        if (*x.reply) {
            EXPECT_EQ(peer.read_line(), x.reply) << "after " << x.send;
        }
    }
}

std::vector<std::string> sent(const std::vector<Exchange> &exchanges)
{
    std::vector<std::string> out;
    for (const Exchange &x : exchanges)
        out.push_back(x.send);
    return out;
}

TEST(InstsimTcp, Model340InputCommandsAnswerInTheFormatsTheDriverParses)
{
    InstSim sim(340);
    sim.listen_tcp("127.0.0.201");
    sim.reading("A", "kelvin", 4.2);
    sim.reading("B", "sensor", 1.2345);
    sim.status("B", 4);
    TcpPeer peer("127.0.0.201", instsim::TCP_PORT);
    const std::vector<Exchange> exchanges = {
        {"KRDG?A\r\n", "+4.2000\r\n"},
        {"CRDG? A\r\n", "-268.9500\r\n"},
        {"SRDG?B\r\n", "+1.2345\r\n"},
        {"RDGST?A\r\n", "000\r\n"},
        {"RDGST?B\r\n", "004\r\n"},
        {"KRDG?C1\r\n", "+12.0000\r\n"}, /* the defaults differ per input */
        {"INTYPE? B\r\n", "1,1,1,0,1\r\n"},
        {"INTYPE B,0,2,1,3,7\r\n", ""},
        {"INTYPE? B\r\n", "0,2,1,3,7\r\n"},
        {"INTYPE A,3\r\n", ""},      /* the type alone keeps the other fields */
        {"INTYPE A,16\r\n", ""},     /* no such type: refused */
        {"INTYPE? A\r\n", "3,1,1,0,1\r\n"},
        {"INCRV A,21\r\n", ""},
        {"INCRV? A\r\n", "21\r\n"},
        {"FILTER A,1,10,5\r\n", ""},
        {"FILTER A,0\r\n", ""},
        {"FILTER? A\r\n", "0,10,5\r\n"},
        {"INSET A,1,0\r\n", ""},
        {"INSET? A\r\n", "1,0\r\n"},
        {"CSET? 1\r\n", "A,1,1,0\r\n"},
        {"CSET? 2\r\n", "B,1,1,0\r\n"},
        {"MODE 2\r\n", ""},
        {"MODE?\r\n", "2\r\n"},
        {"KRDG?Z\r\n", ""},          /* no such input: no reply at all */
        {"KRDG?B\r\n", "+11.0000\r\n"},
    };
    run_exchanges(peer, exchanges);
    EXPECT_EQ(sim.log(), sent(exchanges));
}

TEST(InstsimTcp, CommandsAreFramedAtLineFeedsWhateverTheSegments)
{
    InstSim sim(340);
    sim.listen_tcp("127.0.0.202");
    sim.reading("A", "kelvin", 77.5);
    TcpPeer peer("127.0.0.202", instsim::TCP_PORT);
    peer.send_text("KRD");
    Sleep(100);
    peer.send_text("G?A\r\nKRDG?B\r\nMODE 1\n");
    EXPECT_EQ(peer.read_line(), "+77.5000\r\n");
    EXPECT_EQ(peer.read_line(), "+11.0000\r\n");
    /* Each entry keeps the line end it came with: a bare LF shows. */
    EXPECT_EQ(sim.wait_log(3), (std::vector<std::string>{"KRDG?A\r\n", "KRDG?B\r\n", "MODE 1\n"}));
}

TEST(InstsimControl, DirectCommandsAreNeitherLoggedNorLostAndTheLogClears)
{
    InstSim sim(340);
    sim.listen_tcp("127.0.0.203");
    sim.set("SETP 2, 4.5");
    EXPECT_EQ(sim.ask("SETP? 2"), "+4.5000");
    EXPECT_EQ(sim.ask("CRVHDR? 3"), "CTI DIODE,STANDARD,2,+475.0000,1");
    std::string reply;
    EXPECT_FALSE(sim.try_command("ask KRDG? Z", reply)) << "an unanswered query is an error";
    TcpPeer peer("127.0.0.203", instsim::TCP_PORT);
    EXPECT_EQ(peer.query("SETP? 2\r\n"), "+4.5000\r\n");
    EXPECT_EQ(sim.log(), (std::vector<std::string>{"SETP? 2\r\n"}));
    sim.clear_log();
    EXPECT_EQ(peer.query("SETP? 1\r\n"), "+0.0000\r\n");
    EXPECT_EQ(sim.log(), (std::vector<std::string>{"SETP? 1\r\n"}));
}

} // namespace
