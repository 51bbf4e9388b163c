/* Tests of the notification module: delivery from other processes (notify_sender),
 * the gate, the waits, the wait list, the mailslot names and the dispatcher's life.
 * Every case is its own process, so the mailslot named after the own process id is
 * unique to it. */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <errno.h>
#include <stdio.h>
#include <string>
#include <thread>
#include <vector>

#include "VNT_NOTIFY.h"
#include "VNT_SYSTEM.h"
#include "test_support.h"

namespace {

/* What the installed callback saw; written by the reader and sender threads. */
struct Received {
    Received() { InitializeCriticalSection(&lock); }
    CRITICAL_SECTION lock;
    std::vector<int> codes;
    std::atomic<int> count{0};
};
Received got;

void record(int code)
{
    EnterCriticalSection(&got.lock);
    got.codes.push_back(code);
    LeaveCriticalSection(&got.lock);
    got.count++;
}

void record_other(int code) { record(-code); }

std::vector<int> received()
{
    EnterCriticalSection(&got.lock);
    std::vector<int> copy = got.codes;
    LeaveCriticalSection(&got.lock);
    return copy;
}

bool has_received(int code)
{
    std::vector<int> codes = received();
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

template <class Predicate> bool eventually(Predicate done, DWORD ms = 5000)
{
    for (DWORD start = GetTickCount(); GetTickCount() - start < ms; Sleep(5))
        if (done())
            return true;
    return done();
}

DWORD elapsed_since(DWORD start) { return GetTickCount() - start; }

std::string own_mailslot_name()
{
    char name[20];
    notify_mailslot_name(sys_process_id(), name, sizeof name);
    return name;
}

/* Writes raw bytes into the own mailslot, as another process's writer would. */
int write_own_mailslot(const char *bytes, int n)
{
    HANDLE h = mailslot_open_write(own_mailslot_name().c_str());
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    int result = mailslot_write(h, bytes, n);
    CloseHandle(h);
    return result;
}

/* notify_sender beside this test's executable: sends first .. first + count - 1. */
HANDLE start_sender(DWORD pid, unsigned first, unsigned count, unsigned delay = 0)
{
    std::string exe = test_bin_path("notify_sender.exe");
    if (exe.empty())
        return NULL;
    std::string command = "\"" + exe + "\" " + std::to_string(pid) + " " + std::to_string(first) + " " +
                          std::to_string(count) + " " + std::to_string(delay);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    if (!CreateProcessA(exe.c_str(), line.data(), NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        ADD_FAILURE() << "cannot start " << exe << ": " << GetLastError();
        return NULL;
    }
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

/* The sender's exit code (0: every send succeeded), -1 when it did not end in time. */
int finish_sender(HANDLE process, DWORD ms = 30000)
{
    DWORD code = (DWORD)-1;
    if (!process)
        return -1;
    if (WaitForSingleObject(process, ms) != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &code))
        code = (DWORD)-1;
    CloseHandle(process);
    return (int)code;
}

class Notify : public ::testing::Test {
protected:
    void TearDown() override
    {
        notify_uninstall();
        notify_seam_stop_wait(0);
        sys_seam_platform_id(0);
        sys_seam_process_id(0);
    }
};

} // namespace

TEST(NotifyNames, MailslotNameOfEachPlatform)
{
    struct Case { int platform; DWORD pid; const char *name; };
    const Case cases[] = {
        {SYS_PLATFORM_NT, 1234, "qd_1234.slt"},
        {SYS_PLATFORM_NT, 0xFFFFFFFFu, "qd_4294967295.slt"},
        {SYS_PLATFORM_LEGACY, 0xABC, "process\\ABC"},
        {SYS_PLATFORM_LEGACY, 0xFFFFFFFFu, "process\\FFFFFFFF"},
    };
    for (const Case &c : cases) {
        char name[20];
        sys_seam_platform_id(c.platform);
        notify_mailslot_name(c.pid, name, sizeof name);
        EXPECT_STREQ(name, c.name) << c.platform << " " << c.pid;
    }
    sys_seam_platform_id(0);
}

TEST(NotifyNames, MailslotPathSharesOneBufferAndRefusesOverlongNames)
{
    const char *a = mailslot_path("derived");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a, "\\\\.\\mailslot\\derived");
    const char *b = mailslot_path("qd_7.slt");
    EXPECT_EQ(a, b) << "one shared buffer";
    EXPECT_STREQ(a, "\\\\.\\mailslot\\qd_7.slt");

    std::string longer(MAX_PATH, 'x');
    errno = 0;
    EXPECT_EQ(mailslot_path(longer.c_str()), nullptr) << "a cut-off path would name another mailslot";
    EXPECT_EQ(errno, ERROR_FILENAME_EXCED_RANGE);
    EXPECT_EQ(mailslot_open_write(longer.c_str()), INVALID_HANDLE_VALUE);
}

TEST_F(Notify, InstallSwapsCallbacksAndUninstallRemovesTheMailslot)
{
    errno = 99;
    EXPECT_EQ(notify_install(record_other), nullptr);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(notify_install(record), record_other);
    EXPECT_EQ(errno, 0);
    ASSERT_EQ(write_own_mailslot("\x05\x00\x00\x00", 4), 4);
    ASSERT_TRUE(eventually([] { return got.count == 1; }));
    EXPECT_EQ(received(), std::vector<int>{5}) << "the second callback gets the code";

    notify_uninstall();
    errno = 0;
    EXPECT_EQ(mailslot_open_write(own_mailslot_name().c_str()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(errno, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(notify_block(1), -1);
    EXPECT_EQ(notify_block(0), -1);

    errno = 99;
    EXPECT_EQ(notify_install(record), nullptr) << "a new first call";
    EXPECT_EQ(errno, 0);
    ASSERT_EQ(write_own_mailslot("\x06\x00\x00\x00", 4), 4);
    ASSERT_TRUE(eventually([] { return got.count == 2; }));
    EXPECT_EQ(received(), (std::vector<int>{5, 6}));
}

TEST_F(Notify, FailedInstallClosesWhatItCreated)
{
    /* Another holder of the own mailslot name makes the creation fail. */
    std::string path = std::string("\\\\.\\mailslot\\") + own_mailslot_name();
    HANDLE squatter = CreateMailslotA(path.c_str(), 4, MAILSLOT_WAIT_FOREVER, NULL);
    ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
    errno = 0;
    EXPECT_EQ(notify_install(record), nullptr);
    EXPECT_NE(errno, 0);
    EXPECT_EQ(notify_block(1), -1) << "not installed";
    CloseHandle(squatter);

    EXPECT_EQ(notify_install(record), nullptr);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(notify_block(1), 0);
    EXPECT_EQ(notify_block(0), 0);
}

TEST_F(Notify, CodesFromAnotherProcessArriveInOrderZeroIncluded)
{
    ASSERT_EQ(notify_install(record), nullptr);
    /* 0 from another process is a code like any other: the reader goes on. */
    EXPECT_EQ(finish_sender(start_sender(sys_process_id(), 0, 40)), 0);
    ASSERT_TRUE(eventually([] { return got.count == 40; }));
    std::vector<int> expected;
    for (int i = 0; i < 40; i++)
        expected.push_back(i);
    EXPECT_EQ(received(), expected);
    EXPECT_EQ(notify_last_code(), 39);
    notify_clear_last_code();
    EXPECT_EQ(notify_last_code(), 0);

    /* Logger codes with bit 31 set arrive whole. */
    EXPECT_EQ(finish_sender(start_sender(sys_process_id(), NOTIFY_LOGGER_SIGNIFICANT | (NOTIFY_LOGGER_EVENTS + 3), 1)), 0);
    ASSERT_TRUE(eventually([] { return got.count == 41; }));
    EXPECT_EQ((unsigned)received().back(), 0x80030D43u);
}

TEST_F(Notify, SendFailuresCarryTheSystemError)
{
    errno = 0;
    EXPECT_EQ(notify_send(0xFFFFFFF0u, NOTIFY_SCAN), -1) << "no such mailslot";
    EXPECT_EQ(errno, ERROR_FILE_NOT_FOUND);
    errno = 0;
    EXPECT_EQ(mailslot_write(INVALID_HANDLE_VALUE, "\0\0\0\0", 4), -1);
    EXPECT_EQ(errno, ERROR_INVALID_HANDLE);

    /* To the own process without a dispatcher nothing is delivered. */
    EXPECT_EQ(notify_send(sys_process_id(), NOTIFY_SCAN), 0);
    EXPECT_EQ(got.count, 0);
}

TEST_F(Notify, ClosedGateHoldsADeliveryUntilItOpens)
{
    ASSERT_EQ(notify_install(record), nullptr);
    ASSERT_EQ(notify_block(1), 0);
    EXPECT_EQ(finish_sender(start_sender(sys_process_id(), NOTIFY_SCAN, 1)), 0);
    Sleep(200);
    EXPECT_EQ(got.count, 0) << "delivered through a closed gate";
    ASSERT_EQ(notify_block(0), 0);
    ASSERT_TRUE(eventually([] { return got.count == 1; }));
    EXPECT_EQ(received(), std::vector<int>{(int)NOTIFY_SCAN});
    EXPECT_EQ(notify_last_code(), (int)NOTIFY_SCAN);
}

namespace {
/* The thread that closes the gate in OwnSendPassesTheGateItClosed. */
struct Closer {
    HANDLE sent, open;
    int send_result;
};
DWORD WINAPI close_and_send(void *argument)
{
    Closer *c = (Closer *)argument;
    notify_block(1);
    c->send_result = notify_send(sys_process_id(), 41);
    SetEvent(c->sent);
    WaitForSingleObject(c->open, 10000);
    notify_block(0);
    return 0;
}
} // namespace

TEST_F(Notify, OwnSendPassesTheGateItClosedOtherThreadsWait)
{
    ASSERT_EQ(notify_install(record), nullptr);
    Closer closer = {CreateEventA(NULL, TRUE, FALSE, NULL), CreateEventA(NULL, TRUE, FALSE, NULL), -2};
    HANDLE thread = CreateThread(NULL, 0, close_and_send, &closer, 0, NULL);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(closer.sent, 3000), WAIT_OBJECT_0) << "the closing thread waits for itself";
    EXPECT_EQ(closer.send_result, 0);
    EXPECT_EQ(received(), std::vector<int>{41}) << "delivered on the sending thread at once";

    std::thread other([] { notify_send(sys_process_id(), 42); });
    Sleep(200);
    EXPECT_EQ(received(), std::vector<int>{41}) << "another thread passed the closed gate";
    SetEvent(closer.open);
    other.join();
    EXPECT_EQ(received(), (std::vector<int>{41, 42}));
    EXPECT_EQ(WaitForSingleObject(thread, 3000), WAIT_OBJECT_0);
    CloseHandle(thread);
    CloseHandle(closer.sent);
    CloseHandle(closer.open);
}

namespace {
/* A callback that stays inside the lock for the code `slow` until released. */
std::atomic<int> slow{-1};
HANDLE slow_entered, slow_release;
void record_slowly(int code)
{
    record(code);
    if (code == slow) {
        SetEvent(slow_entered);
        WaitForSingleObject(slow_release, 20000);
    }
}

/* A code as another process sends it, so that the reader thread delivers it. */
void send_through_reader(int code)
{
    const char bytes[4] = {(char)code, (char)(code >> 8), (char)(code >> 16), (char)(code >> 24)};
    EXPECT_EQ(write_own_mailslot(bytes, 4), 4) << "code " << code;
}

DWORD WINAPI uninstall_in_thread(void *) { notify_uninstall(); return 0; }

/* Installs callback (one that calls record_slowly) and starts a callback for code
 * that holds the dispatcher lock until slow_release is set. */
void hold_a_callback(NotifyCallback callback, int code)
{
    slow_entered = CreateEventA(NULL, TRUE, FALSE, NULL);
    slow_release = CreateEventA(NULL, TRUE, FALSE, NULL);
    slow = code;
    ASSERT_EQ(notify_install(callback), nullptr);
    send_through_reader(code);
    ASSERT_EQ(WaitForSingleObject(slow_entered, 5000), WAIT_OBJECT_0);
}

void close_slow_events()
{
    CloseHandle(slow_entered);
    CloseHandle(slow_release);
}
} // namespace

/* A delivery that passed the open gate just before the main thread closed it runs its
 * callback after the close; the main thread may have looked before that. Its wait
 * must then return at once instead of sleeping with the code delivered. Which of the
 * two gets the lock first is up to the scheduler, so rounds go on until several
 * closed the gate first; a wait that sleeps through sleeps the whole minute, far
 * beyond what any load makes of "at once". */
TEST_F(Notify, CodeDeliveredAfterTheCloseWakesTheNextWait)
{
    const DWORD pid = sys_process_id();
    slow_entered = CreateEventA(NULL, TRUE, FALSE, NULL);
    slow_release = CreateEventA(NULL, TRUE, FALSE, NULL);
    ASSERT_EQ(notify_install(record_slowly), nullptr);
    int closed_first = 0;

    for (int i = 0; i < 200 && closed_first < 12; i++) {
        const int a = 1000 + i, b = 2000 + i;
        slow = a;
        ResetEvent(slow_entered);
        ResetEvent(slow_release);
        std::thread holder([=] { notify_send(pid, a); }); /* holds the lock in its callback */
        bool entered = WaitForSingleObject(slow_entered, 30000) == WAIT_OBJECT_0;
        std::thread late;
        std::thread conductor([&] {
            Sleep(50); /* the main thread now waits for the lock to close the gate */
            late = std::thread([=] { notify_send(pid, b); }); /* passes the still open gate */
            Sleep(50);
            SetEvent(slow_release);
        });
        EXPECT_EQ(notify_block(1), 0);
        bool seen = has_received(b);
        Sleep(50); /* the late callback runs now, if it has not yet */
        if (!seen) {
            closed_first++;
            DWORD start = GetTickCount();
            EXPECT_EQ(notify_wait(60000), 0);
            EXPECT_LT(elapsed_since(start), 30000u) << "slept with code " << b << " delivered";
        } else {
            notify_block(0);
        }
        conductor.join();
        late.join();
        holder.join();
        ASSERT_TRUE(entered);
        ASSERT_TRUE(has_received(b));
        if (HasFailure())
            break;
    }
    if (!HasFailure()) {
        EXPECT_GE(closed_first, 12) << "too few rounds closed the gate before the late callback ran";
    }
    CloseHandle(slow_entered);
    CloseHandle(slow_release);
}

TEST_F(Notify, WaitEndsWhenACodeHasBeenDelivered)
{
    ASSERT_EQ(notify_install(record), nullptr);
    ASSERT_EQ(notify_block(1), 0);
    HANDLE sender = start_sender(sys_process_id(), NOTIFY_SECTION_UPDATED, 1, 200);
    DWORD start = GetTickCount();
    EXPECT_EQ(notify_wait(10000), 0);
    EXPECT_LT(elapsed_since(start), 5000u);
    EXPECT_EQ(got.count, 1) << "the callback ran before the wait ended";
    EXPECT_EQ(finish_sender(sender), 0);
}

TEST_F(Notify, WaitEndsOnAnExtraHandleOrItsTimeOut)
{
    ASSERT_EQ(notify_install(record), nullptr);
    HANDLE event = CreateEventA(NULL, TRUE, FALSE, NULL);
    ASSERT_EQ(notify_add_handle(event), 0);
    std::thread setter([=] { Sleep(100); SetEvent(event); });
    DWORD start = GetTickCount();
    EXPECT_EQ(notify_wait(10000), 0);
    EXPECT_LT(elapsed_since(start), 5000u);
    setter.join();
    ASSERT_EQ(notify_remove_handle(event), 0);

    start = GetTickCount();
    EXPECT_EQ(notify_wait_ticks(5), 0);
    DWORD took = elapsed_since(start);
    EXPECT_GE(took, 20u);
    EXPECT_LT(took, 1000u) << "5 ticks are 50 ms";
    CloseHandle(event);
}

static DWORD WINAPI wait_without_time_out(void *) { return (DWORD)notify_wait(0); }

TEST_F(Notify, WaitWithoutDispatcherSleepsOrWaitsOnTheExtraHandles)
{
    DWORD start = GetTickCount();
    EXPECT_EQ(notify_wait(100), 0);
    EXPECT_GE(elapsed_since(start), 70u);

    /* 0 is without time-out. */
    HANDLE sleeper = CreateThread(NULL, 0, wait_without_time_out, NULL, 0, NULL);
    ASSERT_NE(sleeper, nullptr);
    EXPECT_EQ(WaitForSingleObject(sleeper, 300), (DWORD)WAIT_TIMEOUT);
    CloseHandle(sleeper);

    HANDLE event = CreateEventA(NULL, TRUE, TRUE, NULL);
    ASSERT_EQ(notify_add_handle(event), 0);
    start = GetTickCount();
    EXPECT_EQ(notify_wait(0), 0);
    EXPECT_LT(elapsed_since(start), 1000u) << "a set extra handle ends even an endless wait";
    notify_remove_handle(event);
    CloseHandle(event);
}

namespace {
std::atomic<int> timer_ticks{0};
VOID CALLBACK on_timer(HWND, UINT, UINT_PTR timer, DWORD)
{
    if (++timer_ticks >= 100)
        KillTimer(NULL, timer);
}
} // namespace

TEST_F(Notify, PumpedWaitDispatchesMessagesAndKeepsItsDeadline)
{
    ASSERT_EQ(notify_install(record), nullptr);
    notify_enable_message_pump();
    UINT_PTR timer = SetTimer(NULL, 0, 10, on_timer); /* about 100 messages, one a 10 ms */
    ASSERT_NE(timer, 0u);
    DWORD start = GetTickCount();
    EXPECT_EQ(notify_wait(200), 0);
    DWORD took = elapsed_since(start);
    int ticks = timer_ticks;
    KillTimer(NULL, timer);
    EXPECT_GE(ticks, 3) << "the timer's messages were dispatched during the wait";
    EXPECT_LT(took, 800u) << "each message restarted the time";
    EXPECT_GE(took, 120u) << "a message ended the wait";

    /* A delivered code still ends a pumped wait. */
    ASSERT_EQ(notify_block(1), 0);
    HANDLE sender = start_sender(sys_process_id(), NOTIFY_VALUES_WRITTEN, 1, 100);
    EXPECT_EQ(notify_wait(10000), 0);
    EXPECT_EQ(got.count, 1);
    EXPECT_EQ(finish_sender(sender), 0);
}

TEST_F(Notify, WaitListHoldsTenHandlesAndRemovalMovesLaterOnesDown)
{
    HANDLE events[10];
    for (HANDLE &e : events)
        e = CreateEventA(NULL, TRUE, FALSE, NULL);
    /* Handles added before the install keep their place after it. */
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(notify_add_handle(events[i]), 0);
    ASSERT_EQ(notify_install(record), nullptr);
    for (int i = 5; i < 9; i++)
        EXPECT_EQ(notify_add_handle(events[i]), 0);
    errno = 0;
    EXPECT_EQ(notify_add_handle(events[9]), -1) << "done and 9 extra handles fill the list";
    EXPECT_NE(errno, 0);

    EXPECT_EQ(notify_remove_handle(events[4]), 0);
    EXPECT_EQ(notify_remove_handle(events[4]), -1) << "removed once";
    SetEvent(events[4]);
    DWORD start = GetTickCount();
    EXPECT_EQ(notify_wait(300), 0);
    EXPECT_GE(elapsed_since(start), 200u) << "a removed handle still ends the wait";

    SetEvent(events[8]); /* moved down by the removal */
    start = GetTickCount();
    EXPECT_EQ(notify_wait(5000), 0);
    EXPECT_LT(elapsed_since(start), 2000u);
    EXPECT_EQ(notify_add_handle(events[9]), 0) << "room for one again";

    /* After uninstall the wait no longer includes the closed done event. */
    notify_uninstall();
    start = GetTickCount();
    EXPECT_EQ(notify_wait(5000), 0);
    EXPECT_LT(elapsed_since(start), 2000u);
    for (HANDLE e : events)
        CloseHandle(e);
}

TEST_F(Notify, MessagesShorterThanACodeAreIgnored)
{
    ASSERT_EQ(notify_install(record), nullptr);
    EXPECT_EQ(write_own_mailslot("\x2c\x01", 2), 2);
    EXPECT_EQ(write_own_mailslot("\x2c\x01\x00", 3), 3);
    EXPECT_EQ(write_own_mailslot("\x4d\x00\x00\x00", 4), 4);
    ASSERT_TRUE(eventually([] { return has_received(77); }));
    Sleep(50);
    EXPECT_EQ(received(), std::vector<int>{77});
}

TEST_F(Notify, LegacyPlatformNamesTheMailslotInHexadecimal)
{
    const DWORD pid = 0x10000 + GetCurrentProcessId(); /* an id only the seam gives */
    sys_seam_platform_id(SYS_PLATFORM_LEGACY);
    sys_seam_process_id(pid);
    ASSERT_EQ(notify_install(record), nullptr);

    char hex[32];
    snprintf(hex, sizeof hex, "\\\\.\\mailslot\\process\\%X", (unsigned)pid);
    HANDLE h = CreateFileA(hex, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << hex;
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "\x07\x00\x00\x00", 4, &written, NULL));
    CloseHandle(h);
    ASSERT_TRUE(eventually([] { return got.count == 1; }));

    EXPECT_EQ(notify_send(pid, 8), 0) << "the seam's id is the own process";
    EXPECT_EQ(received(), (std::vector<int>{7, 8}));

    notify_uninstall();
    h = CreateFileA(hex, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << "removed by uninstall";
}

TEST_F(Notify, UninstallReleasesADeliveryHeldAtTheClosedGate)
{
    ASSERT_EQ(notify_install(record), nullptr);
    ASSERT_EQ(notify_block(1), 0);
    EXPECT_EQ(finish_sender(start_sender(sys_process_id(), NOTIFY_SCAN, 5)), 0);
    Sleep(100); /* the reader holds the first code at the gate */
    DWORD start = GetTickCount();
    notify_uninstall();
    EXPECT_LT(elapsed_since(start), 1500u) << "the reader did not end";
    EXPECT_EQ(got.count, 0) << "a code was delivered after uninstall";
    EXPECT_EQ(mailslot_open_write(own_mailslot_name().c_str()), INVALID_HANDLE_VALUE) << "mailslot kept";

    ASSERT_EQ(notify_install(record), nullptr);
    EXPECT_EQ(notify_send(sys_process_id(), NOTIFY_STOP), 0);
    EXPECT_EQ(received(), std::vector<int>{(int)NOTIFY_STOP});
}

namespace {
const int kCloseGate = 61;
void close_gate_on_61(int code)
{
    record(code);
    if (code == kCloseGate)
        notify_block(1);
}
} // namespace

/* A callback runs on the reader; when it closes the gate, the codes read after it
 * must wait at the gate like any other until the main thread opens it. */
TEST_F(Notify, ReaderNeverPassesAGateItsCallbackClosed)
{
    ASSERT_EQ(notify_install(close_gate_on_61), nullptr);
    send_through_reader(kCloseGate);
    ASSERT_TRUE(eventually([] { return got.count == 1; }));
    send_through_reader(62);
    Sleep(200); /* time enough for a delivery through the closed gate */
    EXPECT_EQ(received(), std::vector<int>{kCloseGate}) << "the reader passed the gate its callback closed";
    ASSERT_EQ(notify_block(0), 0);
    ASSERT_TRUE(eventually([] { return got.count == 2; }));
    EXPECT_EQ(received(), (std::vector<int>{kCloseGate, 62}));
}

namespace {
std::atomic<int> callback_finished{0};
void record_slowly_then_finish(int code)
{
    record_slowly(code);
    callback_finished++;
}
} // namespace

/* Uninstall does not return while a callback runs; nothing is delivered after it,
 * not even a code already read into the mailslot. */
TEST_F(Notify, UninstallWaitsForARunningCallback)
{
    notify_seam_stop_wait(60000);
    ASSERT_NO_FATAL_FAILURE(hold_a_callback(record_slowly_then_finish, 71));
    send_through_reader(72); /* queued behind the running callback */

    HANDLE stopper = CreateThread(NULL, 0, uninstall_in_thread, NULL, 0, NULL);
    ASSERT_NE(stopper, nullptr);
    EXPECT_EQ(WaitForSingleObject(stopper, 500), (DWORD)WAIT_TIMEOUT) << "returned with a callback running";
    SetEvent(slow_release);
    EXPECT_EQ(WaitForSingleObject(stopper, 20000), WAIT_OBJECT_0);
    CloseHandle(stopper);
    EXPECT_EQ(callback_finished, 1) << "the callback still ran after uninstall returned";
    Sleep(100);
    EXPECT_EQ(received(), std::vector<int>{71}) << "a code was delivered after uninstall";
    EXPECT_EQ(mailslot_open_write(own_mailslot_name().c_str()), INVALID_HANDLE_VALUE) << "mailslot kept";
    close_slow_events();
}

/* A callback that does not return: uninstall gives up after its deadline, and a
 * later install gets the mailslot name again and its own reader; the old reader,
 * once free, delivers nothing more. */
TEST_F(Notify, UninstallGivesUpOnAStuckCallbackAndALaterInstallWorks)
{
    notify_seam_stop_wait(300);
    ASSERT_NO_FATAL_FAILURE(hold_a_callback(record_slowly, 81));
    send_through_reader(82);

    HANDLE stopper = CreateThread(NULL, 0, uninstall_in_thread, NULL, 0, NULL);
    ASSERT_NE(stopper, nullptr);
    DWORD stopped = WaitForSingleObject(stopper, 20000);
    if (stopped != WAIT_OBJECT_0) {
        SetEvent(slow_release); /* let the stuck uninstall go so the failure is reported */
        WaitForSingleObject(stopper, 20000);
    }
    CloseHandle(stopper);
    ASSERT_EQ(stopped, WAIT_OBJECT_0) << "uninstall waited without limit";

    errno = 99;
    EXPECT_EQ(notify_install(record), nullptr);
    EXPECT_EQ(errno, 0) << "the abandoned mailslot kept its name";
    /* Callbacks still run one at a time: the new reader's code waits until the
     * stuck callback returns, then reaches the new callback. */
    send_through_reader(83);
    SetEvent(slow_release);
    EXPECT_TRUE(eventually([] { return has_received(83); }));
    Sleep(200); /* time enough for the old reader to deliver what it must not */
    EXPECT_EQ(received(), (std::vector<int>{81, 83}));
    close_slow_events();
}

namespace {
HANDLE uninstalled;
void uninstall_on_90(int code)
{
    record(code);
    if (code == 90) {
        notify_uninstall();
        SetEvent(uninstalled);
    }
}
} // namespace

/* Uninstall from inside a callback runs on the reader itself: it cannot wait for
 * it, and must neither hang nor keep the mailslot. */
TEST_F(Notify, UninstallFromInsideTheCallback)
{
    notify_seam_stop_wait(60000);
    uninstalled = CreateEventA(NULL, TRUE, FALSE, NULL);
    ASSERT_EQ(notify_install(uninstall_on_90), nullptr);
    send_through_reader(90);
    ASSERT_EQ(WaitForSingleObject(uninstalled, 20000), WAIT_OBJECT_0) << "the reader waited for itself";
    EXPECT_EQ(notify_block(1), -1) << "not installed";

    errno = 99;
    EXPECT_EQ(notify_install(record), nullptr);
    EXPECT_EQ(errno, 0);
    send_through_reader(91);
    EXPECT_TRUE(eventually([] { return has_received(91); }));
    EXPECT_EQ(received(), (std::vector<int>{90, 91}));
    CloseHandle(uninstalled);
}

namespace {
/* Stress: sender s sends (s + 1) * 1000000 + 0, 1, ...; the callback counts every
 * code and checks each sender's order. */
const int kSenders = 4, kPerSender = 800, kBase = 1000000;
std::atomic<int> delivered{0}, out_of_order{0}, strangers{0};
std::atomic<int> last_sequence[kSenders];
std::atomic<int> times_seen[kSenders][kPerSender];
void count_in_order(int code)
{
    int sender = code / kBase - 1, sequence = code % kBase;
    delivered++;
    if (sender < 0 || sender >= kSenders || sequence >= kPerSender) {
        strangers++;
        return;
    }
    times_seen[sender][sequence]++;
    if (last_sequence[sender].exchange(sequence) >= sequence)
        out_of_order++;
}
} // namespace

/* The receiver loops as the driver's main loop does: close the gate, take what the
 * callback counted, open it and work, or wait when nothing is new. */
TEST_F(Notify, ManySendersNoCodeLostAndNoWaitSleepsThroughOne)
{
    for (std::atomic<int> &last : last_sequence)
        last = -1;
    ASSERT_EQ(notify_install(count_in_order), nullptr);
    HANDLE senders[kSenders];
    for (int s = 0; s < kSenders; s++)
        senders[s] = start_sender(sys_process_id(), (unsigned)((s + 1) * kBase), kPerSender);

    const int total = kSenders * kPerSender;
    int taken = 0, waits = 0, slept_through = 0;
    DWORD start = GetTickCount();
    while (taken < total && elapsed_since(start) < 60000) {
        ASSERT_EQ(notify_block(1), 0);
        int now = delivered;
        if (now != taken) {
            taken = now;
            notify_block(0);
            continue;
        }
        /* A wait that ran into its time-out must find nothing new: a code delivered
         * meanwhile would have ended it. */
        DWORD before = GetTickCount();
        notify_wait(5000);
        waits++;
        if (elapsed_since(before) >= 4900 && delivered != taken)
            slept_through++;
    }
    notify_block(0);
    for (HANDLE s : senders)
        EXPECT_EQ(finish_sender(s), 0);
    EXPECT_EQ(taken, total);
    EXPECT_EQ(delivered, total);
    EXPECT_EQ(strangers, 0);
    int lost = 0, repeated = 0;
    for (int sender = 0; sender < kSenders; sender++)
        for (int sequence = 0; sequence < kPerSender; sequence++) {
            lost += times_seen[sender][sequence] == 0;
            repeated += times_seen[sender][sequence] > 1;
        }
    EXPECT_EQ(lost, 0) << "codes never delivered";
    EXPECT_EQ(repeated, 0) << "codes delivered more than once";
    EXPECT_EQ(out_of_order, 0);
    EXPECT_EQ(slept_through, 0) << "of " << waits << " waits";
}
