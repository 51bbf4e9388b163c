/* LineProcess: see line_client.h. */
#include "line_client.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Runs a tool program as a child process and talks to it through two anonymous pipes, one command
// line against one reply line. start must succeed first; try_command then writes the line with
// write_all and takes the answer from read_line, which keeps surplus bytes in pending_ for the
// next call. command wraps try_command and turns an error reply into a test failure. to_tool_
// tells whether commands can still be sent: close_input or a missing reply sets it to
// INVALID_HANDLE_VALUE, and try_command then refuses. The destructor asks the tool to quit and
// terminates it if it stays.
const DWORD EXIT_WAIT_MS = 5000;
const DWORD PIPE_BUFFER = 1024 * 1024;
const size_t REPLY_MAX = 64 * 1024 * 1024;

/* The start of a command, for failure messages. */
std::string head(const std::string &line)
{
    return line.size() > 120 ? line.substr(0, 120) + "..." : line;
}

// Resetting h lets the destructor run over handles that try_command or close_input closed before.
void close_handle(HANDLE &h)
{
    if (h != INVALID_HANDLE_VALUE && h != NULL)
        CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
}

bool write_all(HANDLE h, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(h, bytes.data() + done, (DWORD)(bytes.size() - done), &written, NULL))
            return false;
        done += written;
    }
    return true;
}

/* An inheritable copy of the test's stderr, so the tool's diagnostics show. */
HANDLE inheritable_stderr()
{
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE), copy = NULL;
    if (err == INVALID_HANDLE_VALUE || err == NULL ||
        !DuplicateHandle(GetCurrentProcess(), err, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return NULL;
    return copy;
}

} // namespace

LineProcess::LineProcess(const std::string &what) : what_(what) {}

bool LineProcess::start(const std::string &exe, const std::string &arguments)
{
    // TRUE makes all four pipe ends inheritable; SetHandleInformation then takes that back for the
    // test's two ends. A copy of to_tool_ in the tool would keep its input open after the test
    // closes it, so end of input would not arrive.
    SECURITY_ATTRIBUTES sa = {sizeof sa, NULL, TRUE};
    HANDLE in_read = INVALID_HANDLE_VALUE, out_write = INVALID_HANDLE_VALUE;
    if (!CreatePipe(&in_read, &to_tool_, &sa, PIPE_BUFFER) || !CreatePipe(&from_tool_, &out_write, &sa, PIPE_BUFFER) ||
        !SetHandleInformation(to_tool_, HANDLE_FLAG_INHERIT, 0) ||
        !SetHandleInformation(from_tool_, HANDLE_FLAG_INHERIT, 0)) {
        ADD_FAILURE() << "pipes for " << what_ << ": error " << GetLastError();
        close_handle(in_read);
        close_handle(out_write);
        close_handle(to_tool_);
        close_handle(from_tool_);
        return false;
    }
    std::string cmdline = "\"" + exe + "\"" + (arguments.empty() ? "" : " " + arguments);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_read;
    si.hStdOutput = out_write;
    si.hStdError = inheritable_stderr();
    PROCESS_INFORMATION pi = {};
    BOOL started = CreateProcessA(exe.c_str(), &cmdline[0], NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi);
    // Read before the CloseHandle calls below, which can replace the error code.
    DWORD error = GetLastError();
    // While the test held out_write, the reply pipe would stay open after the tool's death and
    // read_line would wait out its time-out instead of failing at once.
    close_handle(in_read); /* the tool holds its own ends now */
    close_handle(out_write);
    if (si.hStdError)
        CloseHandle(si.hStdError);
    if (!started) {
        ADD_FAILURE() << "cannot start " << exe << ": error " << error;
        close_handle(to_tool_);
        close_handle(from_tool_);
        return false;
    }
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    return true;
}

LineProcess::~LineProcess()
{
    if (to_tool_ != INVALID_HANDLE_VALUE) {
        std::string reply;
        if (write_all(to_tool_, "quit\n"))
            read_line(reply);
    }
    close_handle(to_tool_); /* end of input ends the tool too */
    if (process_ != INVALID_HANDLE_VALUE && WaitForSingleObject(process_, EXIT_WAIT_MS) != WAIT_OBJECT_0) {
        ADD_FAILURE() << what_ << " did not quit; terminating it";
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, EXIT_WAIT_MS);
    }
    close_handle(process_);
    close_handle(from_tool_);
}

bool LineProcess::running() const
{
    return process_ != INVALID_HANDLE_VALUE && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

DWORD LineProcess::pid() const { return pid_; }

bool LineProcess::wait_exit(DWORD timeout_ms, DWORD *code)
{
    return process_ != INVALID_HANDLE_VALUE && WaitForSingleObject(process_, timeout_ms) == WAIT_OBJECT_0 &&
           GetExitCodeProcess(process_, code);
}

void LineProcess::close_input() { close_handle(to_tool_); }

/* The next reply line; false when none came within the time-out or the tool
 * closed its output. */
bool LineProcess::read_line(std::string &line)
{
    // Tick differences are unsigned, so the time-out also holds when GetTickCount wraps to 0.
    DWORD start = GetTickCount();
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        DWORD avail = 0, got = 0;
        /* Anonymous pipes have no timed read: look before reading. */
        if (!PeekNamedPipe(from_tool_, NULL, 0, NULL, &avail, NULL) || pending_.size() > REPLY_MAX)
            return false;
        // Asking for no more than avail keeps ReadFile from waiting, so the time-out stays in
        // force.
        if (avail) {
            if (!ReadFile(from_tool_, chunk.data(), avail < chunk.size() ? avail : (DWORD)chunk.size(), &got, NULL))
                return false;
            pending_.append(chunk.data(), got);
            continue;
        }
        if (GetTickCount() - start > LINE_REPLY_TIMEOUT_MS)
            return false;
        Sleep(1);
    }
}

bool LineProcess::try_command(const std::string &line, std::string &reply)
{
    reply.clear();
    if (to_tool_ == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << what_ << " is not running (command: " << head(line) << ")";
        return false;
    }
    // A line break inside would make two commands with two replies, and a blank line gets no
    // reply; either would put replies and commands out of step.
    if (line.find_first_of("\r\n") != std::string::npos || line.find_first_not_of(" \t") == std::string::npos) {
        ADD_FAILURE() << "not one protocol line: '" << head(line) << "'";
        return false;
    }
    std::string answer;
    if (!write_all(to_tool_, line + "\n") || !read_line(answer)) {
        ADD_FAILURE() << what_ << " " << (running() ? "gave no reply in time" : "is gone")
                      << " (command: " << head(line) << "); stopping it";
        // A late reply could be taken for the answer to the next command, so the tool is given up
        // here.
        close_handle(to_tool_);
        if (process_ != INVALID_HANDLE_VALUE && running())
            TerminateProcess(process_, 1);
        return false;
    }
    // "OK 12" gives "12" and a bare "OK" gives ""; "OKAY" matches neither and ends up as an
    // unexpected reply.
    if (answer == "OK" || answer.compare(0, 3, "OK ") == 0) {
        reply = answer.size() > 3 ? answer.substr(3) : "";
        return true;
    }
    reply = answer.compare(0, 4, "ERR ") == 0 ? answer.substr(4) : "unexpected reply '" + answer + "'";
    return false;
}

std::string LineProcess::command(const std::string &line)
{
    std::string reply;
    if (try_command(line, reply))
        return reply;
    // try_command has already failed the test for a lost tool and leaves reply empty then, so this
    // avoids a second report.
    if (!reply.empty())
        ADD_FAILURE() << what_ << ": " << reply << " (command: " << head(line) << ")";
    return "";
}
