/* cf_dialog: the small dialog layer of the configuration dialog library, over Win32
 * dialog templates compiled from cryva_cf.rc. It gives the dialogs exactly what
 * their behaviour relies on and nothing more:
 *
 *   - CDialog: a modal dialog on a template (owner disabled while it runs; no valid
 *     owner means the thread's active window), initialisation, OK and Cancel,
 *     centring on the owner, a per-dialog reaction table {control, notification} ->
 *     member function (OK, id 1, can be routed to a handler of the dialog's own
 *     there), and help for the Help button (57670) and F1;
 *   - data exchange and validation between controls and members (CfExchange and
 *     the cf_ddx_ / cf_ddv_ functions): a failed validation shows the layer's
 *     message, puts the focus on the control and keeps the dialog open; control
 *     notifications that arise while an exchange fills the controls are ignored;
 *   - CfComboBox: a drop-down list filled from code tables (Win32 ignores a
 *     template's combo data);
 *   - the current resource handle that every export saves, switches to the
 *     library's module and restores (CfResourceScope), the string table, message
 *     boxes with the error and exclamation icons, the wait cursor, the common open
 *     and save file dialogs, and help through "hhctrl.ocx".
 *
 * Called by the exports (cryva_cf.cpp) and by every dialog of the library. All of it
 * runs on the configuration tool's user-interface thread.
 *
 * The dialogs are built on it as follows (the exports include each dialog's header
 * when it exists and construct the class with the arguments its export receives):
 *   dlg_advance.h  CAdvanceSpec(HostDeviceRecord *device, int *changed)
 *   dlg_ai.h       CChanDevSpec(HWND owner, HostDeviceRecord *device, int kind,
 *                               int unused, ChannelConfig *channel, int *changed)
 *   dlg_ao.h       CAOChanDevSpec(same arguments as CChanDevSpec)
 *   dlg_digital.h  CDIChanDevSpec, CDOChanDevSpec(same arguments as CChanDevSpec)
 * and run with DoModal(). */
#ifndef CRYVA_CF_DIALOG_H
#define CRYVA_CF_DIALOG_H

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "cf_host_records.h"

/* Control id of a dialog's Help button; its click and F1 raise the help request. */
#define CF_ID_HELP 57670
/* Caption of every message box of the library. */
#define CF_MESSAGE_CAPTION "Cryvantis"

/* ---- module state, set at start-up ---- */

/* Called once from the library's process attach (or by a test program for its own
 * module): keeps the module handle, builds the help file path from the module's
 * file name and makes the module the one whose resources the layer loads from when
 * no export has switched (the host's own resource handle stays the saved one). */
void cf_module_init(HINSTANCE module);
HINSTANCE cf_module_handle(void);

/* The help file path: the module's full path with its last three characters
 * replaced by "chm". cf_help_path_from_module is the rule alone (for any path);
 * -1 when it does not fit into `size` bytes. */
const char *cf_help_file_path(void);
int cf_help_path_from_module(const char *module_path, char *out, size_t size);
/* Builds the help file path of `module` (called by cf_module_init). */
void cf_help_init(HINSTANCE module);

/* ---- the current resource handle ---- */

/* The module whose templates and strings the layer loads. It starts as the host
 * program's own module, as the host's class library would have it. */
HINSTANCE cf_resource_handle(void);
void cf_set_resource_handle(HINSTANCE module);

/* Saves the current resource handle, switches to the library's module, and puts the
 * saved one back when it ends (every return path of an export). */
class CfResourceScope {
public:
    CfResourceScope();
    ~CfResourceScope();
    CfResourceScope(const CfResourceScope &) = delete;
    CfResourceScope &operator=(const CfResourceScope &) = delete;

private:
    HINSTANCE saved_;
};

/* ---- strings and message boxes ---- */

/* String-table entry `id` of the current resource module; "" when there is none. */
std::string cf_load_string(UINT id);

/* A modal message box with CF_MESSAGE_CAPTION, owned by `owner` (when that is no
 * window: the thread's active window). `icon` is MB_ICONERROR or
 * MB_ICONEXCLAMATION (other MB_ flags may be or-ed in). Returns the button chosen,
 * or 0 (GetLastError kept) when the box could not be shown. */
int cf_message_box(HWND owner, const char *text, UINT icon);

/* The owner rule of the whole layer: `owner` when it is a window, else the
 * thread's active window (NULL when the thread has none). */
HWND cf_owner_or_active(HWND owner);

/* ---- wait cursor ---- */

/* The hourglass while a long operation runs; nests. End() ends it early (before a
 * message box); the destructor ends it when still shown. */
class CfWaitCursor {
public:
    CfWaitCursor();
    ~CfWaitCursor();
    void End();
    CfWaitCursor(const CfWaitCursor &) = delete;
    CfWaitCursor &operator=(const CfWaitCursor &) = delete;

private:
    bool shown_;
};
/* Whether a wait cursor of the layer is being shown (for tests and nesting). */
bool cf_wait_cursor_shown(void);

/* ---- common file dialogs ---- */

/* The open (open = true) or save file dialog. `filter` is in the "Name|*.x|...||"
 * form; `default_ext` without its dot; `initial_name` the name shown first; `flags`
 * OFN_ flags of the caller (the layer adds only OFN_EXPLORER). On OK *path is the
 * chosen path and the result 1; Cancel gives 0; a failure -1 (CommDlgExtendedError
 * kept in errno's place: cf_last_file_dialog_error). */
int cf_file_dialog(bool open, HWND owner, const char *filter, const char *default_ext,
                   const char *initial_name, DWORD flags, std::string *path);
DWORD cf_last_file_dialog_error(void);

/* ---- help ---- */

/* Opens topic "CRYV_<topic>.htm" of the help file for `window`: ordinal 14 of
 * "hhctrl.ocx" (loaded at the first request from the program's directory or the
 * system directory) with the help file path followed by "::/html/CRYV_<topic>.htm",
 * command 0 and data 0. Does nothing when the control cannot be loaded or lacks
 * the entry point. Returns 0 when called, -1 when help was unavailable. */
int cf_show_help(HWND window, const char *topic);

/* ---- dialogs ---- */

class CDialog;
class CfExchange;

/* A reaction: notification `notification` (BN_CLICKED, EN_CHANGE, CBN_SELCHANGE...)
 * of control `control` calls `handler`. Write entries with cf_react. */
typedef void (CDialog::*CfHandler)();
struct CfReaction {
    int control;
    UINT notification;
    CfHandler handler;
};
template <class D>
constexpr CfReaction cf_react(int control, UINT notification, void (D::*handler)())
{
    return CfReaction{control, notification, static_cast<CfHandler>(handler)};
}
struct CfReactionTable {
    const CfReaction *entries;
    size_t count;
};
template <size_t N>
constexpr CfReactionTable cf_reactions(const CfReaction (&entries)[N])
{
    return CfReactionTable{entries, N};
}

class CDialog {
public:
    /* `owner`: the window the dialog belongs to; NULL or no window means the
     * thread's active window when the dialog runs. */
    explicit CDialog(UINT template_id, HWND owner = NULL);
    virtual ~CDialog();
    CDialog(const CDialog &) = delete;
    CDialog &operator=(const CDialog &) = delete;

    /* Runs the dialog modally on its template from the current resource module;
     * the owner is disabled meanwhile. IDOK, IDCANCEL (or the code given to
     * EndDialog); -1 when the dialog could not be created (GetLastError kept). */
    INT_PTR DoModal();

    HWND GetSafeHwnd() const { return hwnd_; }
    UINT TemplateId() const { return template_id_; }

protected:
    /* Initialisation: the base exchanges members into the controls (UpdateData
     * (false)). Return true to let the system set the focus. */
    virtual BOOL OnInitDialog();
    /* The dialog's exchanges; the base has none. */
    virtual void DoDataExchange(CfExchange *dx);
    /* OK: the base takes and validates all values, and closes with IDOK when they
     * pass. A dialog that routes OK to a handler of its own puts {IDOK, BN_CLICKED}
     * into its reaction table instead. */
    virtual void OnOK();
    /* Cancel (button 2, Escape, the close box): the base closes with IDCANCEL. */
    virtual void OnCancel();
    /* The help topic name (the part between "CRYV_" and ".htm"); NULL: no help. */
    virtual const char *HelpTopic() const;
    /* The dialog's reaction table; the base has none. */
    virtual CfReactionTable Reactions() const;

    /* Exchanges all values: save = true takes them from the controls into the
     * members with validation (false when a validation failed: its message was
     * shown and the focus is on the control), save = false shows the members in
     * the controls (their notifications are ignored meanwhile). */
    bool UpdateData(bool save);
    /* True while an exchange runs. */
    bool InExchange() const { return exchanging_ != 0; }
    void EndDialog(INT_PTR result);
    /* Centres the dialog on its owner (on the work area without a visible owner),
     * kept inside the owner's monitor. */
    void CenterWindow();

    HWND GetDlgItem(int id) const;
    void ShowItem(int id, bool shown) const;
    void EnableItem(int id, bool enabled) const;
    /* Sets a control's text without its notification reaching the reactions. */
    void SetItemTextQuiet(int id, const char *text);
    std::string GetItemText(int id) const;
    /* The owner the dialog runs with (after the owner rule), while it runs. */
    HWND Owner() const { return run_owner_; }

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    INT_PTR OnMessage(UINT message, WPARAM wparam, LPARAM lparam);
    bool OnCommand(int id, UINT notification);
    void OnHelp();

    UINT template_id_;
    HWND owner_;
    HWND run_owner_;
    HWND hwnd_;
    int exchanging_;
    friend class CfExchange;
};

/* ---- data exchange and validation ---- */

/* One exchange run of a dialog. The cf_ddx_ functions exchange one control with
 * one member; a cf_ddv_ function right after them checks the value just taken
 * (validation runs only when saving). After the first failure the rest of the run
 * is skipped; the failed control gets the focus (an edit's text selected). */
class CfExchange {
public:
    CfExchange(CDialog *dialog, bool save);
    bool Saving() const { return save_; }
    bool Failed() const { return failed_; }
    /* The control of the exchange in progress; NULL after a failure or when the
     * template has no control `id` (the run then fails: a programming error). */
    HWND Control(int id);
    /* Shows `message` (exclamation icon), focuses the last control and fails. */
    void Fail(const char *message);
    HWND Dialog() const { return dialog_->GetSafeHwnd(); }
    /* The control exchanged last (what a cf_ddv_ function checks); NULL after a
     * failure. */
    HWND LastControl() const;

private:
    CDialog *dialog_;
    bool save_;
    bool failed_;
    int last_control_;
};

/* Text: the control's whole text. */
void cf_ddx_text(CfExchange *dx, int id, std::string &value);
/* At most `max_chars` characters: limits the edit when loading, refuses a longer
 * text when saving. */
void cf_ddv_max_chars(CfExchange *dx, const std::string &value, int max_chars);
/* Unsigned decimal number (blanks around it allowed); anything else is refused. */
void cf_ddx_uint(CfExchange *dx, int id, unsigned &value);
/* `low` <= value <= `high`. */
void cf_ddv_uint_range(CfExchange *dx, unsigned value, unsigned low, unsigned high);
/* Floating-point number, shown with 6 significant digits ("%g") or as many more, up
 * to 9, as it takes to read back as the same float; a text that is not a number is
 * refused. */
void cf_ddx_float(CfExchange *dx, int id, float &value);
/* Position of a drop-down list's selection (-1: none). */
void cf_ddx_cbindex(CfExchange *dx, int id, int &position);
/* Radio group starting at `first_id` (the button with WS_GROUP; the group runs to
 * the next WS_GROUP): position of the checked button, -1 when none. */
void cf_ddx_radio(CfExchange *dx, int first_id, int &position);
/* Check box: 0, 1 (2 for an indeterminate three-state box). */
void cf_ddx_check(CfExchange *dx, int id, int &state);

/* The layer's validation messages (shown by the functions above). */
#define CF_MSG_NOT_UNSIGNED "Enter a whole number that is not negative."
#define CF_MSG_NOT_FLOAT    "Enter a number."
#define CF_MSG_UINT_RANGE   "Enter a whole number from %u to %u."
#define CF_MSG_MAX_CHARS    "Enter at most %d characters."

/* ---- drop-down lists ---- */

/* A drop-down list of a dialog (CBS_DROPDOWNLIST). Programmatic selections raise no
 * selection reaction. */
class CfComboBox {
public:
    CfComboBox() : hwnd_(NULL) {}
    /* The control `id` of the running dialog `dialog`. */
    void Attach(HWND dialog, int id);
    HWND GetSafeHwnd() const { return hwnd_; }

    void ResetContent();
    /* Empties the list and adds the `count` texts in order. */
    void Fill(const char *const *texts, size_t count);
    template <size_t N>
    void Fill(const char *const (&texts)[N]) { Fill(texts, N); }
    /* Position of the new entry, -1 on failure. */
    int AddString(const char *text);
    int GetCount() const;
    int GetCurSel() const;
    /* -1 clears the selection; returns the position or -1. */
    int SetCurSel(int position);
    /* Exact, case-insensitive match from the start; -1 when absent. */
    int FindStringExact(const char *text) const;
    /* Selects the exact text; -1 when absent. */
    int SelectStringExact(const char *text);
    std::string GetLBText(int position) const;
    int SetItemData(int position, DWORD_PTR data);
    DWORD_PTR GetItemData(int position) const;

private:
    HWND hwnd_;
};

#endif
