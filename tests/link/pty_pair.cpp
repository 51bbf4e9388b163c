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
    for (int i = 0; i < 500; i++) {
        HANDLE h = CreateFileA(link_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            peer_ = CreateFileA(peer_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (peer_ != INVALID_HANDLE_VALUE)
                return;
        }
        Sleep(20);
    }
}

PtyPair::~PtyPair()
{
    if (peer_ != INVALID_HANDLE_VALUE)
        CloseHandle(peer_);
    if (!pid_file_.empty())
        run_unix("/bin/sh -c \"kill $(cat " + pid_file_ + ") 2>/dev/null; rm -f " + pid_file_ + "\"");
}
