/* package_load.exe PATH[:EXPORT]...: loads each library of the package by its full
 * path, its imports resolved from its own directory and the system's (never from
 * the build's), and looks the named export up. Exit code 0 when every one loaded;
 * each failure is printed with its Win32 error. Run by package_test.sh from a
 * directory of its own, so that nothing beside it can stand in for a missing
 * import. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>

int main(int argc, char **argv)
{
    int failures = 0;
    for (int i = 1; i < argc; i++) {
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
    return failures ? 1 : 0;
}
