/* Stand-in for the write-filter manager of the embedded controller, started by the
 * registry module's guard: it records each command line it is given, one line per
 * run, in the file named by CRYVA_EWF_LOG, and succeeds. Tests read that log.
 *
 * CRYVA_EWF_FAIL makes a command fail after it was logged (exit code 5): "commit"
 * fails "-commitanddisable", "enable" fails "-enable", "commit,enable" both. */
#include <windows.h>

#include <string.h>

namespace {

bool told_to_fail(const char *line)
{
    char fail[64];
    DWORD n = GetEnvironmentVariableA("CRYVA_EWF_FAIL", fail, sizeof fail);
    if (n == 0 || n >= sizeof fail)
        return false;
    return (strstr(fail, "commit") && strstr(line, "-commitanddisable")) ||
           (strstr(fail, "enable") && strstr(line, " -enable"));
}

} // namespace

int main()
{
    char log[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("CRYVA_EWF_LOG", log, sizeof log);
    if (n == 0 || n >= sizeof log)
        return 0;
    HANDLE f = CreateFileA(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE)
        return 1;
    const char *line = GetCommandLineA();
    DWORD written = 0;
    BOOL ok = WriteFile(f, line, (DWORD)strlen(line), &written, NULL) && WriteFile(f, "\n", 1, &written, NULL);
    CloseHandle(f);
    if (told_to_fail(line))
        return 5;
    return ok ? 0 : 1;
}
