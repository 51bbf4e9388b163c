/* case_deadline: see case_deadline.h. */
#include "case_deadline.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

/* The running case's deadline: its watch thread, the note and the processes. */
struct Watch {
    // Guards the name, the note and the process list, which the watch thread reads in expire; the
    // event and the thread object are touched only by the listener's callbacks.
    std::mutex lock;
    std::string name;
    std::string waiting_for;
    std::vector<HANDLE> processes;
    HANDLE over = NULL; /* set when the case ends */
    std::thread thread;
};

Watch g_watch;

DWORD deadline_ms()
{
    // Unset, non-numeric, zero or negative text falls back to CASE_DEADLINE_MS: "250" gives 250
    // ms, "abc" gives 60000.
    const char *text = getenv("CRYVA_CASE_DEADLINE_MS");
    long ms = text ? strtol(text, NULL, 10) : 0;
    return ms > 0 ? (DWORD)ms : CASE_DEADLINE_MS;
}

void expire(DWORD ms)
{
    std::lock_guard<std::mutex> hold(g_watch.lock);
    const std::string what = g_watch.waiting_for.empty() ? "nothing it said" : g_watch.waiting_for;
    fflush(stdout);
    fprintf(stderr, "\n%s: not over after %lu ms, waiting for %s; ending %u process(es) it started and the test\n",
            g_watch.name.c_str(), (unsigned long)ms, what.c_str(), (unsigned)g_watch.processes.size());
    // TerminateProcess flushes no C stream buffers, so both streams are written out before it.
    fflush(stderr);
    for (HANDLE process : g_watch.processes) {
        TerminateProcess(process, CASE_DEADLINE_EXIT_CODE);
        // Termination is asynchronous; each process gets up to 5 s to be really gone.
        WaitForSingleObject(process, 5000);
    }
    // Runs no exit handlers or static destructors, which could block on the stuck case.
    TerminateProcess(GetCurrentProcess(), CASE_DEADLINE_EXIT_CODE);
}

class DeadlineListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &info) override
    {
        {
            std::lock_guard<std::mutex> hold(g_watch.lock);
            g_watch.name = std::string(info.test_suite_name()) + "." + info.name();
            g_watch.waiting_for.clear();
        }
        g_watch.over = CreateEventA(NULL, TRUE, FALSE, NULL);
        // Copied so that the watch thread reads no unlocked field of g_watch.
        HANDLE over = g_watch.over;
        DWORD ms = deadline_ms();
        g_watch.thread = std::thread([over, ms] {
            if (WaitForSingleObject(over, ms) == WAIT_TIMEOUT)
                expire(ms);
        });
    }
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        if (g_watch.over)
            SetEvent(g_watch.over);
        // Joined before the event it waits on is closed, and before the lock is taken: expire
        // needs that lock, so joining while holding it would deadlock.
        if (g_watch.thread.joinable())
            g_watch.thread.join();
        if (g_watch.over)
            CloseHandle(g_watch.over);
        g_watch.over = NULL;
        std::lock_guard<std::mutex> hold(g_watch.lock);
        for (HANDLE process : g_watch.processes)
            CloseHandle(process);
        g_watch.processes.clear();
    }
};

} // namespace

void case_deadline_install()
{
    // A second listener would assign a new thread over a joinable one, which ends the program
    // through std::terminate.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    ::testing::UnitTest::GetInstance()->listeners().Append(new DeadlineListener);
}

void case_waiting_for(const std::string &what)
{
    std::lock_guard<std::mutex> hold(g_watch.lock);
    g_watch.waiting_for = what;
}

void case_deadline_kill_with(DWORD pid)
{
    /* A handle, not the id: the id of a process that has ended may be another's. */
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!process)
        return;
    std::lock_guard<std::mutex> hold(g_watch.lock);
    g_watch.processes.push_back(process);
}
