/* cf_ui: the small windows of the dialog layer that are no dialog of the library:
 * message boxes, the wait cursor and the common open and save file dialogs, with
 * the owner rule they share with the dialogs.
 *
 * Called by the exports (the paste refusal, the digital input message), by the
 * layer's validation and by the dialogs. */
#include "cf_dialog.h"

#include <cderr.h>
#include <commdlg.h>

#include <string.h>

HWND cf_owner_or_active(HWND owner)
{
    if (owner && IsWindow(owner))
        return owner;
    /* Never an unowned window that the user could leave behind the tool. */
    return GetActiveWindow();
}

int cf_message_box(HWND owner, const char *text, UINT icon)
{
    int chosen = MessageBoxA(cf_owner_or_active(owner), text, CF_MESSAGE_CAPTION, icon | MB_OK);
    return chosen;
}

/* ---- wait cursor ---- */

static struct {
    int depth;
    HCURSOR before;
} cf_wait;

CfWaitCursor::CfWaitCursor() : shown_(true)
{
    if (cf_wait.depth++ == 0)
        cf_wait.before = SetCursor(LoadCursor(NULL, IDC_WAIT));
}

void CfWaitCursor::End()
{
    if (!shown_)
        return;
    shown_ = false;
    if (--cf_wait.depth == 0)
        SetCursor(cf_wait.before ? cf_wait.before : LoadCursor(NULL, IDC_ARROW));
}

CfWaitCursor::~CfWaitCursor()
{
    End();
}

bool cf_wait_cursor_shown(void)
{
    return cf_wait.depth > 0;
}

/* ---- file dialogs ---- */

static DWORD cf_file_dialog_error;

DWORD cf_last_file_dialog_error(void)
{
    return cf_file_dialog_error;
}

int cf_file_dialog(bool open, HWND owner, const char *filter, const char *default_ext,
                   const char *initial_name, DWORD flags, std::string *path)
{
    /* "Name|*.x|...||" becomes the system's NUL-separated list ending in two NULs. */
    std::string filters(filter ? filter : "");
    for (char &c : filters)
        if (c == '|')
            c = '\0';
    filters.append(2, '\0');

    char file[MAX_PATH + 1] = "";
    if (initial_name) {
        size_t n = strlen(initial_name);
        if (n >= sizeof file) {
            cf_file_dialog_error = FNERR_BUFFERTOOSMALL;
            return -1;
        }
        memcpy(file, initial_name, n + 1);
    }

    OPENFILENAMEA ofn;
    memset(&ofn, 0, sizeof ofn);
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = cf_owner_or_active(owner);
    ofn.lpstrFilter = filters.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrDefExt = default_ext;
    ofn.Flags = flags | OFN_EXPLORER;

    BOOL ok = open ? GetOpenFileNameA(&ofn) : GetSaveFileNameA(&ofn);
    if (!ok) {
        cf_file_dialog_error = CommDlgExtendedError();
        return cf_file_dialog_error == 0 ? 0 : -1;
    }
    cf_file_dialog_error = 0;
    *path = file;
    return 1;
}
