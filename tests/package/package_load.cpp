/* package_load.exe PATH[:EXPORT]... [run=PATH]...: loads each library of the
 * package by its full path, its imports resolved from its own directory and the
 * system's (never from the build's), and looks the named export up; run=PATH starts
 * the program from its own directory and waits for its exit code, which must be 0.
 * Exit code 0 when every one loaded (and ran); each failure is printed with its
 * Win32 error. Run by package_test.sh from a directory of its own, so that nothing
 * beside it can stand in for a missing import. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>

/* The program's own exit code, as Windows reports it: the process has ended once
 * that is set, whatever the Unix process behind it does afterwards. */
static int run_program(const std::string &path)
{
    std::string dir = path.substr(0, path.find_last_of('\\') + 1);
    std::string command = "\"" + path + "\"";
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    if (!CreateProcessA(path.c_str(), &command[0], NULL, NULL, FALSE, 0, NULL, dir.empty() ? NULL : dir.c_str(),
                        &si, &pi)) {
        printf("%s: not started, error %lu\n", path.c_str(), (unsigned long)GetLastError());
        return -1;
    }
    DWORD code = 0;
    DWORD waited = WaitForSingleObject(pi.hProcess, 30000);
    if (waited != WAIT_OBJECT_0) {
        printf("%s: still running after 30 s\n", path.c_str());
        TerminateProcess(pi.hProcess, 1);
    } else {
        GetExitCodeProcess(pi.hProcess, &code);
        printf("%s: ran, exit code %lu\n", path.c_str(), (unsigned long)code);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return waited == WAIT_OBJECT_0 && code == 0 ? 0 : -1;
}

int main(int argc, char **argv)
{
    int failures = 0;
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "run=", 4) == 0) {
            if (run_program(argv[i] + 4) != 0)
                failures++;
            continue;
        }
        std::string arg = argv[i], path = arg, name;
        size_t colon = arg.rfind(':');
        if (colon != std::string::npos && colon > 1) { /* not the drive's colon */
            path = arg.substr(0, colon);
            name = arg.substr(colon + 1);
        }
        HMODULE module = LoadLibraryExA(path.c_str(), NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!module) {
            printf("%s: not loaded, error %lu\n", path.c_str(), (unsigned long)GetLastError());
            failures++;
            continue;
        }
        if (!name.empty() && !GetProcAddress(module, name.c_str())) {
            printf("%s: no export %s, error %lu\n", path.c_str(), name.c_str(), (unsigned long)GetLastError());
            failures++;
        } else {
            printf("%s: loaded%s%s\n", path.c_str(), name.empty() ? "" : ", exports ", name.c_str());
        }
        FreeLibrary(module);
    }
    printf(failures ? "package_load: %d failed\n" : "package_load: all loaded\n", failures);
    return failures ? 1 : 0;
}
