/* cf_host: the configuration tool's stand-in for the dialog library's tests (see
 * cf_host.h). */
#include "cf_host.h"

#include "case_deadline.h"
#include "test_support.h"

#include <gtest/gtest.h>

/* WIN32_LEAN_AND_MEAN leaves out what GDI+ builds on. */
#include <objidl.h>
#include <gdiplus.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdio.h>
#include <string.h>
#include <thread>

/* ---- byte access ---- */

template <class T>
static T get_at(const void *base, size_t offset)
{
    T value;
    // Copying the bytes works at whatever alignment the offset gives; reading through a cast
    // pointer would need an aligned address and would break the aliasing rules.
    memcpy(&value, (const uint8_t *)base + offset, sizeof value);
    return value;
}

// The deduced T alone decides how many bytes are overwritten, so callers go through the typed
// wrappers below rather than passing a bare literal, which would write the width of an int.
template <class T>
static void put_at(void *base, size_t offset, T value)
{
    memcpy((uint8_t *)base + offset, &value, sizeof value);
}

// None of these accessors checks a bound: the caller keeps offset plus value size inside the
// record.
uint8_t cf_get_u8(const void *base, size_t offset) { return get_at<uint8_t>(base, offset); }
uint16_t cf_get_u16(const void *base, size_t offset) { return get_at<uint16_t>(base, offset); }
int16_t cf_get_i16(const void *base, size_t offset) { return get_at<int16_t>(base, offset); }
uint32_t cf_get_u32(const void *base, size_t offset) { return get_at<uint32_t>(base, offset); }
float cf_get_float(const void *base, size_t offset) { return get_at<float>(base, offset); }
void cf_put_u8(void *base, size_t offset, uint8_t value) { put_at(base, offset, value); }
void cf_put_u16(void *base, size_t offset, uint16_t value) { put_at(base, offset, value); }
void cf_put_i16(void *base, size_t offset, int16_t value) { put_at(base, offset, value); }
void cf_put_u32(void *base, size_t offset, uint32_t value) { put_at(base, offset, value); }
void cf_put_float(void *base, size_t offset, float value) { put_at(base, offset, value); }
// Writes as many bytes as a pointer has. The channel array slots lie 4 bytes apart, so this fits
// them only in a 32-bit build.
void cf_put_ptr(void *base, size_t offset, const void *pointer) { put_at(base, offset, pointer); }

std::string cf_get_text(const void *base, size_t offset, size_t max)
{
    const char *text = (const char *)base + offset;
    size_t n = 0;
    // The limit is tested before the byte is read, so a field filled to its last character without
    // a NUL is not overrun: with max 8, "ABCDEFGH" gives all 8 characters.
    while (n < max && text[n])
        n++;
    return std::string(text, n);
}

void cf_put_text(void *base, size_t offset, const std::string &text, size_t size)
{
    // The comparison is strict to leave room for the NUL: a size of 8 takes at most 7 characters.
    // On failure the macro returns from this helper only, with nothing copied, and the caller goes
    // on.
    ASSERT_LT(text.size(), size) << "text does not fit: " << text;
    memcpy((uint8_t *)base + offset, text.c_str(), text.size() + 1);
}

/* ---- host records ---- */

CfHostRecords::CfHostRecords()
    : device_(cfhost::kDeviceSize, 0), context_(cfhost::kContextSize, 0), application_(cfhost::kAppSize, 0)
{
}

// `kind` indexes channels_ unchecked and must lie in 0 to 6. A second call for the same kind
// replaces the array, so pointers into the earlier one must not be used afterwards.
uint8_t *CfHostRecords::add_channels(int kind, size_t count)
{
    std::vector<uint8_t> &array = channels_[kind];
    array.assign(count * cfhost::kChannelSize, 0);
    for (size_t i = 0; i < count; i++)
        array[i * cfhost::kChannelSize + cfhost::kChannelType] = (uint8_t)kind;
    // Kind 2, for example, has its slot at 924 + 2 * 4 = 932. The seven slots end at 952, below
    // the marker text at 992.
    cf_put_ptr(device(), cfhost::kChannelArrays + (size_t)kind * 4, array.data());
    return array.data();
}

// Works only after add_channels for this kind, with index below the count given there; neither is
// checked. Index 2 starts at byte 432.
uint8_t *CfHostRecords::channel(int kind, size_t index)
{
    return channels_[kind].data() + index * cfhost::kChannelSize;
}

void CfHostRecords::set_marker(const std::string &text)
{
    // The marker has the rest of the record to itself: 2048 - 992 = 1056 bytes, so 1055 characters
    // and the NUL.
    cf_put_text(device(), cfhost::kMarkerText, text, cfhost::kDeviceSize - cfhost::kMarkerText);
}

// One buffer serves every call, so a later call changes the context that an earlier one returned.
uint8_t *CfHostRecords::context(int kind, bool with_device)
{
    cf_put_ptr(context_.data(), cfhost::kContextDevice, with_device ? device() : nullptr);
    cf_put_u32(context_.data(), cfhost::kContextKind, (uint32_t)kind);
    return context_.data();
}

// Refills the same buffer on each call. The name may use the 3050 - 1489 = 1561 bytes up to the
// port field, so the longest one accepted has 1560 characters and cannot run into the port.
uint8_t *CfHostRecords::application(uint16_t default_com_port, const std::string &target_computer)
{
    cf_put_u16(application_.data(), cfhost::kAppComPort, default_com_port);
    cf_put_text(application_.data(), cfhost::kAppTargetName, target_computer,
                cfhost::kAppComPort - cfhost::kAppTargetName);
    return application_.data();
}

// The caller owns the returned bytes; they are not entered in a device's channel arrays. A tag
// longer than 8 characters is cut: "ABCDEFGHIJ" leaves "ABCDEFGH" in the record.
std::vector<uint8_t> cf_channel_record(int kind, const std::string &tag)
{
    std::vector<uint8_t> record(cfhost::kChannelSize, 0);
    /* The tag's first piece: the record's first 8 bytes. */
    memcpy(record.data(), tag.data(), tag.size() < 8 ? tag.size() : 8);
    record[cfhost::kChannelType] = (uint8_t)kind;
    return record;
}

/* ---- the library ---- */

std::string cf_library_path()
{
    return test_bin_path("cryva_cf.dll");
}

// F is deduced from the CfLibrary member, so the cast takes its signature from there. The compiler
// cannot compare it with the export: a changed export needs the member's declaration changed by
// hand.
template <class F>
static bool find_export(HMODULE module, const char *name, F *entry)
{
    FARPROC p = GetProcAddress(module, name);
    // A non-fatal check, so that the search goes on to the remaining names; the entry is left
    // null.
    EXPECT_NE(p, nullptr) << "export " << name << " missing (error " << GetLastError() << ")";
    *entry = (F)(void *)p;
    return p != nullptr;
}

bool cf_load_library(CfLibrary *library, const std::string &path)
{
    // Windows hands out the same module again when the library is already loaded in the process,
    // so another call does not reset the library's globals.
    library->module = LoadLibraryA(path.c_str());
    EXPECT_NE(library->module, nullptr) << path << ": error " << GetLastError();
    if (!library->module)
        return false;
    HMODULE m = library->module;
    bool all = true;
    // The &= form evaluates each lookup even after one has failed, so a single run reports all
    // missing exports; && would stop at the first.
    all &= find_export(m, "DLL_ConfigAdvanDevSpecific", &library->ConfigAdvanDevSpecific);
    all &= find_export(m, "DLL_ConfigChanDevSpecific", &library->ConfigChanDevSpecific);
    all &= find_export(m, "DLL_Debug_Available", &library->Debug_Available);
    all &= find_export(m, "DLL_ExportEx", &library->ExportEx);
    all &= find_export(m, "DLL_ImportEx", &library->ImportEx);
    all &= find_export(m, "DLL_PasteChannel", &library->PasteChannel);
    all &= find_export(m, "DLL_SetHostApplication", &library->SetHostApplication);
    all &= find_export(m, "DLL_CurrentResourceHandle", &library->CurrentResourceHandle);
    return all;
}

/* ---- the host's window ---- */

static LRESULT CALLBACK host_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    return DefWindowProcA(hwnd, message, wparam, lparam);
}

// The window belongs to the constructing thread. That must be the thread that later calls cf_run,
// because the driver searches that thread's windows, and also the one that runs the destructor.
CfHostWindow::CfHostWindow() : hwnd_(NULL)
{
    static const char kClass[] = "CryvantisConfigToolStandIn";
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = host_window_proc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = kClass;
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    RegisterClassA(&wc); /* a second registration in the process fails harmlessly */
    hwnd_ = CreateWindowExA(0, kClass, "Configuration tool", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80, 900,
                            700, NULL, NULL, wc.hInstance, NULL);
    // A constructor cannot use the ASSERT macros, which return a value-less return statement; on
    // failure the case is marked failed and hwnd_ stays NULL.
    EXPECT_NE(hwnd_, nullptr) << "host window: error " << GetLastError();
    if (hwnd_) {
        SetForegroundWindow(hwnd_);
        SetActiveWindow(hwnd_);
    }
}

CfHostWindow::~CfHostWindow()
{
    // DestroyWindow works only on the thread that created the window.
    if (hwnd_)
        DestroyWindow(hwnd_);
}

/* ---- the driver ---- */

namespace {

// Carries a search through the LPARAM of the enumeration. A null title or class name means that
// this criterion is not applied.
struct FindArgs {
    const char *title;
    const char *class_name;
    HWND found;
};

/* A window's title as the system keeps it. GetWindowText would send the window a
 * message, and its thread may be blocked (the test's thread, joining the driver once
 * the export has returned): the driver's looks must never wait on it. */
std::string title_of(HWND window)
{
    WCHAR wide[256] = L"";
    int n = InternalGetWindowText(window, wide, 256);
    std::string text;
    for (int i = 0; i < n; i++)
        text += wide[i] < 0x80 ? (char)wide[i] : '?';
    return text;
}

BOOL CALLBACK find_thread_window(HWND hwnd, LPARAM lparam)
{
    FindArgs *args = (FindArgs *)lparam;
    if (!IsWindowVisible(hwnd))
        return TRUE;
    if (args->title && title_of(hwnd) != args->title)
        return TRUE;
    if (args->class_name) {
        char cls[64] = "";
        GetClassNameA(hwnd, cls, sizeof cls);
        if (strcmp(cls, args->class_name) != 0)
            return TRUE;
    }
    args->found = hwnd;
    return FALSE;
}

HWND find_of_thread(DWORD thread, const char *title, const char *class_name)
{
    FindArgs args{title, class_name, NULL};
    // The enumeration covers the thread's non-child windows, so a control inside a dialog is not
    // found this way. `found` stays NULL without a match.
    EnumThreadWindows(thread, find_thread_window, (LPARAM)&args);
    return args.found;
}

/* Every case of a program that drives dialogs ends within its deadline. */
[[maybe_unused]] const bool deadline_installed = (case_deadline_install(), true);

/* The library's message boxes carry this caption. */
const char kBoxCaption[] = "Cryvantis";

HWND box_of_thread(DWORD thread)
{
    return find_of_thread(thread, kBoxCaption, "#32770");
}

BOOL CALLBACK read_box_child(HWND child, LPARAM lparam);

std::string box_text(HWND box)
{
    CfMessage message;
    EnumChildWindows(box, read_box_child, (LPARAM)&message);
    return message.text;
}

/* What the driver knows of the export it works, so that a wait whose window or box
 * can no longer come fails at once instead of at its time-out: whether the export
 * has returned, the actions still being handled, and the posted keys not yet taken
 * from the queue (a marker message follows them; a hook on the dialog's thread
 * counts the markers taken). */
std::atomic<bool> export_returned(true);
std::atomic<int> actions_in_flight(0);
std::atomic<unsigned> markers_posted(0), markers_taken(0);
const UINT kMarker = RegisterWindowMessageA("CryvantisCfHostKeysTaken");

LRESULT CALLBACK count_markers(int code, WPARAM removed, LPARAM lparam)
{
    const MSG *msg = (const MSG *)lparam;
    if (code == HC_ACTION && removed == PM_REMOVE && msg->message == kMarker)
        markers_taken.store((unsigned)msg->lParam);
    return CallNextHookEx(NULL, code, removed, lparam);
}

struct WaitingArgs {
    HWND found;
};

BOOL CALLBACK find_waiting_dialog(HWND hwnd, LPARAM lparam)
{
    char cls[64] = "";
    GetClassNameA(hwnd, cls, sizeof cls);
    if (strcmp(cls, "#32770") != 0 || !IsWindowVisible(hwnd) || !IsWindowEnabled(hwnd) ||
        title_of(hwnd) == kBoxCaption)
        return TRUE;
    ((WaitingArgs *)lparam)->found = hwnd;
    return FALSE;
}

/* A dialog of the thread that is shown, enabled and has nothing of the driver's to
 * handle: it waits for the user, and shows no message box until it is given one. */
HWND idle_dialog(DWORD thread)
{
    if (actions_in_flight.load() != 0 || markers_taken.load() != markers_posted.load())
        return NULL;
    WaitingArgs args{NULL};
    EnumThreadWindows(thread, find_waiting_dialog, (LPARAM)&args);
    return args.found;
}

/* Actions run on helper threads that send the message and wait for it: a reaction
 * that opens a modal window holds its sender until that window closes, and the
 * driver must go on to answer it. They are joined when the export has returned. */
std::mutex helpers_lock;
std::vector<std::thread> helpers;

void join_helpers()
{
    // The list is emptied under the lock but joined outside it, so the lock is not held during a
    // wait that can last as long as a modal window.
    std::vector<std::thread> done;
    {
        std::lock_guard<std::mutex> hold(helpers_lock);
        done.swap(helpers);
    }
    for (std::thread &t : done)
        t.join();
}

/* Sends (window, message) from a helper and waits until it is handled, the dialog
 * is disabled by a modal window it opened, or the dialog is gone. */
void send_and_settle(HWND dialog, std::function<void()> send)
{
    auto finished = std::make_shared<std::atomic<bool>>(false);
    actions_in_flight++;
    {
        std::lock_guard<std::mutex> hold(helpers_lock);
        helpers.emplace_back([send, finished] {
            send();
            finished->store(true);
            actions_in_flight--;
        });
    }
    for (int i = 0; i < 3000 && !finished->load(); i++) {
        if (!IsWindow(dialog) || !IsWindowEnabled(dialog))
            return;
        Sleep(10);
    }
    EXPECT_TRUE(finished->load() || !IsWindow(dialog) || !IsWindowEnabled(dialog))
        << "the dialog did not handle the action within 30 s";
}

// A missing control is a mistake in the test and fails the case. A hidden or disabled one only
// gives false, so a test can check that the user is kept from it.
bool usable(HWND control, const char *what)
{
    if (!control) {
        ADD_FAILURE() << what << ": no such control";
        return false;
    }
    /* A user reaches only what is shown and enabled. */
    return IsWindowVisible(control) && IsWindowEnabled(control);
}

// GetFocus would see only the calling thread's own focus; this call reads that of another thread.
// cbSize must be filled in first or the call fails.
HWND focus_of_thread(DWORD thread)
{
    GUITHREADINFO info;
    memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : NULL;
}

/* A control's text, asked of its thread; bounded, as that thread may be blocked. */
std::string text_of(HWND window)
{
    char text[4096] = "";
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, (LPARAM)text, SMTO_NORMAL, 5000, &ignored);
    return text;
}

}  // namespace

HWND CfDriver::find_window(const char *title, DWORD timeout_ms)
{
    case_waiting_for(std::string("the window \"") + title + "\"");
    for (DWORD waited = 0;; waited += 10) {
        HWND found = find_of_thread(ui_thread_, title, NULL);
        if (found)
            return found;
        /* A message box in its place, or an export that has returned, means the
         * window is not coming. */
        HWND box = strcmp(title, kBoxCaption) != 0 ? box_of_thread(ui_thread_) : NULL;
        if (box) {
            ADD_FAILURE() << "a message box \"" << box_text(box) << "\" instead of the window \"" << title << "\"";
            return NULL;
        }
        if (export_returned.load() && !find_of_thread(ui_thread_, title, NULL)) {
            ADD_FAILURE() << "the export returned without the window \"" << title << "\"";
            return NULL;
        }
        if (waited >= timeout_ms)
            break;
        Sleep(10);
    }
    ADD_FAILURE() << "no window \"" << title << "\" within " << timeout_ms << " ms";
    return NULL;
}

bool CfDriver::wait_gone(HWND window, DWORD timeout_ms)
{
    const std::string title = title_of(window);
    case_waiting_for("the window \"" + title + "\" to close");
    for (DWORD waited = 0; waited < timeout_ms; waited += 10) {
        if (!IsWindow(window) || !IsWindowVisible(window))
            return true;
        /* A window under a message box cannot close until the box is answered. */
        HWND box = box_of_thread(ui_thread_);
        if (box && box != window && IsWindow(window) && IsWindowVisible(window)) {
            ADD_FAILURE() << "a message box \"" << box_text(box) << "\" keeps \"" << title << "\" open";
            return false;
        }
        Sleep(10);
    }
    return false;
}

bool CfDriver::set_text(HWND dialog, int id, const std::string &text)
{
    HWND control = GetDlgItem(dialog, id);
    if (!usable(control, "set_text"))
        return false;
    // The text is captured by copy because the helper may still be sending it after this function
    // has returned.
    send_and_settle(dialog, [control, text] { SendMessageA(control, WM_SETTEXT, 0, (LPARAM)text.c_str()); });
    return true;
}

bool CfDriver::select(HWND dialog, int id, int position)
{
    HWND control = GetDlgItem(dialog, id);
    if (!usable(control, "select"))
        return false;
    LRESULT count = SendMessageA(control, CB_GETCOUNT, 0, 0);
    // With three entries, positions 0 to 2 pass. The check also keeps -1 away from CB_SETCURSEL,
    // which would clear the selection.
    if (position < 0 || position >= count)
        return false;
    // CB_SETCURSEL does not notify the parent, so it can be sent directly, and the dialog learns
    // of the choice only from the message below.
    SendMessageA(control, CB_SETCURSEL, (WPARAM)position, 0);
    /* The list tells its dialog, as after a choice with the mouse. */
    send_and_settle(dialog, [dialog, control, id] {
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), (LPARAM)control);
    });
    return true;
}

bool CfDriver::select_text(HWND dialog, int id, const std::string &text)
{
    HWND control = GetDlgItem(dialog, id);
    if (!control)
        return false;
    // Starting at -1 searches the whole list. The match covers the full entry but ignores case; no
    // match gives CB_ERR, which is negative.
    LRESULT at = SendMessageA(control, CB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)text.c_str());
    if (at < 0)
        return false;
    return select(dialog, id, (int)at);
}

bool CfDriver::click(HWND dialog, int id)
{
    HWND control = GetDlgItem(dialog, id);
    if (!usable(control, "click"))
        return false;
    // BM_CLICK makes the button notify its parent as a mouse click does. It goes through a helper
    // because the reaction may be a message box that this driver has to answer next. A true result
    // therefore does not mean that the dialog accepted the click.
    send_and_settle(dialog, [control] { SendMessageA(control, BM_CLICK, 0, 0); });
    return true;
}

/* The system's message for a typed F1; the toolchain's headers leave it out. */
static const UINT kWmKeyF1 = 0x004D;

bool CfDriver::press_key(HWND dialog, int id, WORD key)
{
    HWND control = GetDlgItem(dialog, id);
    if (!usable(control, "press_key"))
        return false;
    SendMessageA(dialog, WM_NEXTDLGCTL, (WPARAM)control, TRUE);
    for (int i = 0; i < 500 && focus_of_thread(ui_thread_) != control; i++)
        Sleep(10);
    /* Posted like typed keys, so the dialog's message loop sees them (Enter is
     * the default button there). Typed input itself would go to whatever window is
     * in front on the desktop that all test programs share. The system turns a
     * typed F1 into WM_KEYF1 for the focused window, which raises the help
     * request; a posted F1 gets the same here. */
    UINT scan = MapVirtualKeyA(key, MAPVK_VK_TO_VSC);
    PostMessageA(control, WM_KEYDOWN, key, 1 | (scan << 16));
    if (key == VK_F1)
        PostMessageA(control, kWmKeyF1, 0, 0);
    PostMessageA(control, WM_KEYUP, key, 1 | (scan << 16) | (3u << 30));
    /* Taken from the queue, the marker says the keys before it have been handled
     * (or have opened a modal window, whose loop took it). */
    PostMessageA(control, kMarker, 0, (LPARAM)++markers_posted);
    return true;
}

// A missing control gives the default state with `exists` false and no failure, so a test can
// check for absence.
CfControl CfDriver::control(HWND dialog, int id)
{
    CfControl state;
    HWND control = GetDlgItem(dialog, id);
    if (!control)
        return state;
    state.exists = true;
    state.visible = IsWindowVisible(control) != FALSE;
    state.enabled = IsWindowEnabled(control) != FALSE;
    char cls[64] = "";
    GetClassNameA(control, cls, sizeof cls);
    if (_stricmp(cls, "ComboBox") == 0) {
        LRESULT count = SendMessageA(control, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; i++) {
            char item[512] = "";
            // CB_GETLBTEXT takes no buffer size, so the length is asked first. An entry of 512
            // characters or more is stored as an empty string, which keeps the positions in
            // `items` equal to those in the list.
            LRESULT n = SendMessageA(control, CB_GETLBTEXTLEN, (WPARAM)i, 0);
            if (n >= 0 && n < (LRESULT)sizeof item)
                SendMessageA(control, CB_GETLBTEXT, (WPARAM)i, (LPARAM)item);
            state.items.push_back(item);
        }
        // CB_GETCURSEL gives -1 when nothing is selected; the text is then left empty.
        state.selection = (int)SendMessageA(control, CB_GETCURSEL, 0, 0);
        state.text = state.selection >= 0 && (size_t)state.selection < state.items.size()
                         ? state.items[(size_t)state.selection]
                         : std::string();
    } else {
        state.text = text_of(control);
        if (_stricmp(cls, "Button") == 0)
            state.checked = (int)SendMessageA(control, BM_GETCHECK, 0, 0);
    }
    return state;
}

namespace {

BOOL CALLBACK read_box_child(HWND child, LPARAM lparam)
{
    CfMessage *box = (CfMessage *)lparam;
    char cls[64] = "";
    GetClassNameA(child, cls, sizeof cls);
    if (_stricmp(cls, "Static") != 0)
        return TRUE;
    if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
        HICON icon = (HICON)SendMessageA(child, STM_GETICON, 0, 0);
        static const struct {
            LPCSTR id;
            UINT flag;
        } kIcons[] = {{IDI_HAND, MB_ICONERROR},
                      {IDI_EXCLAMATION, MB_ICONEXCLAMATION},
                      {IDI_ASTERISK, MB_ICONINFORMATION},
                      {IDI_QUESTION, MB_ICONQUESTION}};
        for (const auto &k : kIcons)
            if (icon && icon == LoadIconA(NULL, k.id))
                box->icon = k.flag;
        return TRUE;
    }
    std::string text = text_of(child);
    if (!text.empty())
        box->text = text;
    return TRUE;
}

}  // namespace

CfMessage CfDriver::message_box(DWORD timeout_ms)
{
    CfMessage box;
    case_waiting_for("a message box");
    /* Real time, not a count of sleeps: on a busy machine each sleep lasts longer. */
    for (const DWORD start = GetTickCount();;) {
        box.hwnd = box_of_thread(ui_thread_);
        if (box.hwnd)
            break;
        /* Nothing can show one any more: the export has returned, or a dialog waits
         * for the user with every action of the driver handled. */
        bool returned = export_returned.load();
        HWND idle = returned ? NULL : idle_dialog(ui_thread_);
        if ((returned || idle) && !(box.hwnd = box_of_thread(ui_thread_))) {
            if (returned)
                ADD_FAILURE() << "no message box: the export has returned";
            else
                ADD_FAILURE() << "no message box: \"" << title_of(idle) << "\" handled the action without one";
            return box;
        }
        if (box.hwnd)
            break;
        if (GetTickCount() - start >= timeout_ms) {
            ADD_FAILURE() << "no message box within " << timeout_ms << " ms";
            return box;
        }
        Sleep(10);
    }
    box.caption = text_of(box.hwnd);
    EnumChildWindows(box.hwnd, read_box_child, (LPARAM)&box);
    return box;
}

void CfDriver::answer(const CfMessage &box, int button)
{
    // A box that message_box did not find has already failed the case there.
    if (!box.hwnd)
        return;
    // Posted, so the driver does not wait inside the box's own handling; the wait for its end
    // follows with a time limit.
    PostMessageA(box.hwnd, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), (LPARAM)GetDlgItem(box.hwnd, button));
    EXPECT_TRUE(wait_gone(box.hwnd)) << "message box still open";
}

bool CfDriver::answer_file_dialog(const char *title, const std::string &path)
{
    HWND dialog = find_window(title);
    if (!dialog)
        return false;
    if (path.empty()) {
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return wait_gone(dialog);
    }
    /* The explorer-style dialogs keep the name in combo box 0x47c (its edit) or
     * edit 0x480. */
    HWND name = GetDlgItem(dialog, 0x47c);
    if (!name)
        name = GetDlgItem(dialog, 0x480);
    if (!name) {
        ADD_FAILURE() << "file dialog without a name field";
        return false;
    }
    // The name has to be in the field before OK is posted. If the dialog stays open after that,
    // the result is false once wait_gone runs out of time.
    SendMessageA(name, WM_SETTEXT, 0, (LPARAM)path.c_str());
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)GetDlgItem(dialog, IDOK));
    return wait_gone(dialog);
}

/* ---- screenshots ---- */

namespace {

/* The encoder id of PNG in GDI+ (image/png). */
const CLSID kPngEncoder = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};

bool save_png(HBITMAP bitmap, const std::string &path)
{
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, &input, NULL) != Gdiplus::Ok)
        return false;
    bool ok = false;
    {
        // The inner block releases the image before GdiplusShutdown, after which no GDI+ object
        // may be used.
        Gdiplus::GpBitmap *image = NULL;
        if (Gdiplus::DllExports::GdipCreateBitmapFromHBITMAP(bitmap, NULL, &image) == Gdiplus::Ok) {
            // Each byte becomes one wide character, which suits plain ASCII paths.
            std::wstring wide(path.begin(), path.end());
            ok = Gdiplus::DllExports::GdipSaveImageToFile(image, wide.c_str(), &kPngEncoder, NULL) == Gdiplus::Ok;
            Gdiplus::DllExports::GdipDisposeImage(image);
        }
    }
    Gdiplus::GdiplusShutdown(token);
    return ok;
}

}  // namespace

bool CfDriver::screenshot(HWND window, const std::string &name)
{
    std::string dir = test_bin_dir() + "\\..\\cf_screens";
    // Fails without effect when the directory exists. It creates the last level only, so the
    // parent must already be there.
    CreateDirectoryA(dir.c_str(), NULL);
    std::string path = dir + "\\" + name + ".png";
    RECT r;
    if (!GetWindowRect(window, &r)) {
        ADD_FAILURE() << "screenshot " << name << ": no window";
        return false;
    }
    // The rectangle is in screen coordinates and includes the frame, so it can be used directly as
    // the source area of the screen copy below.
    int width = r.right - r.left, height = r.bottom - r.top;
    HDC screen = GetDC(NULL);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    /* Copied from the screen (Wine's PrintWindow paints the background alone), so
     * the window is raised above the test's others for that time; the dialog tests
     * take the desktop one at a time (tests/cf/CMakeLists.txt). */
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    RedrawWindow(window, NULL, NULL, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    // Gives the repainted window time to reach the screen, from which the pixels are copied.
    Sleep(200);
    BOOL copied = BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY | CAPTUREBLT);
    SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // The bitmap must be out of the device context before GDI+ reads it in save_png, and before it
    // is deleted.
    SelectObject(memory, old);
    bool saved = copied && save_png(bitmap, path);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(NULL, screen);
    EXPECT_TRUE(saved) << "screenshot " << path;
    return saved;
}

/* ---- running an export ---- */

void cf_run(const std::function<void()> &call, const std::function<void(CfDriver &)> &drive)
{
    DWORD ui = GetCurrentThreadId();
    std::atomic<bool> returned(false);
    export_returned.store(false);
    markers_posted.store(0);
    markers_taken.store(0);
    HHOOK hook = SetWindowsHookExA(WH_GETMESSAGE, count_markers, NULL, ui);
    EXPECT_NE(hook, nullptr) << "message hook: error " << GetLastError();
    std::thread driver([&] {
        CfDriver d(ui);
        drive(d);
        /* Whatever the driver left open is cancelled, so that the export returns
         * and the case can report instead of hanging. */
        case_waiting_for("the export to return");
        for (int i = 0; i < 100 && !returned.load(); i++)
            Sleep(50);
        for (int i = 0; i < 600 && !returned.load(); i++) {
            HWND left = find_of_thread(ui, NULL, "#32770");
            if (left) {
                if (title_of(left) == kBoxCaption)
                    ADD_FAILURE() << "a message box of the export was left open: " << box_text(left);
                else
                    ADD_FAILURE() << "a window of the export was left open: " << text_of(left);
                PostMessageA(left, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            }
            Sleep(50);
        }
    });
    call();
    returned.store(true);
    export_returned.store(true);
    driver.join();
    join_helpers();
    if (hook)
        UnhookWindowsHookEx(hook);
}

/* ---- the HTML Help stand-in ---- */

CfHelpLog::CfHelpLog()
{
    // Construct the log before the step whose help calls are to be read: an earlier record file at
    // this path is deleted here.
    path_ = scratch_dir("help") + "\\hhctrl.log";
    DeleteFileA(path_.c_str());
    SetEnvironmentVariableA("CRYVA_HHCTRL_LOG", path_.c_str());
}

std::vector<CfHelpCall> CfHelpLog::calls() const
{
    /* One line per call: window, command and data in hexadecimal, then the path. */
    std::vector<CfHelpCall> calls;
    FILE *f = fopen(path_.c_str(), "r");
    // No file yet means no recorded call, so a caller can poll this function until the expected
    // count appears.
    if (!f)
        return calls;
    char line[2048];
    while (fgets(line, sizeof line, f)) {
        unsigned long long window = 0, data = 0;
        unsigned command = 0;
        int used = 0;
        // %n is not counted in the result, so 3 means that all numbers were read. `used` then
        // marks where the path begins, 8 for a line starting "1a0 0 0 ", and the path may contain
        // spaces.
        if (sscanf(line, "%llx %x %llx %n", &window, &command, &data, &used) < 3)
            continue;
        CfHelpCall c;
        c.window = (uintptr_t)window;
        c.command = command;
        c.data = (uintptr_t)data;
        c.path = line + used;
        while (!c.path.empty() && (c.path.back() == '\n' || c.path.back() == '\r'))
            c.path.pop_back();
        calls.push_back(c);
    }
    fclose(f);
    return calls;
}
