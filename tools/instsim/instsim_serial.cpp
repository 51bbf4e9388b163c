/* instsim_serial: the simulator's serial transport. The simulator opens its end of
 * a pty pair as a COM port (scripts/ptys.sh links both ends into the prefix); the
 * program under test opens the other end. One thread polls the port, as the
 * link does, and answers each command line.
 *
 * The port's character format is left as the pty has it: a pty holds neither 7
 * data bits nor parity, so whatever format the other end sets, the bytes pass
 * unchanged. A drop fault (a serial line has no connection to lose) closes the
 * port for a second, so that a reply never comes and what is sent meanwhile is
 * lost. */
#include <windows.h>

#include <stdio.h>

#include "instsim_session.h"
#include "instsim_transport.h"

namespace {

const DWORD POLL_MS = 5;
const DWORD DROP_MS = 1000;

struct Port {
    std::string path;
    HANDLE h;
};

HANDLE open_port(const std::string &path)
{
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
}

int write_port(void *ctx, const char *bytes, size_t length)
{
    DWORD written = 0;
    HANDLE h = ((Port *)ctx)->h;
    return WriteFile(h, bytes, (DWORD)length, &written, NULL) && written == length ? 0 : -1;
}

/* Closes the port for a while and opens it again; false when it does not open. */
bool drop_line(Port &p)
{
    CloseHandle(p.h);
    Sleep(DROP_MS);
    p.h = open_port(p.path);
    return p.h != INVALID_HANDLE_VALUE;
}

/* The line is lost for good: said on stderr, where a test's output shows it. */
DWORD port_lost(const Port &p, const char *what)
{
    fprintf(stderr, "instsim: %s on %s failed with error %lu; the port is closed\n", what, p.path.c_str(),
            (unsigned long)GetLastError());
    if (p.h != INVALID_HANDLE_VALUE)
        CloseHandle(p.h);
    return 1;
}

DWORD WINAPI port_thread(LPVOID arg)
{
    Port p = *(Port *)arg;
    delete (Port *)arg;
    SimFramer framer;
    long generation = sim_drop_generation();
    char buf[4096];
    for (;;) {
        if (sim_drop_generation() != generation) {
            generation = sim_drop_generation();
            if (!drop_line(p))
                return port_lost(p, "re-opening");
        }
        DWORD errors = 0;
        COMSTAT stat = {};
        if (!ClearCommError(p.h, &errors, &stat))
            return port_lost(p, "ClearCommError");
        if (stat.cbInQue == 0) {
            Sleep(POLL_MS);
            continue;
        }
        DWORD got = 0;
        DWORD want = stat.cbInQue < sizeof buf ? stat.cbInQue : (DWORD)sizeof buf;
        if (!ReadFile(p.h, buf, want, &got, NULL))
            return port_lost(p, "ReadFile");
        std::vector<std::string> commands;
        framer.feed(buf, got, commands);
        for (const std::string &command : commands) {
            SimReply reply;
            sim_command(command, reply);
            if (reply.drop) {
                if (!drop_line(p))
                    return port_lost(p, "re-opening");
                break;
            }
            sim_deliver(reply, write_port, &p); /* a failed write is the other end's problem */
        }
    }
}

} // namespace

int sim_serial_open(const std::string &port, std::string &err)
{
    if (port.empty() || port.size() > 16 || port.find_first_of("\\/:") != std::string::npos) {
        err = "a port name such as COM41";
        return -1;
    }
    Port *p = new Port{"\\\\.\\" + port, INVALID_HANDLE_VALUE};
    p->h = open_port(p->path);
    if (p->h == INVALID_HANDLE_VALUE) {
        err = "opening " + port + ": error " + std::to_string(GetLastError());
        delete p;
        return -1;
    }
    PurgeComm(p->h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    HANDLE t = CreateThread(NULL, 0, port_thread, p, 0, NULL);
    if (!t) {
        err = "CreateThread: error " + std::to_string(GetLastError());
        CloseHandle(p->h);
        delete p;
        return -1;
    }
    CloseHandle(t);
    return 0;
}
