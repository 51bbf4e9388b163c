/* The curve transfer against the instrument simulator, over TCP (a loopback address
 * nobody uses at the time), over a pty pair of this test's own (COM91/COM92) and
 * over the GPIB stand-in (board 3, address 17):
 * a curve saved from the instrument and loaded back leaves the instrument's curve
 * as it was, with the exact commands in the simulator's log; every refused file
 * leaves the instrument untouched (the link is never opened, so no "CRVDEL"); a
 * failed save leaves the chosen file as it was. */
#include "curve_transfer.h"
#include "link.h"

#include "case_deadline.h"
#include "instsim_client.h"
#include "link_peer.h"
#include "pty_pair.h"
#include "sim_address.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

using instsim::InstSim;
using Log = std::vector<std::string>;

namespace {

const int SLOT = 21;

/* Points at the simulator's reply precision, so that the file holds them exactly. */
const char *const POINTS[] = {"100.12345,475.123", "80.5,300.25", "20.00001,77.35", "5.5,4.2", "1.25,1.5"};

struct Chooser {
    std::string path;
    int calls = 0;
    std::string name_seen;
};

int choose_path(void *context, const CurveHeader *header, char *path, size_t size)
{
    Chooser *c = (Chooser *)context;
    c->calls++;
    c->name_seen = header->name;
    if (c->path.empty())
        return -1;
    snprintf(path, size, "%s", c->path.c_str());
    return 0;
}

/* Each case ends within its deadline, with its simulator (see case_deadline.h). */
[[maybe_unused]] const bool deadline_installed = (case_deadline_install(), true);

class CurveTransferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        case_deadline_kill_with(sim.pid());
        dir = scratch_dir("curve_transfer");
        sim.set("CRVHDR 21,MYPT,SN0042,3,325.0,2");
        for (size_t i = 0; i < sizeof POINTS / sizeof POINTS[0]; i++)
            sim.set("CRVPT 21," + std::to_string(i + 1) + "," + POINTS[i]);
        original = sim.curve(SLOT);
        ASSERT_EQ(6u, original.size());
        memset(&settings, 0, sizeof settings);
        settings.model = MODEL_340;
        settings.baud_rate = 9600;
    }
    void TearDown() override
    {
        link_close();
        remove_tree(dir);
        case_waiting_for("the simulator to quit");
    }
    void over_tcp() { sim_listen_for(sim, settings); }
    void over_serial()
    {
        pair.reset(new PtyPair(91, 92));
        ASSERT_TRUE(pair->ready());
        pair->close_peer(); /* the simulator opens that end itself */
        sim.open_serial("COM92");
        settings.communication = COMM_RS232; /* model 340, "Parity" 0: 8 data bits */
        memcpy(settings.com_port, "COM91", 5);
    }
    void over_gpib()
    {
        sim.serve_gpib(3, 17);
        settings.communication = COMM_GPIB;
        settings.gpib_board = 3;
        settings.gpib_address = 17;
    }
    void save_and_load_back();
    /* The commands the simulator received since the last call; the link is closed
     * by then, so its "ABORT" is the last of them. */
    Log commands()
    {
        case_waiting_for("the simulator's log to show the link closed (\"ABORT\")");
        long end = sim.wait_for("ABORT\r\n", mark);
        if (end < 0)
            return {};
        Log out = sim.log(mark);
        out.resize((size_t)end + 1 - mark);
        mark = (size_t)end + 1;
        return out;
    }

    InstSim sim{340};
    std::unique_ptr<PtyPair> pair;
    ConnectionSettings settings;
    std::string dir;
    Log original;
    size_t mark = 0;
};

const char *const SAVED_FILE =
    "Sensor Model:   MYPT\r\n"
    "Serial Number:  SN0042\r\n"
    "Data Format:    3      (Ohms/Kelvin)\r\n"
    "SetPoint Limit: +325.0000      (Kelvin)\r\n"
    "Temperature coefficient:  2 (positive)\r\n"
    "Number of Breakpoints:   5\r\n"
    "\r\n"
    "No.   Units      Temperature (Kelvin)\r\n"
    "\r\n"
    "001 100.12345     475.123\r\n"
    "002 80.50000     300.250\r\n"
    "003 20.00001     77.350\r\n"
    "004 5.50000     4.200\r\n"
    "005 1.25000     1.500\r\n";

} // namespace

void CurveTransferTest::save_and_load_back()
{
    Chooser chooser;
    chooser.path = dir + "\\MYPT.340";
    const char *message = nullptr;
    ASSERT_EQ(0, curve_save(&settings, SLOT, choose_path, &chooser, &message)) << (message ? message : "");
    EXPECT_EQ(1, chooser.calls);
    EXPECT_EQ("MYPT", chooser.name_seen);
    EXPECT_EQ(SAVED_FILE, test_file_text(chooser.path));
    Log expected = {"CRVHDR?21\r\n"};
    for (int i = 1; i <= 6; i++)
        expected.push_back("CRVPT?21," + std::to_string(i) + "\r\n");
    expected.push_back("ABORT\r\n");
    EXPECT_EQ(expected, commands());

    sim.set("CRVDEL 21");
    ASSERT_NE(original, sim.curve(SLOT));
    ASSERT_EQ(0, curve_load(&settings, SLOT, chooser.path.c_str(), &message)) << (message ? message : "");
    expected = {"CRVDEL 21\r\n", "CRVHDR 21,MYPT,SN0042,3,+325.0000,2\r\n",
                "CRVPT 21,1,100.123450,475.123000\r\n", "CRVPT 21,2,80.500000,300.250000\r\n",
                "CRVPT 21,3,20.000010,77.350000\r\n",   "CRVPT 21,4,5.500000,4.200000\r\n",
                "CRVPT 21,5,1.250000,1.500000\r\n",     "ABORT\r\n"};
    EXPECT_EQ(expected, commands());
    /* The last point is in once its "ABORT" has arrived (a serial write is over
     * when the bytes are in the port, not at the instrument). */
    EXPECT_EQ(original, sim.curve(SLOT));
}

TEST_F(CurveTransferTest, SavedAndLoadedBackOverTcp)
{
    over_tcp();
    save_and_load_back();
}

TEST_F(CurveTransferTest, SavedAndLoadedBackOverSerial)
{
    over_serial();
    save_and_load_back();
}

/* A GPIB reply ends where the read ends, without a line end: the file's rows still
 * end in CR LF each, and the curve still loads back. */
TEST_F(CurveTransferTest, SavedAndLoadedBackOverGpibWithoutLineEnds)
{
    over_gpib();
    sim.fault("nolineend 0"); /* every reply */
    save_and_load_back();
}

TEST_F(CurveTransferTest, RefusedFilesLeaveTheInstrumentUntouched)
{
    over_tcp();
    const std::string good = "Sensor Model:   NEW\r\nSerial Number:  SN1\r\nData Format:    2\r\n"
                             "SetPoint Limit: 300.0\r\nTemperature coefficient:  1\r\n";
    struct Case {
        const char *what;
        std::string text;
        const char *message;
    } cases[] = {
        {"a point missing", good + "Number of Breakpoints:   3\r\n001 1.0 2.0\r\n003 3.0 4.0\r\n", CURVE_MSG_NO_POINTS},
        {"no rows", good + "Number of Breakpoints:   2\r\n", CURVE_MSG_NO_POINTS},
        {"201 points", good + "Number of Breakpoints:   201\r\n001 1.0 2.0\r\n", CURVE_MSG_TOO_MANY_POINTS},
        {"a command in the serial number",
         "Sensor Model:   NEW\r\nSerial Number:  X;CRVDEL\r\nData Format:    2\r\nSetPoint Limit: 300.0\r\n"
         "Temperature coefficient:  1\r\nNumber of Breakpoints:   1\r\n001 1.0 2.0\r\n",
         CURVE_MSG_BAD_SERIAL},
        {"a field in the name",
         "Sensor Model:   NEW,1\r\nSerial Number:  SN1\r\nData Format:    2\r\nSetPoint Limit: 300.0\r\n"
         "Temperature coefficient:  1\r\nNumber of Breakpoints:   1\r\n001 1.0 2.0\r\n",
         CURVE_MSG_BAD_NAME},
        {"format 6", "Sensor Model:   NEW\r\nSerial Number:  SN1\r\nData Format:    6\r\nSetPoint Limit: 300.0\r\n"
         "Temperature coefficient:  1\r\nNumber of Breakpoints:   1\r\n001 1.0 2.0\r\n",
         CURVE_MSG_BAD_FORMAT},
        /* Sent, these would leave the slot deleted with a header only, and the load
         * would report success. */
        {"points that are no numbers",
         good + "Number of Breakpoints:   3\r\n001 nan 2.0\r\n002 1.0 inf\r\n003 1e400 -1e400\r\n",
         CURVE_MSG_BAD_POINT},
        {"a limit with text after the number",
         "Sensor Model:   NEW\r\nSerial Number:  SN1\r\nData Format:    2\r\nSetPoint Limit: 300abc\r\n"
         "Temperature coefficient:  1\r\nNumber of Breakpoints:   1\r\n001 1.0 2.0\r\n",
         CURVE_MSG_BAD_LIMIT},
    };
    std::string path = dir + "\\refused.340";
    for (const Case &c : cases) {
        write_text_file(path, c.text);
        const char *message = nullptr;
        EXPECT_EQ(-1, curve_load(&settings, SLOT, path.c_str(), &message)) << c.what;
        EXPECT_STREQ(c.message, message) << c.what;
    }
    /* The file is opened for writing as well (so a read-only file is refused): one
     * that another program holds without write sharing cannot be loaded. */
    write_text_file(path, good + "Number of Breakpoints:   1\r\n001 1.0 2.0\r\n");
    HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    const char *message = nullptr;
    EXPECT_EQ(-1, curve_load(&settings, SLOT, path.c_str(), &message)) << "a file shared for reading only";
    EXPECT_STREQ(CURVE_MSG_OPEN_FILE, message);
    CloseHandle(held);

    /* The link was never opened: the simulator got nothing at all, and a query
     * now shows that the curve is as it was. */
    EXPECT_EQ(original, sim.curve(SLOT));
    EXPECT_EQ(Log{}, sim.log());
}

TEST_F(CurveTransferTest, FailedSaveLeavesTheChosenFile)
{
    over_tcp();
    Chooser chooser;
    chooser.path = dir + "\\MYPT.340";
    write_text_file(chooser.path, "the curve saved last week");
    struct Case {
        const char *what;
        const char *fault;
        const char *message;
        int chooser_calls;
    } cases[] = {
        {"a point reply without a comma", "reply 1 100.5 CRVPT?", CURVE_MSG_READ_POINT, 1},
        {"no point reply", "noreply 1 CRVPT?", CURVE_MSG_READ_POINT, 1},
        {"a header of four fields", "reply 1 MYPT,SN0042,3,325.0 CRVHDR?", CURVE_MSG_BAD_HEADER, 0},
        {"no header reply", "noreply 1 CRVHDR?", LINK_MSG_READ, 0},
    };
    for (const Case &c : cases) {
        chooser.calls = 0;
        sim.fault(c.fault);
        const char *message = nullptr;
        case_waiting_for(std::string("a save with ") + c.what);
        EXPECT_EQ(-1, curve_save(&settings, SLOT, choose_path, &chooser, &message)) << c.what;
        EXPECT_STREQ(c.message, message) << c.what;
        EXPECT_EQ(c.chooser_calls, chooser.calls) << c.what;
        sim.clear_faults();
        Log sent = commands();
        ASSERT_FALSE(sent.empty()) << c.what << ": the link is closed";
        EXPECT_EQ("ABORT\r\n", sent.back()) << c.what << ": the link is closed";
        EXPECT_EQ("the curve saved last week", test_file_text(chooser.path)) << c.what;
        WIN32_FIND_DATAA found;
        HANDLE h = FindFirstFileA((dir + "\\*.tmp").c_str(), &found);
        EXPECT_EQ(INVALID_HANDLE_VALUE, h) << c.what << ": " << (h != INVALID_HANDLE_VALUE ? found.cFileName : "");
        if (h != INVALID_HANDLE_VALUE)
            FindClose(h);
    }

    /* Cancelled in the file dialog: nothing written, the link closed. */
    Chooser cancel;
    const char *message = nullptr;
    EXPECT_EQ(1, curve_save(&settings, SLOT, choose_path, &cancel, &message));
    EXPECT_EQ(Log({"CRVHDR?21\r\n", "ABORT\r\n"}), commands());

    /* An empty slot saves a header without rows. The link is closed before the
     * case ends: the simulator is not asked to quit while it takes the last command. */
    chooser.path = dir + "\\empty.340";
    case_waiting_for("a save of an empty slot");
    ASSERT_EQ(0, curve_save(&settings, 30, choose_path, &chooser, &message)) << (message ? message : "");
    EXPECT_EQ(Log({"CRVHDR?30\r\n", "CRVPT?30,1\r\n", "ABORT\r\n"}), commands());
    std::string text = test_file_text(chooser.path);
    EXPECT_NE(std::string::npos, text.find("Number of Breakpoints:   0\r\n")) << text;
    EXPECT_EQ(text.size() - strlen("Temperature (unknown)\r\n\r\n"), text.rfind("Temperature (unknown)\r\n\r\n")) << text;
}

TEST_F(CurveTransferTest, NoInstrumentThere)
{
    settings = settings_to_nowhere(settings);
    std::string path = dir + "\\x.340";
    write_text_file(path, "Sensor Model:   NEW\r\nSerial Number:  SN1\r\nData Format:    2\r\n"
                          "SetPoint Limit: 300.0\r\nTemperature coefficient:  1\r\n"
                          "Number of Breakpoints:   1\r\n001 1.0 2.0\r\n");
    const char *message = nullptr;
    EXPECT_EQ(-1, curve_load(&settings, SLOT, path.c_str(), &message));
    EXPECT_STREQ(LINK_MSG_OPEN, message);
    Chooser chooser;
    chooser.path = path;
    EXPECT_EQ(-1, curve_save(&settings, SLOT, choose_path, &chooser, &message));
    EXPECT_STREQ(LINK_MSG_OPEN, message);
    EXPECT_EQ(0, chooser.calls);
}

namespace {

/* A case that waits for ever with its simulator running: registered only in the
 * program that the next test starts, which sets CRYVA_DEADLINE_CHILD. */
class WaitsForEver : public CurveTransferTest {
public:
    void TestBody() override
    {
        over_tcp();
        printf("simulator %lu\n", (unsigned long)sim.pid());
        fflush(stdout);
        case_waiting_for("a reply that never comes");
        Sleep(INFINITE);
    }
};

[[maybe_unused]] const bool hanging_case_registered =
    getenv("CRYVA_DEADLINE_CHILD") &&
    (::testing::RegisterTest("CaseDeadlineChild", "WaitsForEver", nullptr, nullptr, __FILE__, __LINE__,
                             []() -> CurveTransferTest * { return new WaitsForEver; }),
     true);

/* What the program wrote to the pipe until it ended and the pipe was empty, or
 * until timeout_ms. A process that outlives the program may hold the pipe open,
 * so the pipe is only ever read as far as it holds bytes. */
std::string read_until_exit(HANDLE process, HANDLE pipe, DWORD timeout_ms, bool *ended)
{
    std::string out;
    const DWORD start = GetTickCount();
    for (;;) {
        bool exited = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
        DWORD avail = 0;
        if (!PeekNamedPipe(pipe, NULL, 0, NULL, &avail, NULL))
            avail = 0;
        if (avail) {
            std::vector<char> chunk(avail);
            DWORD got = 0;
            if (ReadFile(pipe, chunk.data(), avail, &got, NULL))
                out.append(chunk.data(), got);
            continue;
        }
        *ended = exited;
        if (exited || GetTickCount() - start > timeout_ms)
            return out;
        Sleep(20);
    }
}

} // namespace

/* A case that hangs is ended by its own deadline: the program says what the case
 * waited for and exits with the deadline's code, and its simulator is gone too. */
TEST(CaseDeadline, EndsAHangingCaseWithWhatItWaitedForAndItsSimulator)
{
    char exe[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(NULL, exe, sizeof exe), 0u);
    SECURITY_ATTRIBUTES sa = {sizeof sa, NULL, TRUE};
    HANDLE read_end = NULL, write_end = NULL;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &sa, 64 * 1024));
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    std::string cmdline = std::string("\"") + exe + "\" --gtest_filter=CaseDeadlineChild.WaitsForEver";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = write_end;
    si.hStdError = write_end;
    PROCESS_INFORMATION pi = {};
    SetEnvironmentVariableA("CRYVA_CASE_DEADLINE_MS", "3000");
    SetEnvironmentVariableA("CRYVA_DEADLINE_CHILD", "1");
    BOOL started = CreateProcessA(exe, &cmdline[0], NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi);
    SetEnvironmentVariableA("CRYVA_CASE_DEADLINE_MS", NULL);
    SetEnvironmentVariableA("CRYVA_DEADLINE_CHILD", NULL);
    CloseHandle(write_end);
    ASSERT_TRUE(started) << GetLastError();
    CloseHandle(pi.hThread);

    bool ended = false;
    std::string out = read_until_exit(pi.hProcess, read_end, 30000, &ended);
    unsigned long simulator = 0;
    size_t at = out.find("simulator ");
    if (at != std::string::npos)
        simulator = strtoul(out.c_str() + at + 10, nullptr, 10);
    HANDLE sim_process = simulator ? OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, (DWORD)simulator) : NULL;
    EXPECT_TRUE(ended) << "the hanging case was not ended within 30 s:\n" << out;
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ((DWORD)CASE_DEADLINE_EXIT_CODE, code) << out;
    EXPECT_NE(std::string::npos, out.find("CaseDeadlineChild.WaitsForEver: not over after 3000 ms, "
                                          "waiting for a reply that never comes"))
        << out;
    EXPECT_NE(0ul, simulator) << out;
    if (sim_process) {
        EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(sim_process, 5000)) << "the simulator was left running";
        TerminateProcess(sim_process, 1);
        CloseHandle(sim_process);
    }
    if (!ended)
        TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
    CloseHandle(read_end);
}
