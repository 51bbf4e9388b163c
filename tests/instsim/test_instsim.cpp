/* Tests of the instrument simulator itself, through its real transports: a client
 * speaks to instsim.exe as the driver would and checks the replies byte for byte
 * against the reply formats the driver parses, and the simulator's log against
 * what was sent. Each case listens on a loopback address of its own. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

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

/* One step of a model's script: a set command (reply nullptr) or a query and
 * the reply body it must get. */
struct Step {
    const char *command;
    const char *reply;
};

struct ModelScript {
    int model;
    std::vector<Step> steps;
};

/* The commands of every model in its own reply format, through the control
 * protocol's direct path (the same instrument code the transports use). A set
 * command that a model must refuse is followed by a query showing the old value. */
const ModelScript MODEL_SCRIPTS[] = {
    {218,
     {
         {"INTYPE A,3", nullptr},
         {"INTYPE? A", "3"},
         {"INTYPE? B", "2"},
         {"KRDG?5", "+14.0000"},
         {"SRDG?8", "+107.0000"},
         {"KRDG?9", ""}, /* 8 inputs only */
         {"FILTER 5,1,10,2", nullptr},
         {"FILTER? 5", "1,10,2"},
         {"RELAY 3,2,5,1", nullptr}, /* alarm mode, input 5, high alarm */
         {"RELAY? 3", "2,5,1"},
         {"RELAY 1,1", nullptr},
         {"RELAY 8,1", nullptr},
         {"RELAYST?", "129"},
         {"RELAY 8,0", nullptr},
         {"RELAYST?", "1"},
         {"RELAYST? 1", "1"},
         {"CRVHDR? 28", ",,0,+0.0000,0"},
         {"CRVHDR? 29", ""},
     }},
    {340,
     {
         {"CDISP? 2", "1,+25.0000,1,0"},
         {"CDISP 2, 1, 50.000000, 2, 0", nullptr},
         {"CDISP? 2", "1,+50.0000,2,0"},
         {"CLIMIT? 1", "+475.0000,+10.0000,+10.0000,5,5"},
         {"CLIMIT 1, 300.000000, 5.000000, 5.000000, 6, 5", nullptr}, /* code 6: refused */
         {"CLIMIT? 1", "+475.0000,+10.0000,+10.0000,5,5"},
         {"CLIMI 2.000000", nullptr},
         {"CLIMI?", "+2.0000"},
         {"RANGE 3", nullptr},
         {"RANGE? 1", "3"},
         {"RANGE 2, 4", nullptr}, /* the heater range takes no loop: refused */
         {"RANGE? 2", "3"},
         {"CSET 2, C1, 2, 1, 1", nullptr},
         {"CSET? 2", "C1,2,1,1"},
         {"CMODE 1, 7", nullptr},
         {"CMODE? 1", "1"},
         {"PID 2, 10.000000, 5.000000, 1.000000", nullptr},
         {"PID? 2", "+10.0000,+5.0000,+1.0000"},
         {"RAMP 1, 1, 2.500000", nullptr},
         {"RAMP? 1", "1,+2.5000"},
         {"MOUT 1, 12.500000", nullptr},
         {"MOUT? 1", "+12.5000"},
         {"SETP? 3", ""}, /* two loops */
         {"DOUT 3,5", nullptr},
         {"DOUT?", "3,5"},
         {"DIOST?", "0,5"},
         {"RELAY 1,2,1", nullptr}, /* manual, on */
         {"RELAYST? 1", "1"},
         {"RELAY 2,1", nullptr}, /* alarms, none raised */
         {"RELAYST? 2", "0"},
         {"ANALOG? 2", "0,2,A,1,+100.0000,+0.0000,+0.0000"},
         {"ANALOG 2,1,2,B,1,100.000000,-100.000000,25.000000", nullptr},
         {"AOUT? 2", "+25.0000"},
         {"ANALOG 2,0,3,B,1,100.000000,0.000000,0.000000", nullptr},
         {"AOUT? 2", "+0.0000"}, /* under loop control: the level, 0 so far */
     }},
    {350,
     {
         {"INTYPE A,1,0,0,0,3,0", nullptr},
         {"INTYPE? A", "1,0,0,0,3,0"},
         {"INTYPE A,1,0,0,0,4,0", nullptr}, /* units 4 do not exist */
         {"INTYPE? A", "1,0,0,0,3,0"},
         {"KRDG?D3", "+16.0000"},
         {"HTRSET? 2", "+25.0000,2,+1.0000,1"},
         {"HTRSET 2, 50, 0, 1.500000, 2", nullptr},
         {"HTRSET? 2", "+50.0000,0,+1.5000,2"},
         {"OUTMODE 3, 2, 4, 1", nullptr},
         {"OUTMODE? 3", "2,4,1"},
         {"RANGE 2, 3", nullptr},
         {"RANGE? 2", "3"},
         {"TUNTEST?", "0,0"},
         {"ATUNE 2, 1", nullptr},
         {"TUNTEST?", "1,2"},
         {"CSET?", "1,0,1,0,1,8,+100.0000"},
         {"MOUT 4, 33.000000", nullptr},
         {"MOUT? 4", "+33.0000"},
         {"ANALOG? 3", "1,1,+100.0000,+0.0000,0"},
         {"ANALOG 3,2,1,50.000000,-50.000000,1", nullptr},
         {"ANALOG? 3", "2,1,+50.0000,-50.0000,1"},
         {"RELAY 1,2,D1,1", nullptr},
         {"RELAY? 1", "2,D1,1"},
         {"AOUT? 1", ""}, /* model 350 reads its outputs with MOUT? */
     }},
    {370,
     {
         {"RDGK?5", "+1.4000E+01"},
         {"RDGR?16", "+1.1500E+02"},
         {"RDGPWR?1", "+1.0000E-09"},
         {"KRDG?1", ""}, /* model 370 has its own reading queries */
         {"INSET 3,1,10,5,12,2", nullptr},
         {"INSET? 3", "1,10,5,12,2"},
         {"RDGRNG 3,1,4,7,1,0", nullptr},
         {"RDGRNG? 3", "1,4,7,1,0"},
         {"CSET 2, 1, 1, 5, 2, 4, 120.000000", nullptr},
         {"CSET?", "2,1,1,5,2,4,+120.0000"},
         {"CMODE 3", nullptr},
         {"CMODE?", "3"},
         {"HTRRNG 8", nullptr},
         {"HTRRNG?", "8"},
         {"PID 1.000000, 2.000000, 3.000000", nullptr},
         {"PID?", "+1.0000,+2.0000,+3.0000"},
         {"SETP 0.100000", nullptr},
         {"SETP?", "+0.1000"},
         {"DOUT 17", nullptr},
         {"DOUT?", "17"},
         {"RELAY 2,1", nullptr},
         {"RELAYST? 2", "1"},
     }},
    {331, /* an "other" model */
     {
         {"KRDG?B", "+11.0000"},
         {"CRDG?A", "-263.1500"},
         {"CSET?", "1,0,1,0,1,8,+100.0000"},
         {"RAMP 1, 0.500000", nullptr},
         {"RAMP?", "1,+0.5000"},
         {"RELAYST? 1", "0"},
     }},
};

TEST(InstsimModels, EachModelAnswersItsCommandsInItsOwnReplyFormat)
{
    for (const ModelScript &script : MODEL_SCRIPTS) {
        InstSim sim(script.model);
        for (const Step &step : script.steps) {
            if (!step.reply) {
                sim.set(step.command);
                continue;
            }
            std::string reply;
            bool answered = sim.try_command(std::string("ask ") + step.command, reply);
            if (!*step.reply) {
                EXPECT_FALSE(answered) << script.model << ": " << step.command << " got " << reply;
                continue;
            }
            EXPECT_EQ(answered ? sim.ask(step.command) : "<none>", step.reply) << script.model << ": " << step.command;
        }
    }
}

TEST(InstsimModels, StateBeyondTheCommandsComesFromTheControlProtocol)
{
    InstSim sim(340);
    sim.set("RELAY 2,1");      /* relay 2 follows its alarm */
    sim.relay_alarm(2, 1);
    EXPECT_EQ(sim.ask("RELAYST? 2"), "1");
    sim.digital_inputs(0x81);
    EXPECT_EQ(sim.ask("DIOST?"), "129,0");
    sim.set("ANALOG 1,0,3,A,1,100.0,0.0,0.0");
    sim.analog_level(1, 42.5);
    EXPECT_EQ(sim.ask("AOUT? 1"), "+42.5000");
    sim.reading("A", "kelvin", 300);
    EXPECT_EQ(sim.ask("CRDG?A"), "+26.8500");
    /* A new model starts from its own defaults. */
    sim.model(350);
    EXPECT_EQ(sim.ask("KRDG?A"), "+10.0000");
    sim.tune("1,3");
    EXPECT_EQ(sim.ask("TUNTEST?"), "1,3");
    sim.tune("");
    EXPECT_EQ(sim.ask("TUNTEST?"), "0,0");
}

TEST(InstsimModels, CurvesAreWrittenReadAndDeleted)
{
    InstSim sim(340);
    sim.set("CRVDEL 21");
    sim.set("CRVHDR 21,mycurve,SN123,3,300.0,2");
    sim.set("CRVPT 21,1,10.000000,300.000000");
    sim.set("CRVPT 21,2,50.500000,77.350000");
    EXPECT_EQ(sim.ask("CRVHDR?21"), "mycurve,SN123,3,+300.0000,2");
    EXPECT_EQ(sim.ask("CRVPT?21,2"), "50.50000,77.350");
    EXPECT_EQ(sim.ask("CRVPT?21,3"), "0.00000,0.000") << "the end of a curve reads as zeros";
    sim.set("CRVHDR 21,bad,SN1,6,300.0,2"); /* format 6 does not exist */
    EXPECT_EQ(sim.ask("CRVHDR?21"), "mycurve,SN123,3,+300.0000,2");
    sim.set("CRVDEL 21");
    EXPECT_EQ(sim.ask("CRVHDR?21"), ",,0,+0.0000,0");
    EXPECT_EQ(sim.ask("CRVPT?21,1"), "0.00000,0.000");
    EXPECT_EQ(sim.ask("CRVHDR?1"), "DT-470,STANDARD,2,+475.0000,1");
    EXPECT_EQ(sim.ask("CRVPT?1,1"), "0.09000,475.000");
}

/* What a client receives for one query under each fault that shapes a reply. */
TEST(InstsimFaults, EachFaultShapesTheReplyOfTheCommandsItNames)
{
    struct Case {
        const char *fault;
        const char *query;
        const char *received; /* everything that arrives for the query */
    };
    const Case cases[] = {
        {"noreply 1", "KRDG?A\r\n", ""},
        {"noreply 1 SRDG?", "KRDG?A\r\n", "+4.2000\r\n"}, /* another keyword: untouched */
        {"garbage 1", "KRDG?A\r\n", "\x07#?%&!@*\r\n"},
        {"reply 1 004 KRDG?", "KRDG?A\r\n", "004\r\n"}, /* an integer where a float belongs */
        {"nolineend 1", "KRDG?A\r\n", "+4.2000"},
        {"extra 1 JUNK%0D%0A", "KRDG?A\r\n", "+4.2000\r\nJUNK\r\n"},
        {"delay 1 200", "KRDG?A\r\n", "+4.2000\r\n"},
        {"noreply 1", "MODE 2\r\n", ""}, /* a command without reply uses up nothing */
    };
    InstSim sim(340);
    sim.listen_tcp("127.0.0.204");
    sim.reading("A", "kelvin", 4.2);
    TcpPeer peer("127.0.0.204", instsim::TCP_PORT);
    for (const Case &c : cases) {
        sim.fault(c.fault);
        peer.send_text(c.query);
        /* A reply is awaited until it is whole, however late a busy machine lets
         * it come (a fixed window missed the delayed one); a reply that should not
         * come at all is given a window. Bytes beyond the expected ones, early or
         * late, come before the next reply and fail the check after clear. */
        const size_t expected = strlen(c.received);
        EXPECT_EQ(expected ? peer.read_bytes(expected) : peer.read_for(600), c.received) << c.fault;
        sim.clear_faults();
        /* Every fault is gone after clear: the next reply is whole. */
        EXPECT_EQ(peer.query("KRDG?A\r\n"), "+4.2000\r\n") << "after " << c.fault;
    }
}

TEST(InstsimFaults, CountsAndKeywordsSayWhichRepliesAFaultTakes)
{
    InstSim sim(340);
    sim.listen_tcp("127.0.0.205");
    TcpPeer peer("127.0.0.205", instsim::TCP_PORT);
    sim.fault("garbage 0 SRDG?"); /* every SRDG? until cleared */
    sim.fault("nolineend 2");
    EXPECT_EQ(peer.read_for(0), "");
    peer.send_text("SRDG?A\r\n");
    EXPECT_EQ(peer.read_for(500), "\x07#?%&!@*");
    peer.send_text("KRDG?A\r\n");
    EXPECT_EQ(peer.read_for(500), "+10.0000");
    EXPECT_EQ(peer.query("SRDG?A\r\n"), "\x07#?%&!@*\r\n") << "the line-end fault was used up";
    EXPECT_EQ(peer.query("KRDG?A\r\n"), "+10.0000\r\n");
    sim.fault("delay 0 300");
    DWORD start = GetTickCount();
    EXPECT_EQ(peer.query("KRDG?A\r\n"), "+10.0000\r\n");
    EXPECT_GE(GetTickCount() - start, 280u) << "the delay holds the reply back";
}

TEST(InstsimFaults, ASplitReplyArrivesInPiecesThatMakeTheWholeReply)
{
    InstSim sim(340);
    sim.listen_tcp("127.0.0.206");
    TcpPeer peer("127.0.0.206", instsim::TCP_PORT);
    sim.fault("split 1 3 500");
    peer.send_text("KRDG?A\r\n");
    EXPECT_EQ(peer.read_chunk(), "+10") << "the first segment holds the first piece only";
    EXPECT_EQ(peer.read_line(), ".0000\r\n");
}

TEST(InstsimFaults, ADroppedConnectionClosesAndTheNextOneIsServed)
{
    InstSim sim(340);
    sim.listen_tcp("127.0.0.207");
    {
        TcpPeer peer("127.0.0.207", instsim::TCP_PORT);
        sim.fault("drop 1 KRDG?");
        EXPECT_EQ(peer.query("SRDG?A\r\n"), "+100.0000\r\n");
        peer.send_text("KRDG?A\r\n");
        EXPECT_TRUE(peer.closed_by_peer());
    }
    {
        TcpPeer peer("127.0.0.207", instsim::TCP_PORT);
        EXPECT_EQ(peer.query("KRDG?A\r\n"), "+10.0000\r\n");
        sim.drop(); /* the control protocol's drop, between commands */
        EXPECT_TRUE(peer.closed_by_peer());
    }
    EXPECT_EQ(sim.log(), (std::vector<std::string>{"SRDG?A\r\n", "KRDG?A\r\n", "KRDG?A\r\n"}));
}

/* Starts the simulator as a script does, with these arguments and the null
 * device for its standard handles; false when it cannot be started. */
bool start_detached(const std::string &arguments, PROCESS_INFORMATION *pi)
{
    SECURITY_ATTRIBUTES sa = {sizeof sa, NULL, TRUE};
    HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, NULL);
    if (nul == INVALID_HANDLE_VALUE)
        return false;
    std::string exe = instsim::instsim_exe_path();
    std::string cmdline = "\"" + exe + "\" " + arguments;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = nul;
    BOOL started = CreateProcessA(exe.c_str(), &cmdline[0], NULL, NULL, TRUE, 0, NULL, NULL, &si, pi);
    CloseHandle(nul);
    if (started)
        CloseHandle(pi->hThread);
    return started != FALSE;
}

/* The simulator as a script starts it: set up from its command line, with no one
 * on its standard input, live readings on. */
TEST(InstsimStartUp, ScriptedStartServesWithoutInputAndReadingsMove)
{
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(start_detached("218 --stay \"tcp 127.0.0.208\" \"live 1\"", &pi));
    std::string first, second;
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    /* A start on a busy machine can take many seconds: wait while the process runs. */
    bool up = false;
    for (DWORD start = GetTickCount(); !up && GetTickCount() - start < 60000;) {
        if (WaitForSingleObject(pi.hProcess, 50) != WAIT_TIMEOUT)
            break;
        SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP); /* a bare probe: TcpPeer fails the test */
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(instsim::TCP_PORT);
        to.sin_addr.s_addr = htonl(0x7F0000D0); /* 127.0.0.208 */
        up = connect(probe, (sockaddr *)&to, sizeof to) == 0;
        closesocket(probe);
    }
    if (up) {
        TcpPeer peer("127.0.0.208", instsim::TCP_PORT);
        auto reading = [&peer] {
            peer.send_text("SRDG?1\r\n");
            return peer.read_line(30000);
        };
        first = second = reading();
        /* The ripple stands still only for an instant at its turns; a reading a
         * moment later differs, however late the process got the processor. */
        for (DWORD start = GetTickCount(); !first.empty() && second == first && GetTickCount() - start < 30000;) {
            Sleep(200);
            second = reading();
        }
    }
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), (DWORD)WAIT_TIMEOUT) << "it stays after the end of its input";
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hProcess);
    ASSERT_FALSE(first.empty()) << "the simulator never listened";
    double a = atof(first.c_str()), b = atof(second.c_str());
    EXPECT_NEAR(a, 100.0, 0.25) << first;
    EXPECT_NEAR(b, 100.0, 0.25) << second;
    EXPECT_NE(first, second) << "a live reading moves";
}

/* A simulator that crashes ends at once, with a failure code: stopped in Wine's
 * debugger it would live on until the wineserver ends, and with a test's output
 * pipe as its error output keep the test run waiting for that long. */
TEST(InstsimStartUp, ACrashEndsTheSimulatorAtOnceWithAFailureCode)
{
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(start_detached("340 crash", &pi));
    bool ended = WaitForSingleObject(pi.hProcess, 20000) == WAIT_OBJECT_0;
    EXPECT_TRUE(ended) << "the crashed simulator is still there after 20 s";
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(3u, code) << "the code of an unhandled exception (tests/support/crash_exit.cpp)";
    if (!ended)
        TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
}

} // namespace
