/* The instrument link over GPIB against the probe library beside this program
 * (gpib_probe.cpp): the calls and their arguments, the GPIB mutex held for each
 * call, every failure path of the open, replies, time-outs, re-open and close, an
 * abandoned mutex, and the rights the mutex is opened with. */
#include "link.h"

#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>
#include <errno.h>
#include <string.h>

#include <string>

namespace {

typedef void (*ProbeReset)(int unit);
typedef void (*ProbeFail)(int call, int error);
typedef void (*ProbeReply)(const char *reply, int timeout);
typedef const char *(*ProbeLog)();

struct Probe {
    HMODULE library = nullptr;
    ProbeReset reset = nullptr;
    ProbeFail fail = nullptr;
    ProbeReply reply = nullptr;
    ProbeLog log = nullptr;
};

ConnectionSettings gpib_settings(uint8_t board, uint8_t address)
{
    ConnectionSettings s;
    memset(&s, 0, sizeof s);
    s.model = MODEL_370;
    s.communication = COMM_GPIB;
    s.gpib_board = board;
    s.gpib_address = address;
    return s;
}

DWORD WINAPI take_and_abandon(void *)
{
    HANDLE m = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, LINK_GPIB_MUTEX);
    if (m)
        WaitForSingleObject(m, INFINITE);
    return 0; /* ends holding it */
}

DWORD WINAPI try_take(void *)
{
    HANDLE m = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, LINK_GPIB_MUTEX);
    if (!m)
        return WAIT_FAILED;
    DWORD r = WaitForSingleObject(m, 0);
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED)
        ReleaseMutex(m);
    CloseHandle(m);
    return r;
}

/* Whether a thread other than this one can take the mutex: the test programs run
 * side by side and hold it for their own calls (a read that times out holds it for
 * the library's 10 s), so it counts as free when it can be taken at some moment
 * within a generous bound. */
bool mutex_free()
{
    for (int attempt = 0; attempt < 3000; attempt++) {
        HANDLE t = CreateThread(nullptr, 0, try_take, nullptr, 0, nullptr);
        WaitForSingleObject(t, INFINITE);
        DWORD r = WAIT_FAILED;
        GetExitCodeThread(t, &r);
        CloseHandle(t);
        if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED)
            return true;
        Sleep(10);
    }
    return false;
}

class LinkGpibTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        /* Kept loaded by the test, so its state outlives the link's unloads. */
        probe.library = LoadLibraryA(LINK_GPIB_LIBRARY);
        ASSERT_NE(nullptr, probe.library);
        probe.reset = (ProbeReset)(void *)GetProcAddress(probe.library, "probe_reset");
        probe.fail = (ProbeFail)(void *)GetProcAddress(probe.library, "probe_fail");
        probe.reply = (ProbeReply)(void *)GetProcAddress(probe.library, "probe_reply");
        probe.log = (ProbeLog)(void *)GetProcAddress(probe.library, "probe_log");
        ASSERT_TRUE(probe.reset && probe.fail && probe.reply && probe.log);
        probe.reset(5);
    }
    void TearDown() override
    {
        link_close();
        if (probe.library)
            FreeLibrary(probe.library);
    }
    std::string log() { return probe.log(); }
    Probe probe;
};

TEST_F(LinkGpibTest, OpenQueryAndCloseEachCallHoldingTheMutex)
{
    ConnectionSettings s = gpib_settings(1, 12);
    ASSERT_EQ(0, link_open(&s)) << errno;
    EXPECT_EQ(LINK_GPIB, link_transport());
    EXPECT_EQ("ibdev 1 12 0 13 1 0 locked\nibclr 5 locked\nibtmo 5 13 locked\n", log());
    EXPECT_TRUE(mutex_free()); /* never held between calls */

    probe.reset(5);
    probe.reply("+077.350", 0); /* a GPIB reply needs no line end */
    char reply[32];
    memset(reply, 'x', sizeof reply);
    ASSERT_EQ(0, link_write("KRDG? A\r\n", 9));
    ASSERT_EQ(0, link_read(reply, sizeof reply));
    EXPECT_STREQ("+077.350", reply);
    link_close();
    EXPECT_EQ(LINK_NONE, link_transport());
    EXPECT_EQ("ibwrt 5 KRDG? A\r\n locked\nibrd 5 31 locked\nibwrt 5 ABORT\r\n locked\nibonl 5 0 locked\n", log());
    EXPECT_TRUE(mutex_free());
}

TEST_F(LinkGpibTest, UnitDescriptorZeroIsAnOpenUnit)
{
    probe.reset(0);
    ConnectionSettings s = gpib_settings(0, 4);
    ASSERT_EQ(0, link_open(&s)) << errno;
    EXPECT_EQ(LINK_GPIB, link_transport());
    EXPECT_EQ(0, link_write("MODE 0\r\n", 8));
    EXPECT_NE(std::string::npos, log().find("ibwrt 0 MODE 0\r\n"));
}

TEST_F(LinkGpibTest, EveryFailedOpenLeavesNothingOpen)
{
    struct Case {
        int call;
        int error;
        const char *log;
    } cases[] = {
        {'d', 2, "ibdev 0 9 0 13 1 0 locked\n"},
        {'c', 2, "ibdev 0 9 0 13 1 0 locked\nibclr 5 locked\nibonl 5 0 locked\n"},
        {'t', 4, "ibdev 0 9 0 13 1 0 locked\nibclr 5 locked\nibtmo 5 13 locked\nibonl 5 0 locked\n"},
    };
    for (const Case &c : cases) {
        probe.reset(5);
        probe.fail(c.call, c.error);
        ConnectionSettings s = gpib_settings(0, 9);
        EXPECT_EQ(-1, link_open(&s)) << (char)c.call;
        EXPECT_EQ(c.error, errno) << (char)c.call;
        EXPECT_EQ(LINK_NONE, link_transport()) << (char)c.call;
        EXPECT_EQ(c.log, log()) << (char)c.call;
        EXPECT_TRUE(mutex_free()) << (char)c.call;
        probe.reset(5);
        EXPECT_EQ(-1, link_write("Q?\r\n", 4)); /* nothing reaches the bus */
        EXPECT_EQ("", log());
    }
}

TEST_F(LinkGpibTest, TransferFailuresCarryTheirCodes)
{
    ConnectionSettings s = gpib_settings(0, 9);
    ASSERT_EQ(0, link_open(&s));
    char reply[16];
    probe.reply("", 1);
    EXPECT_EQ(-1, link_read(reply, sizeof reply));
    EXPECT_EQ(LINK_TIMEOUT_ERROR, errno);
    probe.fail('r', 6);
    EXPECT_EQ(-1, link_read(reply, sizeof reply));
    EXPECT_EQ(6, errno);
    probe.fail('w', 2);
    EXPECT_EQ(-1, link_write("Q?\r\n", 4));
    EXPECT_EQ(2, errno);
    EXPECT_EQ(LINK_GPIB, link_transport()); /* a failed transfer leaves the link open */
}

TEST_F(LinkGpibTest, ReopenSendsAbortWithoutLineEndToTheOldUnit)
{
    ConnectionSettings s = gpib_settings(0, 9);
    ASSERT_EQ(0, link_open(&s));
    probe.reset(7);
    ConnectionSettings t = gpib_settings(1, 3);
    ASSERT_EQ(0, link_open(&t));
    EXPECT_EQ("ibwrt 5 ABORT locked\nibonl 5 0 locked\nibdev 1 3 0 13 1 0 locked\nibclr 7 locked\nibtmo 7 13 locked\n",
              log());
}

TEST_F(LinkGpibTest, MutexLeftByADeadHolderIsTaken)
{
    HANDLE own = CreateMutexA(nullptr, FALSE, LINK_GPIB_MUTEX);
    ASSERT_NE(nullptr, own);
    HANDLE t = CreateThread(nullptr, 0, take_and_abandon, nullptr, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    ConnectionSettings s = gpib_settings(0, 9);
    EXPECT_EQ(0, link_open(&s)) << errno;
    EXPECT_EQ(LINK_GPIB, link_transport());
    EXPECT_TRUE(mutex_free());
    CloseHandle(own);
}

TEST_F(LinkGpibTest, MutexIsOpenedWithTheRightsTheLinkUsesOnly)
{
    typedef NTSTATUS(NTAPI * QueryObject)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
    QueryObject query = (QueryObject)(void *)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject");
    ASSERT_NE(nullptr, query);
    HANDLE own = CreateMutexA(nullptr, FALSE, LINK_GPIB_MUTEX); /* another process's, as it were */
    ASSERT_NE(nullptr, own);
    ConnectionSettings s = gpib_settings(0, 9);
    ASSERT_EQ(0, link_open(&s));
    struct {
        ULONG Attributes;
        ACCESS_MASK GrantedAccess;
        ULONG rest[20];
    } info = {};
    ASSERT_EQ(0, query((HANDLE)link_gpib_mutex(), (OBJECT_INFORMATION_CLASS)0, &info, sizeof info, nullptr));
    EXPECT_EQ((ACCESS_MASK)(SYNCHRONIZE | MUTEX_MODIFY_STATE), info.GrantedAccess);
    CloseHandle(own);
}

} // namespace
