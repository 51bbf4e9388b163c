/* cf_dialog: the dialog base of the layer (modal run, owner rule, centring, the
 * reaction table, OK, Cancel and help), its data exchange and validation, and the
 * drop-down list wrapper. See cf_dialog.h for what each dialog relies on.
 *
 * Called by every dialog of the library. */
#include "cf_dialog.h"

#include <errno.h>
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ---- the dialog base ---- */

CDialog::CDialog(UINT template_id, HWND owner)
    : template_id_(template_id), owner_(owner), run_owner_(NULL), hwnd_(NULL), exchanging_(0)
{
}

CDialog::~CDialog() = default;

// The object travels to DialogProc as the creation parameter. hwnd_ is set there at WM_INITDIALOG
// and cleared here once the modal loop ends, so control access works only between those two
// points.
INT_PTR CDialog::DoModal()
{
    HWND owner = cf_owner_or_active(owner_);
    /* The system disables the window it is given; a child would leave its
     * top-level window usable behind the dialog. */
    run_owner_ = owner ? GetAncestor(owner, GA_ROOT) : NULL;
    INT_PTR result = DialogBoxParamA(cf_resource_handle(), MAKEINTRESOURCEA(template_id_), run_owner_,
                                     DialogProc, (LPARAM)this);
    // Read before anything else can change it, and put back below, so that a result of -1 reaches
    // the caller with its reason.
    DWORD error = GetLastError();
    hwnd_ = NULL;
    run_owner_ = NULL;
    SetLastError(error);
    return result;
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    CDialog *self;
    if (message == WM_INITDIALOG) {
        self = (CDialog *)lparam;
        // The window keeps the object pointer, because later messages carry no reference to it.
        // hwnd_ must be set before OnMessage runs, since initialisation already looks up controls.
        SetWindowLongPtrA(hwnd, DWLP_USER, (LONG_PTR)self);
        self->hwnd_ = hwnd;
    } else {
        self = (CDialog *)GetWindowLongPtrA(hwnd, DWLP_USER);
    }
    /* Messages before WM_INITDIALOG (WM_SETFONT, ...) go to the system. */
    if (!self)
        return FALSE;
    return self->OnMessage(message, wparam, lparam);
}

INT_PTR CDialog::OnMessage(UINT message, WPARAM wparam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog();
    case WM_COMMAND:
        /* What an exchange causes in the controls is no user's action. */
        if (exchanging_)
            return TRUE;
        return OnCommand(LOWORD(wparam), HIWORD(wparam)) ? TRUE : FALSE;
    case WM_HELP:
        OnHelp();
        return TRUE;
    case WM_SETCURSOR:
        /* A mouse move would put the arrow back while an operation still runs. */
        if (!cf_wait_cursor_shown())
            return FALSE;
        SetCursor(LoadCursor(NULL, IDC_WAIT));
        // The TRUE a dialog procedure returns only says the message was handled. The message's own
        // result is read from DWLP_MSGRESULT, and TRUE there keeps the control under the mouse
        // from setting its own cursor.
        SetWindowLongPtrA(hwnd_, DWLP_MSGRESULT, TRUE);
        return TRUE;
    default:
        return FALSE;
    }
}

// The table is searched before the built-in buttons and the first match ends the search, so an
// {IDOK, BN_CLICKED} entry replaces OnOK entirely, including its exchange and its closing.
bool CDialog::OnCommand(int id, UINT notification)
{
    CfReactionTable table = Reactions();
    for (size_t i = 0; i < table.count; i++) {
        const CfReaction &r = table.entries[i];
        if (r.control == id && r.notification == notification) {
            (this->*r.handler)();
            return true;
        }
    }
    // Enter and Escape reach a dialog as IDOK and IDCANCEL with a high word of 0, which equals
    // BN_CLICKED, so they take the same path as the buttons.
    if (notification != BN_CLICKED)
        return false;
    switch (id) {
    case IDOK:
        OnOK();
        return true;
    case IDCANCEL:
        OnCancel();
        return true;
    case CF_ID_HELP:
        OnHelp();
        return true;
    default:
        return false;
    }
}

void CDialog::OnHelp()
{
    const char *topic = HelpTopic();
    if (topic)
        cf_show_help(hwnd_, topic);
}

BOOL CDialog::OnInitDialog()
{
    // Selections and values are sent to the controls here, so a derived dialog must fill its
    // drop-down lists before calling the base. A position set in an empty list selects nothing.
    UpdateData(false);
    return TRUE;
}

void CDialog::DoDataExchange(CfExchange *)
{
}

void CDialog::OnOK()
{
    if (UpdateData(true))
        EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    // No exchange runs, so the members keep whatever the last UpdateData(true) stored, even from a
    // run that failed part way.
    EndDialog(IDCANCEL);
}

const char *CDialog::HelpTopic() const
{
    return NULL;
}

CfReactionTable CDialog::Reactions() const
{
    return CfReactionTable{NULL, 0};
}

bool CDialog::UpdateData(bool save)
{
    // A counter and not a flag, so that SetItemTextQuiet called during an exchange does not end
    // the suppression early. Controls send their notifications before the setting call returns, so
    // they arrive while the count is raised. The count also covers the message box and focus
    // change of a failed validation.
    exchanging_++;
    CfExchange dx(this, save);
    DoDataExchange(&dx);
    exchanging_--;
    return !dx.Failed();
}

void CDialog::EndDialog(INT_PTR result)
{
    // The system call only marks the dialog for closing. The window still exists until the current
    // handler returns, so code after this call still runs.
    if (hwnd_)
        ::EndDialog(hwnd_, result);
}

void CDialog::CenterWindow()
{
    RECT self;
    if (!hwnd_ || !GetWindowRect(hwnd_, &self))
        return;
    HWND owner = GetWindow(hwnd_, GW_OWNER);
    HMONITOR monitor = MonitorFromWindow(owner ? owner : hwnd_, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info;
    // GetMonitorInfoA fails unless the size is filled in first.
    info.cbSize = sizeof info;
    if (!GetMonitorInfoA(monitor, &info))
        return;
    RECT area = info.rcWork;
    RECT around = area;
    // A hidden or minimised owner gives no useful place to centre on, so the work area stays the
    // reference.
    if (owner && IsWindowVisible(owner) && !IsIconic(owner))
        GetWindowRect(owner, &around);
    int width = self.right - self.left, height = self.bottom - self.top;
    // With an owner from 100 to 900 and a dialog 300 wide, left is (100 + 900 - 300) / 2 = 350.
    int left = (around.left + around.right - width) / 2;
    int top = (around.top + around.bottom - height) / 2;
    /* Kept on the owner's monitor: a dialog half off the screen cannot be used. */
    if (left + width > area.right)
        left = area.right - width;
    // The left and top edges are checked last so that they win for a dialog larger than the work
    // area. With an area from 0 to 1024 and a width of 1200, left first becomes -176 and then 0,
    // which keeps the caption's start visible.
    if (left < area.left)
        left = area.left;
    if (top + height > area.bottom)
        top = area.bottom - height;
    if (top < area.top)
        top = area.top;
    SetWindowPos(hwnd_, NULL, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND CDialog::GetDlgItem(int id) const
{
    // NULL outside the modal run, which turns ShowItem, EnableItem and SetItemTextQuiet into
    // no-ops and makes GetItemText return an empty string.
    return hwnd_ ? ::GetDlgItem(hwnd_, id) : NULL;
}

void CDialog::ShowItem(int id, bool shown) const
{
    HWND item = GetDlgItem(id);
    if (item)
        ShowWindow(item, shown ? SW_SHOW : SW_HIDE);
}

void CDialog::EnableItem(int id, bool enabled) const
{
    HWND item = GetDlgItem(id);
    if (item)
        EnableWindow(item, enabled ? TRUE : FALSE);
}

void CDialog::SetItemTextQuiet(int id, const char *text)
{
    exchanging_++;
    HWND item = GetDlgItem(id);
    if (item)
        SetWindowTextA(item, text);
    exchanging_--;
}

static std::string window_text(HWND window)
{
    if (!window)
        return std::string();
    int n = GetWindowTextLengthA(window);
    if (n <= 0)
        return std::string();
    // One byte more for the terminator. The length query may report more than is copied, so the
    // string is cut to the count actually received.
    std::string text((size_t)n + 1, '\0');
    int got = GetWindowTextA(window, &text[0], n + 1);
    text.resize(got > 0 ? (size_t)got : 0);
    return text;
}

std::string CDialog::GetItemText(int id) const
{
    return window_text(GetDlgItem(id));
}

/* ---- data exchange and validation ---- */

CfExchange::CfExchange(CDialog *dialog, bool save)
    : dialog_(dialog), save_(save), failed_(false), last_control_(0)
{
}

HWND CfExchange::Control(int id)
{
    // This is how a run stops after a failure: the remaining cf_ddx_ calls in DoDataExchange still
    // execute, but get NULL and leave control and member alone.
    if (failed_)
        return NULL;
    // Remembered for the cf_ddv_ check that follows and for Fail, so a check must come directly
    // after the exchange of its own control.
    last_control_ = id;
    HWND control = dialog_->GetDlgItem(id);
    if (!control) {
        /* A member bound to a control the template lacks: the dialog is wrong, and
         * going on would store a value nobody could see. */
        char note[80];
        snprintf(note, sizeof note, "cryva_cf: dialog %u has no control %d\n", dialog_->TemplateId(), id);
        OutputDebugStringA(note);
        failed_ = true;
    }
    return control;
}

HWND CfExchange::LastControl() const
{
    return failed_ ? NULL : dialog_->GetDlgItem(last_control_);
}

void CfExchange::Fail(const char *message)
{
    if (failed_)
        return;
    HWND control = dialog_->GetDlgItem(last_control_);
    // The box comes before the focus change, because closing it reactivates the dialog, which
    // restores the earlier focus.
    cf_message_box(Dialog(), message, MB_ICONEXCLAMATION);
    if (control) {
        /* WM_NEXTDLGCTL moves the focus the dialog's way: an edit's text is
         * selected for retyping. */
        SendMessageA(Dialog(), WM_NEXTDLGCTL, (WPARAM)control, TRUE);
    }
    failed_ = true;
}

static std::string trimmed(const std::string &text)
{
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return std::string();
    // For two blanks, "12" and a tab, begin is 2 and end is 3, so two characters are kept.
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

void cf_ddx_text(CfExchange *dx, int id, std::string &value)
{
    HWND control = dx->Control(id);
    if (!control)
        return;
    if (dx->Saving())
        value = window_text(control);
    else
        SetWindowTextA(control, value.c_str());
}

void cf_ddv_max_chars(CfExchange *dx, const std::string &value, int max_chars)
{
    HWND control = dx->LastControl();
    if (!control)
        return;
    if (!dx->Saving()) {
        // The limit applies to typing only, not to text set by the program, so the length is
        // checked again when saving.
        SendMessageA(control, EM_LIMITTEXT, (WPARAM)max_chars, 0);
        return;
    }
    if (value.size() > (size_t)max_chars) {
        char message[80];
        snprintf(message, sizeof message, CF_MSG_MAX_CHARS, max_chars);
        dx->Fail(message);
    }
}

/* Digits only: a sign, a fraction or trailing text is no unsigned number. */
static bool parse_unsigned(const std::string &text, unsigned *value)
{
    std::string t = trimmed(text);
    // UINT_MAX, 4294967295, has ten digits. Longer texts are refused even with leading zeros, and
    // ten digits fit the 64-bit result, so 4294967296 is parsed correctly and refused by the next
    // test.
    if (t.empty() || t.size() > 10 || t.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long long v = strtoull(t.c_str(), NULL, 10);
    if (v > UINT_MAX)
        return false;
    *value = (unsigned)v;
    return true;
}

void cf_ddv_uint_range(CfExchange *dx, unsigned value, unsigned low, unsigned high)
{
    // Nothing is checked while loading, so a member outside the range is still shown and is
    // refused only when the user saves it.
    if (!dx->Saving() || !dx->LastControl())
        return;
    if (value < low || value > high) {
        char message[80];
        snprintf(message, sizeof message, CF_MSG_UINT_RANGE, low, high);
        dx->Fail(message);
    }
}

/* A finite number within the float range and nothing after it. */
static bool parse_float(const std::string &text, float *value)
{
    std::string t = trimmed(text);
    if (t.empty())
        return false;
    char *end = NULL;
    errno = 0;
    double v = strtod(t.c_str(), &end);
    /* Up to half a step above the largest float the number still rounds to it: the
     * largest float shown with its 9 digits reads a little above it. */
    const double float_edge = (double)FLT_MAX + ldexp(1.0, FLT_MAX_EXP - FLT_MANT_DIG - 1);
    if (*end != '\0' || errno == ERANGE || !isfinite(v) || fabs(v) >= float_edge)
        return false;
    /* strtod reads hexadecimal and "infinity" spellings that nobody types here. */
    if (t.find_first_of("xXnNiI") != std::string::npos)
        return false;
    *value = fabs(v) > FLT_MAX ? (v > 0 ? FLT_MAX : -FLT_MAX) : (float)v;
    return true;
}

/* A number field: taken with `parse` (a text it refuses fails with `refusal`),
 * shown with `format`. */
template <class T>
static void exchange_number(CfExchange *dx, int id, T &value, bool (*parse)(const std::string &, T *),
                            std::string (*format)(T), const char *refusal)
{
    HWND control = dx->Control(id);
    if (!control)
        return;
    if (!dx->Saving()) {
        SetWindowTextA(control, format(value).c_str());
        return;
    }
    // Parsed into a local first, so a refused text leaves the member as it was.
    T v;
    if (!parse(window_text(control), &v)) {
        dx->Fail(refusal);
        return;
    }
    value = v;
}

static std::string format_unsigned(unsigned value)
{
    char text[16];
    snprintf(text, sizeof text, "%u", value);
    return text;
}

/* The fewest digits from 6 ("%g"'s look) up that read back as the same float: 6
 * alone would turn 1234.567 into 1234.57, and an untouched OK would then store a
 * value the user never entered. 9 digits always read back. */
static std::string format_float(float value)
{
    char text[48];
    for (int digits = FLT_DIG; digits < FLT_DECIMAL_DIG; digits++) {
        snprintf(text, sizeof text, "%.*g", digits, (double)value);
        if ((float)strtod(text, NULL) == value)
            return text;
    }
    snprintf(text, sizeof text, "%.*g", FLT_DECIMAL_DIG, (double)value);
    return text;
}

void cf_ddx_uint(CfExchange *dx, int id, unsigned &value)
{
    exchange_number(dx, id, value, parse_unsigned, format_unsigned, CF_MSG_NOT_UNSIGNED);
}

void cf_ddx_float(CfExchange *dx, int id, float &value)
{
    exchange_number(dx, id, value, parse_float, format_float, CF_MSG_NOT_FLOAT);
}

void cf_ddx_cbindex(CfExchange *dx, int id, int &position)
{
    HWND control = dx->Control(id);
    if (!control)
        return;
    if (dx->Saving())
        position = (int)SendMessageA(control, CB_GETCURSEL, 0, 0);
    else
        SendMessageA(control, CB_SETCURSEL, (WPARAM)position, 0);
}

static bool is_radio(HWND control)
{
    // The button type is a number in the low style bits, not a set of flags, so it is masked out
    // and compared whole.
    LONG type = GetWindowLongA(control, GWL_STYLE) & BS_TYPEMASK;
    return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

void cf_ddx_radio(CfExchange *dx, int first_id, int &position)
{
    HWND control = dx->Control(first_id);
    if (!control)
        return;
    // Set before the walk, so a group with no checked button gives -1 and not the member's old
    // value.
    if (dx->Saving())
        position = -1;
    int index = 0;
    for (HWND button = control; button; index++) {
        if (is_radio(button)) {
            if (dx->Saving()) {
                if (SendMessageA(button, BM_GETCHECK, 0, 0) == BST_CHECKED)
                    position = index;
            } else {
                SendMessageA(button, BM_SETCHECK, index == position ? BST_CHECKED : BST_UNCHECKED, 0);
            }
        }
        button = GetWindow(button, GW_HWNDNEXT);
        // Tested only after moving on, because the first button carries WS_GROUP itself and would
        // end the walk at once.
        if (button && (GetWindowLongA(button, GWL_STYLE) & WS_GROUP))
            break;
    }
}

void cf_ddx_check(CfExchange *dx, int id, int &state)
{
    HWND control = dx->Control(id);
    if (!control)
        return;
    if (dx->Saving())
        state = (int)SendMessageA(control, BM_GETCHECK, 0, 0);
    else
        SendMessageA(control, BM_SETCHECK, (WPARAM)state, 0);
}

/* ---- drop-down lists ---- */

void CfComboBox::Attach(HWND dialog, int id)
{
    // The handle is borrowed from the dialog, so this must run once the dialog's window exists,
    // and before any other method that sends to the list.
    hwnd_ = GetDlgItem(dialog, id);
}

void CfComboBox::ResetContent()
{
    SendMessageA(hwnd_, CB_RESETCONTENT, 0, 0);
}

void CfComboBox::Fill(const char *const *texts, size_t count)
{
    ResetContent();
    for (size_t i = 0; i < count; i++)
        AddString(texts[i]);
}

int CfComboBox::AddString(const char *text)
{
    LRESULT at = SendMessageA(hwnd_, CB_ADDSTRING, 0, (LPARAM)text);
    // Both CB_ERR (-1) and CB_ERRSPACE (-2) become -1.
    return at < 0 ? -1 : (int)at;
}

int CfComboBox::GetCount() const
{
    LRESULT n = SendMessageA(hwnd_, CB_GETCOUNT, 0, 0);
    return n < 0 ? 0 : (int)n;
}

int CfComboBox::GetCurSel() const
{
    return (int)SendMessageA(hwnd_, CB_GETCURSEL, 0, 0);
}

int CfComboBox::SetCurSel(int position)
{
    // Clearing with -1 also returns -1, which is no failure in that case.
    return (int)SendMessageA(hwnd_, CB_SETCURSEL, (WPARAM)position, 0);
}

int CfComboBox::FindStringExact(const char *text) const
{
    // A start of -1 searches the whole list from its first entry.
    return (int)SendMessageA(hwnd_, CB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)text);
}

int CfComboBox::SelectStringExact(const char *text)
{
    int at = FindStringExact(text);
    // Returning here keeps the current selection. Passing -1 on to SetCurSel would clear it.
    if (at < 0)
        return -1;
    return SetCurSel(at);
}

std::string CfComboBox::GetLBText(int position) const
{
    LRESULT n = SendMessageA(hwnd_, CB_GETLBTEXTLEN, (WPARAM)position, 0);
    if (n <= 0)
        return std::string();
    // CB_GETLBTEXT takes no buffer size, so the buffer must be sized from the length query: 5
    // characters need 6 bytes. An invalid position has already given an empty string above.
    std::string text((size_t)n + 1, '\0');
    LRESULT got = SendMessageA(hwnd_, CB_GETLBTEXT, (WPARAM)position, (LPARAM)&text[0]);
    text.resize(got > 0 ? (size_t)got : 0);
    return text;
}

int CfComboBox::SetItemData(int position, DWORD_PTR data)
{
    return (int)SendMessageA(hwnd_, CB_SETITEMDATA, (WPARAM)position, (LPARAM)data);
}

DWORD_PTR CfComboBox::GetItemData(int position) const
{
    // A failure returns CB_ERR, which here looks the same as stored data with all bits set.
    return (DWORD_PTR)SendMessageA(hwnd_, CB_GETITEMDATA, (WPARAM)position, 0);
}
