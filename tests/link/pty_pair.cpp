/* The test's pty pair (see pty_pair.h). Wine starts a Unix program given by its Unix
 * path like any other; it gives back no handle that can be waited on, so socat
 * writes its process id to a file and is ended by it. */
#include "pty_pair.h"

#include <stdio.h>
#include <stdlib.h>

namespace {

void run_unix(const std::string &command_line)
{
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::string line = command_line;
    if (CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

} // namespace

PtyPair::PtyPair(int a, int b) : a_(a), b_(b)
{
    const char *prefix = getenv("WINEPREFIX");
    if (!prefix)
        return;
    std::string devices = std::string(prefix) + "/dosdevices/";
    pid_file_ = "/tmp/cryva_pty_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(a) + ".pid";
    run_unix("/bin/sh -c \"rm -f " + devices + "com" + std::to_string(a) + " " + devices + "com" +
             std::to_string(b) + "; echo $$ > " + pid_file_ + "; exec /usr/bin/timeout 120 /usr/bin/socat pty,raw,echo=0,link=" +
             devices + "com" + std::to_string(a) + " pty,raw,echo=0,link=" + devices + "com" + std::to_string(b) +
             "\"");
    std::string peer_path = "\\\\.\\COM" + std::to_string(b), link_path = "\\\\.\\COM" + std::to_string(a);
    /* The link's end stays open here for the pair's life as well (ports are not
     * exclusive under Wine): when the last handle of a pty closes, socat reads an
     * end of file from it and may take the pair down. */
    for (int i = 0; i < 500 && peer_ == INVALID_HANDLE_VALUE; i++) {
        if (keep_ == INVALID_HANDLE_VALUE)
            keep_ = CreateFileA(link_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (keep_ != INVALID_HANDLE_VALUE)
            peer_ = CreateFileA(peer_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (peer_ == INVALID_HANDLE_VALUE)
            Sleep(20);
    }
    if (peer_ == INVALID_HANDLE_VALUE)
        return;
    /* The peer's reads return what is there and its writes give up: a test never
     * hangs in its own peer. */
    COMMTIMEOUTS timeouts = {MAXDWORD, 0, 0, 0, 2000};
    SetCommTimeouts(peer_, &timeouts);
}

void PtyPair::close_peer()
{
    if (peer_ != INVALID_HANDLE_VALUE)
        CloseHandle(peer_);
    peer_ = INVALID_HANDLE_VALUE;
}

PtyPair::~PtyPair()
{
    close_peer();
    if (keep_ != INVALID_HANDLE_VALUE)
        CloseHandle(keep_);
    if (!pid_file_.empty())
        run_unix("/bin/sh -c \"kill $(cat " + pid_file_ + ") 2>/dev/null; rm -f " + pid_file_ + "\"");
}
