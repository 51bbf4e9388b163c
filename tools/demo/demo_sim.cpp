/* demo_sim: see demo_sim.h. */
#include "demo_sim.h"

#include <errno.h>

namespace {

const DWORD QUIT_WAIT_MS = 5000;
const int LISTEN_ATTEMPTS = 50;

// Resetting to INVALID_HANDLE_VALUE makes a second call on the same handle do nothing, so
// demo_sim_stop can run after a failed start.
void close_handle(HANDLE &h)
{
    if (h != INVALID_HANDLE_VALUE && h != NULL)
        CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
}

// WriteFile may take fewer bytes than asked, so the loop resumes at the first unwritten byte.
int write_all(HANDLE h, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(h, bytes.data() + done, (DWORD)(bytes.size() - done), &written, NULL))
            return -1;
        done += written;
    }
    return 0;
}

// One read can bring several lines. With "OK\r\nOK 1\n" pending, this call returns "OK" and leaves
// "OK 1\n" for the next, which then needs no ReadFile.
int read_line(DemoSim &sim, std::string &line)
{
    char chunk[4096];
    for (;;) {
        size_t nl = sim.pending.find('\n');
        if (nl != std::string::npos) {
            line = sim.pending.substr(0, nl);
            sim.pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return 0;
        }
        DWORD got = 0;
        /* The simulator answers every line; a closed pipe means it is gone. */
        if (!ReadFile(sim.from_sim, chunk, sizeof chunk, &got, NULL) || got == 0)
            return -1;
        sim.pending.append(chunk, got);
    }
}

} // namespace

int demo_sim_start(DemoSim &sim, const std::string &exe, int model, DWORD *error)
{
    SECURITY_ATTRIBUTES sa = {sizeof sa, NULL, TRUE};
    HANDLE in_read = INVALID_HANDLE_VALUE, out_write = INVALID_HANDLE_VALUE;
    *error = 0;
    // Both pipes are created inheritable, then the demo's own ends are taken out of inheritance. A
    // child holding a copy of to_sim's write end would keep its own input from ever ending.
    if (!CreatePipe(&in_read, &sim.to_sim, &sa, 0) || !CreatePipe(&sim.from_sim, &out_write, &sa, 0) ||
        !SetHandleInformation(sim.to_sim, HANDLE_FLAG_INHERIT, 0) ||
        !SetHandleInformation(sim.from_sim, HANDLE_FLAG_INHERIT, 0)) {
        *error = GetLastError();
        close_handle(in_read);
        close_handle(out_write);
        close_handle(sim.to_sim);
        close_handle(sim.from_sim);
        errno = EIO;
        return -1;
    }
    // The quotes keep a path with spaces as one argument.
    std::string line = "\"" + exe + "\" " + std::to_string(model);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_read;
    si.hStdOutput = out_write;
    /* The simulator's own complaints (a lost serial port) go to the demo's stderr. */
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi = {};
    BOOL started = CreateProcessA(exe.c_str(), &line[0], NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi);
    if (!started)
        *error = GetLastError();
    // While the demo held a copy of out_write, ReadFile in read_line would not fail when the
    // simulator exits, but block.
    close_handle(in_read); /* the simulator holds its own ends now */
    close_handle(out_write);
    if (!started) {
        close_handle(sim.to_sim);
        close_handle(sim.from_sim);
        errno = ENOENT;
        return -1;
    }
    CloseHandle(pi.hThread);
    sim.process = pi.hProcess;
    sim.pid = pi.dwProcessId;
    return 0;
}

int demo_sim_command(DemoSim &sim, const std::string &line, std::string &reply)
{
    std::string answer;
    if (sim.to_sim == INVALID_HANDLE_VALUE || write_all(sim.to_sim, line + "\n") != 0 || read_line(sim, answer) != 0) {
        reply = "the simulator is gone";
        errno = EPIPE;
        return -1;
    }
    if (answer == "OK" || answer.compare(0, 3, "OK ") == 0) {
        reply = answer.size() > 3 ? answer.substr(3) : "";
        return 0;
    }
    reply = answer.compare(0, 4, "ERR ") == 0 ? answer.substr(4) : "unexpected reply '" + answer + "'";
    // EINVAL means a live simulator refused the line, EPIPE that it is gone; demo_sim_listen_tcp
    // retries only after the first.
    errno = EINVAL;
    return -1;
}

int demo_sim_listen_tcp(DemoSim &sim, std::string &address, std::string &reply)
{
    // Static, so each later simulator continues the sequence instead of starting it again.
    static unsigned state = GetCurrentProcessId() * 2654435761u ^ GetTickCount();
    for (int attempt = 0; attempt < LISTEN_ATTEMPTS; attempt++) {
        state = state * 1103515245u + 12345u;
        unsigned r = state >> 8;
        // For r = 100000: 1 + 40, 2040 % 250 = 40 and 1 + 8 give 127.41.40.9. The last part stays
        // in 1..250.
        address = "127." + std::to_string(1 + r % 49) + "." + std::to_string((r / 49) % 250) + "." +
                  std::to_string(1 + (r / 12250) % 250);
        if (demo_sim_command(sim, "tcp " + address, reply) == 0)
            return 0;
        if (errno == EPIPE)
            break;
    }
    address.clear();
    return -1;
}

void demo_sim_stop(DemoSim &sim)
{
    if (sim.to_sim != INVALID_HANDLE_VALUE) {
        std::string reply;
        // The result is ignored, because the steps below also end a simulator that refused or is
        // gone.
        demo_sim_command(sim, "quit", reply);
    }
    close_handle(sim.to_sim); /* the end of its input ends it too */
    if (sim.process != INVALID_HANDLE_VALUE && WaitForSingleObject(sim.process, QUIT_WAIT_MS) != WAIT_OBJECT_0) {
        TerminateProcess(sim.process, 1);
        // TerminateProcess only requests the end, so this waits for it to happen.
        WaitForSingleObject(sim.process, QUIT_WAIT_MS);
    }
    close_handle(sim.process);
    // Closed last, so the simulator can still write while it exits.
    close_handle(sim.from_sim);
}
