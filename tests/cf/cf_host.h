/* cf_host: the configuration tool's stand-in for the dialog library's tests.
 *
 * It loads cryva_cf.dll by path, builds the host's records by byte offset (its own
 * offsets, not the library's record types, so that a layout mistake in the library
 * fails a test instead of being mirrored), gives a window of its own as owner, and
 * runs an export on the test's thread while a driver thread works the dialogs the
 * way a user would: it finds a dialog by title among the windows of the test's
 * thread, sets texts and selections (with the notifications a user's action sends),
 * clicks buttons, reads and answers message boxes, reads control state, and takes
 * screenshots into the build tree. A stand-in of the HTML Help control records the
 * help calls (CfHelpLog).
 *
 * Called by the tests under tests/cf. Failures of the helpers are GoogleTest
 * failures of the running case; the driver's waits have generous upper bounds, and
 * fail at once when what they wait for can no longer come (a message box in its
 * place, the export returned, a dialog that handled the action without a box).
 * Every case ends within its deadline (case_deadline.h). */
#ifndef CRYVA_TESTS_CF_HOST_H
#define CRYVA_TESTS_CF_HOST_H

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

/* ---- the host's layouts, by byte offset ---- */

namespace cfhost {
constexpr size_t kDeviceSize = 2048;      /* room beyond MarkerText */
constexpr size_t kDeviceConfig = 220;     /* DeviceConfig, 704 bytes */
constexpr size_t kModel = 224;            /* DeviceConfig +4, signed 16-bit */
constexpr size_t kChannelArrays = 924;    /* one 4-byte pointer per kind */
constexpr size_t kMarkerText = 992;
constexpr size_t kContextSize = 16;
constexpr size_t kContextDevice = 0;
constexpr size_t kContextKind = 8;
constexpr size_t kAppSize = 4096;
constexpr size_t kAppTargetName = 1489;
constexpr size_t kAppComPort = 3050;      /* unsigned 16-bit */
constexpr size_t kChannelSize = 216;
constexpr size_t kChannelType = 24;
constexpr size_t kChannelHardware = 188;  /* analogue area, 16 bytes; digital from 192, 24 */
constexpr int kKinds = 7;
}  // namespace cfhost

uint8_t cf_get_u8(const void *base, size_t offset);
uint16_t cf_get_u16(const void *base, size_t offset);
int16_t cf_get_i16(const void *base, size_t offset);
uint32_t cf_get_u32(const void *base, size_t offset);
float cf_get_float(const void *base, size_t offset);
void cf_put_u8(void *base, size_t offset, uint8_t value);
void cf_put_u16(void *base, size_t offset, uint16_t value);
void cf_put_i16(void *base, size_t offset, int16_t value);
void cf_put_u32(void *base, size_t offset, uint32_t value);
void cf_put_float(void *base, size_t offset, float value);
void cf_put_ptr(void *base, size_t offset, const void *pointer);
/* The NUL-terminated text at `offset`, at most `max` characters. */
std::string cf_get_text(const void *base, size_t offset, size_t max);
/* Copies `text` with its NUL; fails the case when it does not fit into `size`. */
void cf_put_text(void *base, size_t offset, const std::string &text, size_t size);

/* The host's records of one device: the HostDeviceRecord (all zero at first), its
 * channel arrays, an ImportExportContext and a host application object. The
 * pointers stay valid for the object's life. */
class CfHostRecords {
public:
    CfHostRecords();
    uint8_t *device() { return device_.data(); }
    uint8_t *device_config() { return device_.data() + cfhost::kDeviceConfig; }
    void set_model(int16_t model) { cf_put_i16(device(), cfhost::kModel, model); }
    /* A zeroed array of `count` channel records of `kind`, their Type bytes set to
     * `kind`, its pointer stored in ChannelArrays. */
    uint8_t *add_channels(int kind, size_t count);
    uint8_t *channel(int kind, size_t index);
    void set_marker(const std::string &text);
    /* The context for `kind`; with_device = false leaves its device pointer NULL. */
    uint8_t *context(int kind, bool with_device = true);
    /* The application object with both fields set. */
    uint8_t *application(uint16_t default_com_port, const std::string &target_computer);

private:
    std::vector<uint8_t> device_;
    std::vector<uint8_t> channels_[cfhost::kKinds];
    std::vector<uint8_t> context_;
    std::vector<uint8_t> application_;
};

/* A channel record of `kind` with a tag and everything else zero. */
std::vector<uint8_t> cf_channel_record(int kind, const std::string &tag);

/* ---- the library ---- */

struct CfLibrary {
    HMODULE module = NULL;
    void (*ConfigAdvanDevSpecific)(void *unused, void *device, int *changed) = nullptr;
    void (*ConfigChanDevSpecific)(HWND parent, void *device, int kind, int unused, void *channel,
                                  int *changed) = nullptr;
    void (*Debug_Available)(void) = nullptr;
    int (*ExportEx)(void *context, int unused, int *length, char *buffer) = nullptr;
    int (*ImportEx)(void *context, int index, const char *text) = nullptr;
    void (*PasteChannel)(int, int, int, int, void *target, const void *source, int *changed) = nullptr;
    void (*SetHostApplication)(const void *application) = nullptr;
    /* The class library's current resource handle as the host sees it. */
    HINSTANCE (*CurrentResourceHandle)(void) = nullptr;
};
/* cryva_cf.dll beside the test program. */
std::string cf_library_path();
/* Loads the library by full path and finds every export by name; fails the case
 * and returns false when one is missing. */
bool cf_load_library(CfLibrary *library, const std::string &path = cf_library_path());

/* ---- the host's window ---- */

/* A visible top-level window of the test's thread, standing for the tool's main
 * window: the owner the exports receive. */
class CfHostWindow {
public:
    CfHostWindow();
    ~CfHostWindow();
    HWND hwnd() const { return hwnd_; }
    CfHostWindow(const CfHostWindow &) = delete;
    CfHostWindow &operator=(const CfHostWindow &) = delete;

private:
    HWND hwnd_;
};

/* ---- the driver ---- */

struct CfControl {
    bool exists = false;
    bool visible = false;       /* the control and its dialog shown */
    bool enabled = false;
    std::string text;           /* window text (a list: the selected entry's text) */
    int selection = -1;         /* a list's selected position */
    int checked = 0;            /* BM_GETCHECK of a button */
    std::vector<std::string> items;  /* a list's entries */
};

struct CfMessage {
    HWND hwnd = NULL;
    std::string caption;
    std::string text;
    UINT icon = 0;              /* MB_ICONERROR, MB_ICONEXCLAMATION, ... or 0 */
};

/* Works the windows of one user-interface thread from another thread. Actions are
 * posted (a reaction may open a nested modal window) and then waited for. */
class CfDriver {
public:
    explicit CfDriver(DWORD ui_thread) : ui_thread_(ui_thread) {}
    DWORD ui_thread() const { return ui_thread_; }

    /* A visible top-level window of the thread with exactly this title; NULL (and a
     * failure of the case) after `timeout_ms`, or at once when a message box is open
     * instead or the export has returned. */
    HWND find_window(const char *title, DWORD timeout_ms = 30000);
    /* Waits until the window is gone; false after the time-out, or at once (with a
     * failure that gives the box's text) while a message box holds it open. */
    bool wait_gone(HWND window, DWORD timeout_ms = 30000);

    /* Types `text` into an edit (the dialog gets EN_CHANGE, as from typing). False
     * when the control is hidden or disabled: a user could not type there. */
    bool set_text(HWND dialog, int id, const std::string &text);
    /* Chooses entry `position` of a drop-down list (CBN_SELCHANGE follows); false
     * when hidden, disabled or out of the list. */
    bool select(HWND dialog, int id, int position);
    bool select_text(HWND dialog, int id, const std::string &text);
    /* Clicks a button, check box or radio button; false when hidden or disabled. */
    bool click(HWND dialog, int id);
    /* Gives the control the focus and presses the key (VK_F1, VK_RETURN, ...). */
    bool press_key(HWND dialog, int id, WORD key);
    CfControl control(HWND dialog, int id);

    /* The next message box of the thread (a "#32770" window titled
     * "Cryvantis"); hwnd NULL (and a failure) after the time-out, or at once when
     * none can come: the export has returned, or a dialog waits for the user with
     * every action and posted key of the driver handled. */
    CfMessage message_box(DWORD timeout_ms = 30000);
    /* Presses the box's button (IDOK by default) and waits until it is gone. */
    void answer(const CfMessage &box, int button = IDOK);

    /* Answers an open or save file dialog titled `title` with `path`, or cancels
     * it when path is empty. */
    bool answer_file_dialog(const char *title, const std::string &path);

    /* Saves a picture of the window as <build>/i686/cf_screens/<name>.png (the
     * test artefact); false (and a failure) when it cannot. */
    bool screenshot(HWND window, const std::string &name);

private:
    DWORD ui_thread_;
    std::vector<std::string> texts_;  /* kept alive until the dialog has read them */
};

/* Runs `call` (an export) on the test's thread while `drive` runs on a driver
 * thread. When `drive` ends (also by a failed ASSERT) and windows of the test's
 * thread are still open, they are cancelled until `call` returns (a failure of
 * the case). */
void cf_run(const std::function<void()> &call, const std::function<void(CfDriver &)> &drive);

/* ---- the HTML Help stand-in ---- */

struct CfHelpCall {
    uintptr_t window = 0;
    std::string path;
    unsigned command = 0;
    uintptr_t data = 0;
};
/* Points the stand-in "hhctrl.ocx" (beside the test program, loaded through the
 * "hhctrl.ocx=n" DLL override of the cf tests) at a fresh record file of this
 * case; calls() reads what it recorded. */
class CfHelpLog {
public:
    CfHelpLog();
    std::vector<CfHelpCall> calls() const;

private:
    std::string path_;
};

#endif
