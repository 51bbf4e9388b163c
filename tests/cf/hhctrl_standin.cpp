/* The HTML Help control's stand-in for the dialog tests: "hhctrl.ocx" beside the
 * test programs, loaded in place of Wine's own through the "hhctrl.ocx=n" DLL
 * override. Its help entry point (ordinal 14) appends one line per call to the file
 * named by CRYVA_HHCTRL_LOG: window, command and data in hexadecimal, then the
 * path, so a test can check what the library asked for (tests/cf/cf_host.h). */
#include <windows.h>

#include <stdio.h>

extern "C" HWND WINAPI HtmlHelpA(HWND window, const char *path, UINT command,
                                                       DWORD_PTR data)
{
    char log[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("CRYVA_HHCTRL_LOG", log, sizeof log);
    if (n == 0 || n >= sizeof log)
        return NULL;
    FILE *f = fopen(log, "a");
    if (!f)
        return NULL;
    fprintf(f, "%llx %x %llx %s\n", (unsigned long long)(uintptr_t)window, command,
            (unsigned long long)data, path ? path : "(null)");
    fclose(f);
    return NULL;
}
