/* cf_help: the help of every dialog of the library. The help file is the library's
 * own file name with "chm" in place of its last three characters; a topic opens
 * through the HTML Help control's help entry point (ordinal 14 of "hhctrl.ocx"),
 * loaded at the first request.
 *
 * Called by cf_module_init (the path) and by CDialog for the Help button and F1. */
#include "cf_dialog.h"

#include <stdio.h>
#include <string.h>

/* The control's help entry point: (window, file and topic, command, data). */
typedef HWND(WINAPI *HtmlHelpEntry)(HWND, const char *, UINT, DWORD_PTR);

#define HH_ENTRY_ORDINAL  14
#define HH_DISPLAY_TOPIC  0

static struct {
    char path[MAX_PATH + 4];  /* HelpFilePath; "" when the module name was unreadable */
    bool tried;               /* the control was looked for once */
    HMODULE control;
    HtmlHelpEntry entry;
    DWORD error;              /* why the control is unavailable */
} cf_help;

int cf_help_path_from_module(const char *module_path, char *out, size_t size)
{
    size_t n = strlen(module_path);
    /* The last three characters give way to "chm" whatever they are, so a name
     * with a two-letter extension loses its dot too. */
    size_t keep = n >= 3 ? n - 3 : 0;
    if (keep + 4 > size) {
        if (size)
            out[0] = '\0';
        return -1;
    }
    memcpy(out, module_path, keep);
    memcpy(out + keep, "chm", 4);
    return 0;
}

void cf_help_init(HINSTANCE module)
{
    char file[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(module, file, sizeof file);
    if (n == 0 || n >= sizeof file) {
        cf_help.path[0] = '\0';
        return;
    }
    cf_help_path_from_module(file, cf_help.path, sizeof cf_help.path);
}

const char *cf_help_file_path(void)
{
    return cf_help.path;
}

/* The control from the program's directory or the system directory, never from
 * the current (configuration) directory. */
static void help_load_control(void)
{
    cf_help.tried = true;
    HMODULE control = LoadLibraryExA("hhctrl.ocx", NULL,
                                     LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!control && GetLastError() == ERROR_INVALID_PARAMETER) {
        /* A system without the search flags: the system directory's copy by its
         * full path. */
        char path[MAX_PATH];
        UINT n = GetSystemDirectoryA(path, sizeof path);
        if (n > 0 && n + sizeof "\\hhctrl.ocx" <= sizeof path) {
            memcpy(path + n, "\\hhctrl.ocx", sizeof "\\hhctrl.ocx");
            control = LoadLibraryA(path);
        }
    }
    if (!control) {
        cf_help.error = GetLastError();
        return;
    }
    HtmlHelpEntry entry = (HtmlHelpEntry)(void *)GetProcAddress(control, MAKEINTRESOURCEA(HH_ENTRY_ORDINAL));
    if (!entry) {
        cf_help.error = GetLastError();
        FreeLibrary(control);
        return;
    }
    cf_help.control = control;
    cf_help.entry = entry;
}

int cf_show_help(HWND window, const char *topic)
{
    if (!cf_help.tried)
        help_load_control();
    if (!cf_help.entry) {
        SetLastError(cf_help.error);
        return -1;
    }
    char target[sizeof cf_help.path + 300];
    int n = snprintf(target, sizeof target, "%s::/html/CRYV_%s.htm", cf_help.path, topic);
    if (n < 0 || (size_t)n >= sizeof target) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return -1;
    }
    cf_help.entry(window, target, HH_DISPLAY_TOPIC, 0);
    return 0;
}
