/* instsim_gpib: the simulator's GPIB transport, the far end of the GPIB stand-in
 * DLL (gpib32.cpp). One named pipe per board and primary address, one thread per
 * connected unit; the device's output queue is shared by every unit on that
 * address, as an instrument has one output buffer whoever addresses it.
 *
 * A write is acknowledged as soon as its commands have run; their replies go into
 * the output queue with the time each piece becomes readable (a delay or split
 * fault), and a read takes what has become readable until the reply's end, its
 * count or its time-out. A drop fault closes the unit's pipe. */
#include <windows.h>

#include <stdint.h>
#include <string.h>

#include <deque>

#include "gpib_pipe.h"
#include "instsim_session.h"
#include "instsim_transport.h"

namespace {

const DWORD POLL_MS = 5;

struct Piece {
    std::string bytes;
    DWORD ready_at; /* tick count from which it can be read */
    bool end;       /* the last piece of a reply: EOI */
};

struct Device {
    std::string pipe_name;
    HANDLE first_instance; /* made before the thread starts; handed to it */
    CRITICAL_SECTION lock;
    std::deque<Piece> output;
};

struct Client {
    Device *device;
    HANDLE pipe;
};

HANDLE new_instance(const Device &d)
{
    return CreateNamedPipeA(d.pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                            PIPE_UNLIMITED_INSTANCES, GPIB_PIPE_MESSAGE_MAX, GPIB_PIPE_MESSAGE_MAX, 0, NULL);
}

bool answer(HANDLE pipe, char kind, const std::string &data = "")
{
    std::string msg = kind + data;
    DWORD written = 0;
    return WriteFile(pipe, msg.data(), (DWORD)msg.size(), &written, NULL) && written == msg.size();
}

uint32_t get_u32(const char *p)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v |= (uint32_t)(unsigned char)p[i] << (8 * i);
    return v;
}

/* Runs the commands of one device write; false when a drop fault closes the unit. */
bool device_write(Device &d, const char *bytes, size_t length)
{
    SimFramer framer;
    std::vector<std::string> commands;
    framer.feed(bytes, length, commands);
    framer.end_message(commands);
    for (const std::string &command : commands) {
        SimReply reply;
        sim_command(command, reply);
        if (reply.drop)
            return false;
        DWORD at = GetTickCount() + reply.delay_ms;
        EnterCriticalSection(&d.lock);
        for (size_t i = 0; i < reply.pieces.size(); i++)
            d.output.push_back(Piece{reply.pieces[i], at + (DWORD)i * reply.gap_ms, i + 1 == reply.pieces.size()});
        LeaveCriticalSection(&d.lock);
    }
    return true;
}

/* Takes readable bytes until the end of a reply or `count`; the answer kind. */
char device_read(Device &d, uint32_t count, DWORD timeout_ms, long generation, std::string &data)
{
    DWORD start = GetTickCount();
    for (;;) {
        EnterCriticalSection(&d.lock);
        while (!d.output.empty() && data.size() < count && (LONG)(GetTickCount() - d.output.front().ready_at) >= 0) {
            Piece &p = d.output.front();
            size_t take = count - data.size() < p.bytes.size() ? count - data.size() : p.bytes.size();
            data.append(p.bytes, 0, take);
            p.bytes.erase(0, take);
            if (!p.bytes.empty())
                break;
            bool end = p.end;
            d.output.pop_front();
            if (end) {
                LeaveCriticalSection(&d.lock);
                return GPIB_ANS_END;
            }
        }
        LeaveCriticalSection(&d.lock);
        if (data.size() >= count)
            return GPIB_ANS_PARTIAL;
        if (GetTickCount() - start >= timeout_ms || sim_drop_generation() != generation)
            return GPIB_ANS_TIMEOUT;
        Sleep(POLL_MS);
    }
}

/* The library call behind a request, as a gpiberr fault names it. */
const char *call_name(char op)
{
    switch (op) {
    case GPIB_OP_WRITE: return "IBWRT";
    case GPIB_OP_READ: return "IBRD";
    case GPIB_OP_CLEAR: return "IBCLR";
    case GPIB_OP_DEVICE: return "IBDEV";
    case GPIB_OP_TIMEOUT: return "IBTMO";
    case GPIB_OP_OFFLINE: return "IBONL";
    default: return "?";
    }
}

DWORD WINAPI client_thread(LPVOID arg)
{
    Client c = *(Client *)arg;
    delete (Client *)arg;
    long generation = sim_drop_generation();
    std::vector<char> buf(GPIB_PIPE_MESSAGE_MAX);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(c.pipe, buf.data(), (DWORD)buf.size(), &got, NULL) || got == 0 ||
            sim_drop_generation() != generation)
            break;
        bool ok = false;
        int failure = sim_gpib_call_fails(call_name(buf[0]));
        if (failure >= 0) {
            ok = answer(c.pipe, GPIB_ANS_ERROR, std::string(1, (char)failure));
        } else if (buf[0] == GPIB_OP_WRITE) {
            ok = device_write(*c.device, buf.data() + 1, got - 1) && answer(c.pipe, GPIB_ANS_OK);
        } else if (buf[0] == GPIB_OP_READ && got == 9) {
            std::string data;
            char kind = device_read(*c.device, get_u32(buf.data() + 1), get_u32(buf.data() + 5), generation, data);
            ok = sim_drop_generation() == generation && answer(c.pipe, kind, data);
        } else if (buf[0] == GPIB_OP_CLEAR) {
            EnterCriticalSection(&c.device->lock);
            c.device->output.clear();
            LeaveCriticalSection(&c.device->lock);
            ok = answer(c.pipe, GPIB_ANS_OK);
        } else if (buf[0] == GPIB_OP_DEVICE || buf[0] == GPIB_OP_TIMEOUT || buf[0] == GPIB_OP_OFFLINE) {
            ok = answer(c.pipe, GPIB_ANS_OK);
        }
        if (!ok)
            break;
    }
    DisconnectNamedPipe(c.pipe);
    CloseHandle(c.pipe);
    return 0;
}

DWORD WINAPI server_thread(LPVOID arg)
{
    Device *d = (Device *)arg;
    HANDLE instance = d->first_instance;
    for (;;) {
        if (instance == INVALID_HANDLE_VALUE)
            instance = new_instance(*d);
        if (instance == INVALID_HANDLE_VALUE) {
            Sleep(100); /* out of resources: try again */
            continue;
        }
        if (!ConnectNamedPipe(instance, NULL) && GetLastError() != ERROR_PIPE_CONNECTED) {
            CloseHandle(instance);
            instance = INVALID_HANDLE_VALUE;
            continue;
        }
        /* The next instance listens before this one is handed to its thread, which
         * may close it at once: the pipe name never stands without an instance, so a
         * unit that reconnects sees "busy" and waits, never "not found". */
        HANDLE next = new_instance(*d);
        HANDLE t = CreateThread(NULL, 0, client_thread, new Client{d, instance}, 0, NULL);
        if (t)
            CloseHandle(t);
        else
            CloseHandle(instance);
        instance = next;
    }
    return 0;
}

} // namespace

int sim_gpib_serve(int board, int address, std::string &err)
{
    static std::vector<std::string> served; /* control thread only */
    char name[96];
    gpib_pipe_name(name, sizeof name, board, address);
    for (const std::string &s : served)
        if (s == name) {
            err = std::string(name) + " is served already";
            return -1;
        }
    Device *d = new Device;
    d->pipe_name = name;
    InitializeCriticalSection(&d->lock);
    /* The first instance exists before the command returns, so a program started
     * right after it finds the device. */
    d->first_instance = new_instance(*d);
    if (d->first_instance == INVALID_HANDLE_VALUE) {
        err = std::string("CreateNamedPipe ") + name + ": error " + std::to_string(GetLastError());
        delete d;
        return -1;
    }
    HANDLE t = CreateThread(NULL, 0, server_thread, d, 0, NULL);
    if (!t) {
        err = "CreateThread: error " + std::to_string(GetLastError());
        CloseHandle(d->first_instance);
        delete d;
        return -1;
    }
    served.push_back(name);
    CloseHandle(t);
    return 0;
}
