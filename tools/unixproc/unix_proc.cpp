/* unix_proc: a Linux process's CPU time from /proc (see unix_proc.h). */
#include "unix_proc.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

// Reads in chunks until a read yields no bytes, since files under /proc report a size of 0. A file
// that cannot be opened gives "", just like an empty one.
static std::string read_all(const std::string &path)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0,
                           NULL);
    if (h == INVALID_HANDLE_VALUE)
        return "";
    std::string text;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, NULL) && got)
        text.append(buf, got);
    CloseHandle(h);
    return text;
}

std::string unix_proc_find(const std::function<bool(const std::string &, const std::string &)> &match)
{
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA("Z:\\proc\\*", &found);
    if (h == INVALID_HANDLE_VALUE)
        return "";
    std::string stat;
    do {
        std::string name = found.cFileName;
        // Only all-digit names are process directories; this drops "self", "." and "..".
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string dir = "Z:\\proc\\" + name;
        std::string cmdline = read_all(dir + "\\cmdline");
        while (!cmdline.empty() && cmdline.back() == '\0')
            cmdline.pop_back();
        // With the NUL in front, a search for NUL + "NAME=" finds the first entry too and never
        // the tail of a longer name.
        if (match(cmdline, std::string(1, '\0') + read_all(dir + "\\environ"))) {
            stat = dir + "\\stat";
            break;
        }
    } while (FindNextFileA(h, &found));
    FindClose(h);
    return stat;
}

std::string unix_proc_by_id(const char *pid)
{
    // "12a" has 2 leading digits against a length of 3 and is refused.
    if (!pid || !*pid || strspn(pid, "0123456789") != strlen(pid))
        return "";
    return std::string("Z:\\proc\\") + pid + "\\stat";
}

int64_t unix_proc_cpu_ms(const std::string &stat_path)
{
    /* Fields 14 and 15 (utime, stime) in clock ticks of 1/100 s, after the command
     * name in parentheses. */
    if (stat_path.empty())
        return -1;
    std::string stat = read_all(stat_path);
    // The last parenthesis counts, as the command name may itself contain ")" or spaces.
    size_t at = stat.rfind(')');
    unsigned long long utime = 0, stime = 0;
    // Skips the state and fields 4 to 13; suppressed items are not counted, hence 2.
    if (at == std::string::npos ||
        sscanf(stat.c_str() + at + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return -1;
    // 250 + 50 ticks give 3000 ms.
    return (int64_t)(utime + stime) * 10;
}
