/* A GPIB library for the link's own GPIB tests: the calls and status words of
 * "GPIB-32.DLL", answering as the test sets them up (a chosen unit descriptor, a
 * failure at a chosen call, a reply or a time-out) and recording every call, with
 * whether the system-wide GPIB mutex was held by someone during it. Built as
 * GPIB-32.DLL into a directory of its own beside its test program; the instrument
 * simulator's stand-in is the one the end-to-end tests use.
 *
 * The test loads it first and keeps it loaded, so its state lives across the
 * link's own loads and unloads; it steers it through the probe_* exports. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>

extern "C" {
__declspec(dllexport) int user_ibsta;
__declspec(dllexport) int user_iberr;
__declspec(dllexport) long user_ibcnt;
}

namespace {

const int ERR = 0x8000, TIMO = 0x4000, END = 0x2000, CMPL = 0x0100;
const int EABO = 6;

struct {
    int unit;          /* what ibdev returns */
    int fail_at;       /* 'd' ibdev, 'c' ibclr, 't' ibtmo, 'w' ibwrt, 'r' ibrd, 0 none */
    int error;         /* iberr of the failure */
    bool timeout;      /* ibrd reports TIMO */
    std::string reply; /* what ibrd hands back */
    std::string log;   /* one line per call */
} g;

int finish(int status, int error, long count)
{
    user_ibsta = status | CMPL;
    if (status & ERR)
        user_iberr = error;
    user_ibcnt = count;
    return user_ibsta;
}

DWORD WINAPI try_take(void *p)
{
    HANDLE mutex = (HANDLE)p;
    DWORD r = WaitForSingleObject(mutex, 0);
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED)
        ReleaseMutex(mutex);
    return r;
}

/* Whether another thread could take the GPIB mutex now: it cannot while the
 * caller holds it. */
bool mutex_held()
{
    HANDLE m = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, "VantGPIBMutex");
    if (!m)
        return false;
    DWORD result = WAIT_FAILED;
    HANDLE t = CreateThread(nullptr, 0, try_take, m, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    GetExitCodeThread(t, &result);
    CloseHandle(t);
    CloseHandle(m);
    return result == WAIT_TIMEOUT;
}

void record(const std::string &call)
{
    g.log += call + (mutex_held() ? " locked\n" : " unlocked\n");
}

} // namespace

extern "C" {

__declspec(dllexport) void probe_reset(int unit)
{
    g.unit = unit;
    g.fail_at = 0;
    g.error = 0;
    g.timeout = false;
    g.reply.clear();
    g.log.clear();
}

__declspec(dllexport) void probe_fail(int call, int error)
{
    g.fail_at = call;
    g.error = error;
}

__declspec(dllexport) void probe_reply(const char *reply, int timeout)
{
    g.reply = reply;
    g.timeout = timeout != 0;
}

__declspec(dllexport) const char *probe_log()
{
    return g.log.c_str();
}

__declspec(dllexport) int __stdcall ibdev(int board, int pad, int sad, int tmo, int eot, int eos)
{
    char call[96];
    snprintf(call, sizeof call, "ibdev %d %d %d %d %d %d", board, pad, sad, tmo, eot, eos);
    record(call);
    if (g.fail_at == 'd') {
        finish(ERR, g.error, 0);
        return -1;
    }
    finish(0, 0, 0);
    return g.unit;
}

__declspec(dllexport) int __stdcall ibclr(int ud)
{
    record("ibclr " + std::to_string(ud));
    return g.fail_at == 'c' ? finish(ERR, g.error, 0) : finish(0, 0, 0);
}

__declspec(dllexport) int __stdcall ibtmo(int ud, int v)
{
    record("ibtmo " + std::to_string(ud) + " " + std::to_string(v));
    return g.fail_at == 't' ? finish(ERR, g.error, 0) : finish(0, 0, 0);
}

__declspec(dllexport) int __stdcall ibonl(int ud, int v)
{
    record("ibonl " + std::to_string(ud) + " " + std::to_string(v));
    return finish(0, 0, 0);
}

__declspec(dllexport) int __stdcall ibwrt(int ud, void *buffer, long count)
{
    record("ibwrt " + std::to_string(ud) + " " + std::string((const char *)buffer, (size_t)count));
    return g.fail_at == 'w' ? finish(ERR, g.error, 0) : finish(END, 0, count);
}

__declspec(dllexport) int __stdcall ibrd(int ud, void *buffer, long count)
{
    record("ibrd " + std::to_string(ud) + " " + std::to_string(count));
    if (g.fail_at == 'r')
        return finish(ERR, g.error, 0);
    if (g.timeout)
        return finish(ERR | TIMO, EABO, 0);
    long n = (long)g.reply.size() < count ? (long)g.reply.size() : count;
    memcpy(buffer, g.reply.data(), (size_t)n);
    return finish(END, 0, n);
}

} // extern "C"
