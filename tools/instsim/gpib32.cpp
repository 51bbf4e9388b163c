/* GPIB-32.DLL stand-in: the calls of the GPIB library that the instrument link
 * uses, with their status words, handing each device's traffic to the instrument
 * simulator over the pipe of its board and address (gpib_pipe.h). A tool of the
 * tests: it is built beside the programs under test and never shipped; on a real
 * system the real library takes its place.
 *
 * Exports (stdcall, undecorated names; the data as plain ints):
 *   int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) -> unit or -1
 *   int ibclr(int ud), ibtmo(int ud, int tmo), ibonl(int ud, int v)    -> ibsta
 *   int ibwrt(int ud, const void *buf, long count), ibrd(int ud, void *buf, long count)
 *   user_ibsta, user_iberr, user_ibcnt: status of the last call.
 *
 * As on a real bus, ibdev only records the device: a device that nobody serves
 * shows at the first transfer (ibclr, ibwrt, ibrd) as ERR with "no listeners". */
#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "gpib_pipe.h"

extern "C" {
__declspec(dllexport) int user_ibsta;
__declspec(dllexport) int user_iberr;
__declspec(dllexport) int user_ibcnt;
}

namespace {

/* Status bits and error codes of the GPIB library. */
const int ERR = 0x8000, TIMO = 0x4000, END = 0x2000, CMPL = 0x0100;
const int EDVR = 0, ENOL = 2, EARG = 4, EABO = 6, ENEB = 7;

const int BOARDS = 4;     /* GPIB0..GPIB3 */
const int UNITS = 64;
const DWORD CONNECT_WAIT_MS = 2000;
const DWORD NO_TIMEOUT_MS = 1000000;

/* Time-out codes 0..17 in ms (0: none). */
const DWORD TIMEOUT_MS[18] = {NO_TIMEOUT_MS, 1, 1, 1, 1, 1, 3, 10, 30, 100, 300, 1000, 3000, 10000, 30000, 100000, 300000, 1000000};

struct Unit {
    bool used;
    int board, pad;
    DWORD timeout_ms;
    HANDLE pipe; /* INVALID_HANDLE_VALUE while not connected */
};

struct {
    CRITICAL_SECTION lock;
    Unit units[UNITS];
} g_gpib;

int finish(int status, int error, int count)
{
    user_ibsta = status | CMPL;
    if (status & ERR)
        user_iberr = error;
    user_ibcnt = count;
    return user_ibsta;
}

Unit *unit_of(int ud)
{
    return ud >= 1 && ud <= UNITS && g_gpib.units[ud - 1].used ? &g_gpib.units[ud - 1] : nullptr;
}

void disconnect(Unit &u)
{
    if (u.pipe != INVALID_HANDLE_VALUE)
        CloseHandle(u.pipe);
    u.pipe = INVALID_HANDLE_VALUE;
}

bool connect_unit(Unit &u)
{
    if (u.pipe != INVALID_HANDLE_VALUE)
        return true;
    char name[96];
    gpib_pipe_name(name, sizeof name, u.board, u.pad);
    for (int attempt = 0; attempt < 2; attempt++) {
        HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
        if (h != INVALID_HANDLE_VALUE) {
            DWORD mode = PIPE_READMODE_MESSAGE;
            if (!SetNamedPipeHandleState(h, &mode, NULL, NULL)) {
                CloseHandle(h);
                return false;
            }
            u.pipe = h;
            return true;
        }
        /* Every instance busy: the simulator makes the next one at once. */
        if (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeA(name, CONNECT_WAIT_MS))
            return false;
    }
    return false;
}

/* One request and its answer; false when the device is gone (the pipe is then
 * closed, so the next call connects again). */
bool transact(Unit &u, const std::string &request, std::string &answer, size_t answer_max)
{
    if (!connect_unit(u))
        return false;
    std::vector<char> buf(answer_max + 1);
    DWORD written = 0, got = 0;
    if (!WriteFile(u.pipe, request.data(), (DWORD)request.size(), &written, NULL) || written != request.size() ||
        !ReadFile(u.pipe, buf.data(), (DWORD)buf.size(), &got, NULL) || got == 0) {
        disconnect(u);
        return false;
    }
    answer.assign(buf.data(), got);
    return true;
}

/* The outcome of a request: 0 answered, 1 refused with *code (a gpiberr fault of
 * the simulator), -1 the device is gone. */
int call(Unit &u, const std::string &request, std::string &answer, size_t answer_max, int *code)
{
    if (!transact(u, request, answer, answer_max < 2 ? 2 : answer_max))
        return -1;
    if (answer[0] == GPIB_ANS_ERROR) {
        *code = answer.size() > 1 ? (unsigned char)answer[1] : EDVR;
        return 1;
    }
    return 0;
}

void put_u32(std::string &s, DWORD v)
{
    for (int i = 0; i < 4; i++)
        s += (char)((v >> (8 * i)) & 0xFF);
}

struct Guard {
    Guard() { EnterCriticalSection(&g_gpib.lock); }
    ~Guard() { LeaveCriticalSection(&g_gpib.lock); }
};

} // namespace

extern "C" {

__declspec(dllexport) int __stdcall ibdev(int board, int pad, int sad, int tmo, int eot, int eos)
{
    Guard g;
    (void)eot;
    (void)eos;
    if (board < 0 || board >= BOARDS) {
        finish(ERR, ENEB, 0);
        return -1;
    }
    if (pad < 0 || pad > 30 || (sad != 0 && (sad < 0x60 || sad > 0x7E)) || tmo < 0 || tmo > 17) {
        finish(ERR, EARG, 0);
        return -1;
    }
    for (int i = 0; i < UNITS; i++) {
        Unit &u = g_gpib.units[i];
        if (u.used)
            continue;
        u = Unit{true, board, pad, TIMEOUT_MS[tmo], INVALID_HANDLE_VALUE};
        /* A device nobody serves shows at the first transfer. */
        std::string answer;
        int code = 0;
        if (connect_unit(u) && call(u, std::string(1, (char)GPIB_OP_DEVICE), answer, 2, &code) == 1) {
            disconnect(u);
            u.used = false;
            finish(ERR, code, 0);
            return -1;
        }
        finish(0, 0, 0);
        return i + 1;
    }
    finish(ERR, EDVR, 0);
    return -1;
}

__declspec(dllexport) int __stdcall ibonl(int ud, int v)
{
    Guard g;
    Unit *u = unit_of(ud);
    if (!u)
        return finish(ERR, EDVR, 0);
    std::string answer;
    int code = 0;
    if (u->pipe != INVALID_HANDLE_VALUE && call(*u, std::string(1, (char)GPIB_OP_OFFLINE), answer, 2, &code) == 1)
        return finish(ERR, code, 0);
    if (v == 0) {
        disconnect(*u);
        u->used = false;
    }
    return finish(0, 0, 0);
}

__declspec(dllexport) int __stdcall ibtmo(int ud, int tmo)
{
    Guard g;
    Unit *u = unit_of(ud);
    if (!u)
        return finish(ERR, EDVR, 0);
    if (tmo < 0 || tmo > 17)
        return finish(ERR, EARG, 0);
    std::string request(1, (char)GPIB_OP_TIMEOUT), answer;
    request += (char)tmo;
    int code = 0;
    if (u->pipe != INVALID_HANDLE_VALUE && call(*u, request, answer, 2, &code) == 1)
        return finish(ERR, code, 0);
    u->timeout_ms = TIMEOUT_MS[tmo];
    return finish(0, 0, 0);
}

__declspec(dllexport) int __stdcall ibclr(int ud)
{
    Guard g;
    Unit *u = unit_of(ud);
    std::string answer;
    int code = 0;
    if (!u)
        return finish(ERR, EDVR, 0);
    switch (call(*u, std::string(1, (char)GPIB_OP_CLEAR), answer, 2, &code)) {
    case -1: return finish(ERR, ENOL, 0);
    case 1: return finish(ERR, code, 0);
    default: return finish(0, 0, 0);
    }
}

__declspec(dllexport) int __stdcall ibwrt(int ud, const void *buf, long count)
{
    Guard g;
    Unit *u = unit_of(ud);
    std::string request(1, (char)GPIB_OP_WRITE), answer;
    if (!u)
        return finish(ERR, EDVR, 0);
    if (count < 0 || count > GPIB_PIPE_MESSAGE_MAX - 16 || (count > 0 && !buf))
        return finish(ERR, EARG, 0);
    request.append((const char *)buf, (size_t)count);
    int code = 0;
    switch (call(*u, request, answer, 2, &code)) {
    case -1: return finish(ERR, ENOL, 0);
    case 1: return finish(ERR, code, 0);
    default: return finish(0, 0, (int)count);
    }
}

__declspec(dllexport) int __stdcall ibrd(int ud, void *buf, long count)
{
    Guard g;
    Unit *u = unit_of(ud);
    std::string request(1, (char)GPIB_OP_READ), answer;
    if (!u)
        return finish(ERR, EDVR, 0);
    if (count < 0 || count > GPIB_PIPE_MESSAGE_MAX - 16 || (count > 0 && !buf))
        return finish(ERR, EARG, 0);
    put_u32(request, (DWORD)count);
    put_u32(request, u->timeout_ms);
    int code = 0;
    switch (call(*u, request, answer, (size_t)count + 1, &code)) {
    case -1: return finish(ERR, ENOL, 0);
    case 1: return finish(ERR, code, 0);
    default: break;
    }
    size_t n = answer.size() - 1;
    if (n > (size_t)count)
        n = (size_t)count;
    memcpy(buf, answer.data() + 1, n);
    if (answer[0] == GPIB_ANS_TIMEOUT)
        return finish(ERR | TIMO, EABO, (int)n);
    return finish(answer[0] == GPIB_ANS_END ? END : 0, 0, (int)n);
}

} // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        InitializeCriticalSection(&g_gpib.lock);
        for (Unit &u : g_gpib.units)
            u = Unit{false, 0, 0, 0, INVALID_HANDLE_VALUE};
    }
    return TRUE;
}
