/* cryvadep.dll: a library that another library depends on, for the tests of where a
 * program's library search looks. Every load notes itself in a file beside the
 * library ("<its own path>.loaded"), so a test sees which copy was taken, and from
 * which directory. */
#include <windows.h>

#include <string.h>

extern "C" __declspec(dllexport) int dll_probe_value(void) { return 1; }

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    char path[MAX_PATH + 8];
    DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return TRUE;
    strcpy(path + n, ".loaded");
    HANDLE f = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f != INVALID_HANDLE_VALUE)
        CloseHandle(f);
    return TRUE;
}
