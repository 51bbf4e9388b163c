/* cryva_sc.exe: the driver program, one process per device; the server starts it
 * with the device number as its only argument. */
#include <windows.h>

#include "scanner.h"

namespace {

/* The driver's current directory is the device's configuration directory, which
 * other accounts may write: no library, nor a library's dependency, may come from
 * it. The default directories (the program's own, the system's) are all the search
 * keeps; a library loaded by its full path still finds its dependencies beside
 * itself. Systems without that call take the current directory out alone. Done
 * before anything is loaded; the DLLs of the product leave their host's search
 * alone. */
void dll_search_without_current_directory(void)
{
    typedef BOOL(WINAPI * SetDefaultDirs)(DWORD flags);
    typedef BOOL(WINAPI * SetDirectory)(LPCSTR directory);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel)
        return;
    SetDefaultDirs set_default = (SetDefaultDirs)(void *)GetProcAddress(kernel, "SetDefaultDllDirectories");
    if (set_default && set_default(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS))
        return;
    SetDirectory set_directory = (SetDirectory)(void *)GetProcAddress(kernel, "SetDllDirectoryA");
    if (set_directory)
        set_directory("");
}

} // namespace

int main(int argc, char **argv)
{
    dll_search_without_current_directory();
    scanner_main(argc, argv);
}
