/* The dialog layer on a small dialog of the test's own (test_cf_layer.rc), driven
 * from a second thread like the library's dialogs: modal run and owner, centring,
 * exchange and validation, ignored notifications, reactions, OK routing, help; and
 * the layer's pieces without a dialog (help path, host settings, wait cursor, file
 * dialogs). */
#include "cf_dialog.h"
#include "cf_host.h"
#include "test_support.h"

#include <commdlg.h>

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <math.h>
#include <functional>
#include <memory>
#include <string.h>

namespace {

// The values count up from 1001, so the three radio buttons are 1005, 1006 and 1007. They have to
// stay consecutive and in this order, since the exchange is given just the first of them.
enum { IDD_LAYER_TEST = 200, ID_NAME = 1001, ID_COUNT, ID_GAIN, ID_CHOICE, ID_RADIO_ONE, ID_RADIO_TWO, ID_RADIO_THREE,
       ID_CHECK };

const char *const kChoices[] = {"Alpha", "Beta", "Gamma"};

// The members are the dialog's data: they are shown when it opens and written back on OK. The
// counters and owner fields record what happened meanwhile, so that a test can check it after the
// window is gone.
class LayerDialog : public CDialog {
public:
    explicit LayerDialog(HWND owner) : CDialog(IDD_LAYER_TEST, owner) {}

    std::string name = "abc";
    // The starting values satisfy the validators below, so a case that edits one field is not
    // stopped by another.
    unsigned count = 3;
    float gain = 1.5f;
    int choice = 1;
    // Zero-based within the group, so 2 stands for the third button.
    int radio = 2;
    int check = 1;

    int name_edits = 0;       /* EN_CHANGE reactions of the name */
    int choice_reactions = 0; /* CBN_SELCHANGE reactions of the list */
    HWND owner_seen = NULL;
    // Starts as true, the wrong answer, so that a dialog that was never initialised cannot pass
    // the check for a disabled owner.
    bool owner_enabled = true;

protected:
    // The list is filled before the base's OnInitDialog, because item 1 must exist by the time the
    // member choice is shown as the selection.
    BOOL OnInitDialog() override
    {
        combo.Attach(GetSafeHwnd(), ID_CHOICE);
        combo.Fill(kChoices);
        combo.SetItemData(2, 0x5150);
        CenterWindow();
        // Captured here because the window no longer exists once DoModal has returned.
        owner_seen = GetWindow(GetSafeHwnd(), GW_OWNER);
        // Also false when there is no owner at all, so the tests compare owner_seen with the host
        // as well.
        owner_enabled = owner_seen && IsWindowEnabled(owner_seen);
        return CDialog::OnInitDialog();
    }
    // One function serves both directions: members to controls on opening, controls to members on
    // OK. The validators are given no control id, so each has to stand directly after the exchange
    // of its own field; otherwise a failure would put the focus on a different one.
    void DoDataExchange(CfExchange *dx) override
    {
        cf_ddx_text(dx, ID_NAME, name);
        cf_ddv_max_chars(dx, name, 5);
        cf_ddx_uint(dx, ID_COUNT, count);
        // Both bounds are allowed: 1 and 8 are accepted, 0 and 9 are refused.
        cf_ddv_uint_range(dx, count, 1, 8);
        cf_ddx_float(dx, ID_GAIN, gain);
        cf_ddx_cbindex(dx, ID_CHOICE, choice);
        // Needs just the first button's id and works with the position in the group: 2 checks
        // ID_RADIO_THREE, and a click on ID_RADIO_ONE comes back as 0.
        cf_ddx_radio(dx, ID_RADIO_ONE, radio);
        cf_ddx_check(dx, ID_CHECK, check);
    }
    const char *HelpTopic() const override { return "LayerTest"; }
    CfReactionTable Reactions() const override
    {
        // Static, so that the entries outlive the call that hands them out.
        static const CfReaction kReactions[] = {
            cf_react(ID_NAME, EN_CHANGE, &LayerDialog::OnNameEdited),
            cf_react(ID_CHOICE, CBN_SELCHANGE, &LayerDialog::OnChoice),
        };
        return cf_reactions(kReactions);
    }
    void OnNameEdited() { name_edits++; }
    void OnChoice()
    {
        choice_reactions++;
        /* A list filled again from code raises no reaction of its own. */
        int at = combo.GetCurSel();
        combo.Fill(kChoices);
        combo.SetCurSel(at);
    }

public:
    CfComboBox combo;
};

/* OK routed to a handler of the dialog's own: the base's exchange never runs. */
class RoutedDialog : public LayerDialog {
public:
    using LayerDialog::LayerDialog;
    int own_ok = 0;

protected:
    // Replaces the table of LayerDialog rather than adding to it, so the name and list reactions
    // are not routed in this dialog.
    CfReactionTable Reactions() const override
    {
        static const CfReaction kReactions[] = {cf_react(IDOK, BN_CLICKED, &RoutedDialog::OnOwnOk)};
        return cf_reactions(kReactions);
    }
    void OnOwnOk()
    {
        own_ok++;
        // 77 is neither IDOK nor IDCANCEL, so the result of DoModal proves that this handler
        // closed the dialog.
        EndDialog(77);
    }
};

class CfLayer : public ::testing::Test {
protected:
    // Makes the test program itself the layer's module, so that dialog templates and strings are
    // found among its own resources.
    void SetUp() override { cf_module_init(GetModuleHandleA(NULL)); }
};

// GetFocus sees just the calling thread's windows. The driver runs on another thread than the
// dialog and has to ask for that thread's state instead.
HWND focus_of(DWORD thread)
{
    GUITHREADINFO info;
    memset(&info, 0, sizeof info);
    // GetGUIThreadInfo fails unless the size is filled in, and the function would then report no
    // focus.
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : NULL;
}

TEST_F(CfLayer, ModalRunShowsMembersAndTakesBackWhatTheUserChose)
{
    CfHostWindow host;
    LayerDialog dialog(host.hwnd());
    INT_PTR result = 0;
    // Snapshots taken before the edits; they keep what the dialog first showed, for the checks
    // after it has closed.
    CfControl name, count, gain, choice, two, check;
    bool host_enabled_during = true;
    RECT dialog_rect = {}, host_rect = {};
    cf_run([&] { result = dialog.DoModal(); },
           [&](CfDriver &d) {
               HWND w = d.find_window("Layer Test");
               ASSERT_NE(w, nullptr);
               name = d.control(w, ID_NAME);
               count = d.control(w, ID_COUNT);
               gain = d.control(w, ID_GAIN);
               choice = d.control(w, ID_CHOICE);
               // Despite the variable's name this is the third button, the one that radio = 2 must
               // have checked.
               two = d.control(w, ID_RADIO_THREE);
               check = d.control(w, ID_CHECK);
               // Has to be read while the dialog is open, because the host is enabled again as
               // soon as the modal run ends.
               host_enabled_during = IsWindowEnabled(host.hwnd()) != FALSE;
               GetWindowRect(w, &dialog_rect);
               GetWindowRect(host.hwnd(), &host_rect);
               d.screenshot(w, "layer_test");
               EXPECT_TRUE(d.set_text(w, ID_NAME, "xy"));
               // Tests two things at once: blanks around the number are accepted, and 8 is the
               // highest value allowed.
               EXPECT_TRUE(d.set_text(w, ID_COUNT, " 8 "));
               // Exponents are read too: -2.5e1 is -25, which a float holds exactly, so the check
               // below can compare for equality.
               EXPECT_TRUE(d.set_text(w, ID_GAIN, "-2.5e1"));
               EXPECT_TRUE(d.select(w, ID_CHOICE, 2));
               EXPECT_TRUE(d.click(w, ID_RADIO_ONE));
               EXPECT_TRUE(d.click(w, ID_CHECK));
               EXPECT_TRUE(d.click(w, IDOK));
           });
    EXPECT_EQ(result, IDOK);
    /* Shown from the members. */
    EXPECT_EQ(name.text, "abc");
    EXPECT_EQ(count.text, "3");
    EXPECT_EQ(gain.text, "1.5");
    EXPECT_EQ(choice.items, std::vector<std::string>(kChoices, kChoices + 3));
    EXPECT_EQ(choice.selection, 1);
    EXPECT_EQ(two.checked, BST_CHECKED);
    EXPECT_EQ(check.checked, BST_CHECKED);
    /* Owned by the host, which is disabled meanwhile and usable again after. */
    EXPECT_EQ(dialog.owner_seen, host.hwnd());
    EXPECT_FALSE(host_enabled_during);
    EXPECT_TRUE(IsWindowEnabled(host.hwnd()));
    // Compares the centres of both windows; the 2 pixels allow for the halves lost in integer
    // division.
    EXPECT_NEAR((dialog_rect.left + dialog_rect.right) / 2, (host_rect.left + host_rect.right) / 2, 2);
    EXPECT_NEAR((dialog_rect.top + dialog_rect.bottom) / 2, (host_rect.top + host_rect.bottom) / 2, 2);
    /* Taken back. */
    EXPECT_EQ(dialog.name, "xy");
    EXPECT_EQ(dialog.count, 8u);
    EXPECT_EQ(dialog.gain, -25.0f);
    EXPECT_EQ(dialog.choice, 2);
    EXPECT_EQ(dialog.radio, 0);
    EXPECT_EQ(dialog.check, 0);
    /* The exchange's own edits and the list refilled by code raised nothing. */
    EXPECT_EQ(dialog.name_edits, 1);
    EXPECT_EQ(dialog.choice_reactions, 1);
}

/* The harness (cf_host) fails a wait at once, with what it found, when what it
 * waits for can no longer come: no box after an action the dialog has handled
 * without one, and a box that came where the test waited for a window to close. */
TEST_F(CfLayer, HarnessFailsAtOnceWhenWhatItWaitsForCannotCome)
{
    struct Case {
        const char *what;
        std::function<void(CfDriver &, HWND)> act;
        const char *failure;
    } cases[] = {
        {"a box after an action that shows none",
         [](CfDriver &d, HWND w) { d.click(w, ID_CHECK); },
         "no message box: \"Layer Test\" handled the action without one"},
        {"the dialog closing while a box refuses the count",
         [](CfDriver &d, HWND w) {
             d.set_text(w, ID_COUNT, "9");
             d.click(w, IDOK);
             d.wait_gone(w);
         },
         "a message box \"Enter a whole number from 1 to 8.\" keeps \"Layer Test\" open"},
    };
    CfHostWindow host;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LayerDialog dialog(host.hwnd());
        EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
            cf_run([&] { dialog.DoModal(); },
                   [&](CfDriver &d) {
                       HWND w = d.find_window("Layer Test");
                       if (!w)
                           return;
                       c.act(d, w);
                       /* The box the count's refusal showed, answered; after the
                        * other action this is the wait that fails. */
                       CfMessage box = d.message_box();
                       if (box.hwnd)
                           d.answer(box);
                       d.click(w, IDCANCEL);
                   }),
            c.failure);
    }
}

TEST_F(CfLayer, WithoutAnOwnerTheDialogBelongsToTheActiveWindow)
{
    CfHostWindow host;
    // A null owner and a value that names no window must be treated alike.
    for (HWND owner : {(HWND)NULL, (HWND)(uintptr_t)0x7ff0}) {
        // Repeated for each owner, so that the second run does not depend on which window the
        // first one left active.
        SetActiveWindow(host.hwnd());
        LayerDialog dialog(owner);
        cf_run([&] { dialog.DoModal(); },
               [&](CfDriver &d) {
                   HWND w = d.find_window("Layer Test");
                   ASSERT_NE(w, nullptr);
                   d.click(w, IDCANCEL);
               });
        EXPECT_EQ(dialog.owner_seen, host.hwnd()) << owner;
        EXPECT_FALSE(dialog.owner_enabled) << owner;
    }
}

TEST_F(CfLayer, AFailedValidationShowsItsMessageFocusesTheFieldAndKeepsTheDialogOpen)
{
    struct Case {
        int control;
        const char *text;
        const char *message;
        const char *valid;
    };
    // Unreadable text and a number out of range have different messages. 4294967296 is 2 to the
    // power 32, one more than a 32-bit unsigned can hold; if it wrapped to 0, the range message
    // would appear instead. Likewise 1e39 is a proper number but exceeds the largest float, about
    // 3.4e38. "five5" has exactly the 5 characters allowed, and "sixsix" has one too many.
    static const Case kCases[] = {
        {ID_COUNT, "9", "Enter a whole number from 1 to 8.", "8"},
        {ID_COUNT, "0", "Enter a whole number from 1 to 8.", "1"},
        {ID_COUNT, "-1", "Enter a whole number that is not negative.", "2"},
        {ID_COUNT, "3x", "Enter a whole number that is not negative.", "2"},
        {ID_COUNT, "", "Enter a whole number that is not negative.", "2"},
        {ID_COUNT, "4294967296", "Enter a whole number that is not negative.", "2"},
        {ID_NAME, "sixsix", "Enter at most 5 characters.", "five5"},
        {ID_GAIN, "1,5", "Enter a number.", "1.25"},
        {ID_GAIN, "1e39", "Enter a number.", "1e38"},
        {ID_GAIN, "nan", "Enter a number.", "0"},
    };
    CfHostWindow host;
    for (const Case &c : kCases) {
        // A new dialog for each case, so that the fields not under test hold their valid starting
        // values.
        LayerDialog dialog(host.hwnd());
        INT_PTR result = 0;
        CfMessage box;
        HWND focus = NULL, field = NULL;
        bool open_after = false;
        cf_run([&] { result = dialog.DoModal(); },
               [&](CfDriver &d) {
                   HWND w = d.find_window("Layer Test");
                   ASSERT_NE(w, nullptr);
                   field = GetDlgItem(w, c.control);
                   ASSERT_TRUE(d.set_text(w, c.control, c.text));
                   ASSERT_TRUE(d.click(w, IDOK));
                   box = d.message_box();
                   d.answer(box);
                   /* The focus moves once the box has gone and the dialog is active
                    * again, which on a busy machine can take seconds: in between
                    * the thread has no focus at all. */
                   for (DWORD start = GetTickCount();
                        focus_of(d.ui_thread()) != field && GetTickCount() - start < 30000;)
                       Sleep(10);
                   focus = focus_of(d.ui_thread());
                   // Read before the second OK, which is meant to close the dialog.
                   open_after = IsWindowVisible(w) != FALSE;
                   // A correct value must then be accepted in the same dialog, which shows that
                   // the refusal left it usable. The result is IDOK just because of this second
                   // click.
                   ASSERT_TRUE(d.set_text(w, c.control, c.valid));
                   ASSERT_TRUE(d.click(w, IDOK));
               });
        EXPECT_EQ(box.text, c.message) << c.text;
        EXPECT_EQ(box.icon, (UINT)MB_ICONEXCLAMATION) << c.text;
        EXPECT_TRUE(open_after) << c.text;
        EXPECT_EQ(focus, field) << c.text;
        EXPECT_EQ(result, IDOK) << c.text;
    }
}

TEST_F(CfLayer, OkRoutedToTheDialogsHandlerAndCancelStoreNothing)
{
    CfHostWindow host;
    RoutedDialog routed(host.hwnd());
    INT_PTR result = 0;
    cf_run([&] { result = routed.DoModal(); },
           [&](CfDriver &d) {
               HWND w = d.find_window("Layer Test");
               ASSERT_NE(w, nullptr);
               /* Invalid for the base's exchange, which must not run. */
               d.set_text(w, ID_COUNT, "99");
               d.click(w, IDOK);
           });
    EXPECT_EQ(result, 77);
    EXPECT_EQ(routed.own_ok, 1);
    // Still the starting value: the 99 typed above was neither validated nor stored.
    EXPECT_EQ(routed.count, 3u);

    LayerDialog cancelled(host.hwnd());
    cf_run([&] { result = cancelled.DoModal(); },
           [&](CfDriver &d) {
               HWND w = d.find_window("Layer Test");
               ASSERT_NE(w, nullptr);
               // The new name is valid, so it is the cancelling alone that keeps it out of the
               // member.
               d.set_text(w, ID_NAME, "new");
               d.click(w, IDCANCEL);
           });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(cancelled.name, "abc");
}

TEST_F(CfLayer, HelpButtonAndF1OpenTheDialogsTopicInTheHelpFile)
{
    // Created before the dialog runs, so that both requests for help are recorded.
    CfHelpLog log;
    char exe[MAX_PATH];
    // The path must be longer than three characters, because the next line subtracts 3 from its
    // length.
    ASSERT_GT(GetModuleFileNameA(NULL, exe, sizeof exe), 3u);
    std::string help_file(exe, strlen(exe) - 3);
    help_file += "chm";
    EXPECT_EQ(std::string(cf_help_file_path()), help_file);

    CfHostWindow host;
    LayerDialog dialog(host.hwnd());
    HWND w = NULL;
    size_t after_button = 0;
    cf_run([&] { dialog.DoModal(); },
           [&](CfDriver &d) {
               w = d.find_window("Layer Test");
               ASSERT_NE(w, nullptr);
               d.click(w, CF_ID_HELP);
               // Counted before F1 is pressed, so that one call can be attributed to the button
               // and the second to the key.
               after_button = log.calls().size();
               d.press_key(w, ID_COUNT, VK_F1);
               // Gives the key up to about five seconds to produce its call, and keeps the dialog
               // open until then.
               for (int i = 0; i < 500 && log.calls().size() < 2; i++)
                   Sleep(10);
               d.click(w, IDCANCEL);
           });
    std::vector<CfHelpCall> calls = log.calls();
    EXPECT_EQ(after_button, 1u);
    ASSERT_EQ(calls.size(), 2u);
    for (const CfHelpCall &c : calls) {
        EXPECT_EQ(c.window, (uintptr_t)w);
        EXPECT_EQ(c.path, help_file + "::/html/CRYV_LayerTest.htm");
        EXPECT_EQ(c.command, 0u);
        EXPECT_EQ(c.data, 0u);
    }
}

// The rule counts characters and does not look for a dot. From "cryva_cf.dl" it removes ".dl" and
// gives "cryva_cfchm"; from "ab", which is shorter than three, it removes everything and gives
// "chm".
TEST(CfLayerPieces, HelpFilePathReplacesExactlyTheLastThreeCharacters)
{
    static const struct {
        const char *module;
        const char *help;
    } kCases[] = {
        {"C:\\Program Files\\Cryvantis\\cryva_cf.dll", "C:\\Program Files\\Cryvantis\\cryva_cf.chm"},
        {"C:\\x\\cryva_cf.DLL", "C:\\x\\cryva_cf.chm"},
        {"C:\\x\\cryva_cf.dl", "C:\\x\\cryva_cfchm"},
        {"ab", "chm"},
    };
    for (const auto &c : kCases) {
        char out[MAX_PATH];
        EXPECT_EQ(cf_help_path_from_module(c.module, out, sizeof out), 0) << c.module;
        EXPECT_STREQ(out, c.help);
    }
    char small[8];
    // The result "C:\abc.chm" needs 11 bytes with its NUL and the buffer has 8, so the call must
    // report failure.
    EXPECT_EQ(cf_help_path_from_module("C:\\abc.dll", small, sizeof small), -1);
}

TEST(CfLayerPieces, HostSettingsComeFromTheApplicationObjectWithABoundedName)
{
    /* Guard bytes after the settings: an unbounded copy of the name would land
     * there instead of in the case's own stack. */
    struct Guarded {
        HostSettings s;
        uint8_t guard[2048];
    };
    std::unique_ptr<Guarded> g(new Guarded);
    memset(g->guard, 0xC5, sizeof g->guard);
    HostSettings &s = g->s;
    // Without an application object the settings fall back to port 1 and an empty computer name.
    host_set_application(nullptr);
    host_settings(&s);
    EXPECT_EQ(s.default_com_port, 1u);
    EXPECT_STREQ(s.target_computer, "");

    CfHostRecords records;
    host_set_application(records.application(4711, "LABPC"));
    host_settings(&s);
    EXPECT_EQ(s.default_com_port, 4711u);
    EXPECT_STREQ(s.target_computer, "LABPC");

    /* 255 characters are a name; a field without its NUL up to the port is none. */
    std::vector<uint8_t> app(cfhost::kAppSize, 0);
    memset(app.data() + cfhost::kAppTargetName, 'N', 255);
    cf_put_u16(app.data(), cfhost::kAppComPort, 7);
    host_set_application(app.data());
    host_settings(&s);
    EXPECT_EQ(std::string(s.target_computer), std::string(255, 'N'));
    // Fills every byte up to the port, so no NUL remains in the field. The name must then come
    // back empty, while the port behind it is still read as 7.
    memset(app.data() + cfhost::kAppTargetName, 'N', cfhost::kAppComPort - cfhost::kAppTargetName);
    host_settings(&s);
    EXPECT_STREQ(s.target_computer, "");
    EXPECT_EQ(s.default_com_port, 7u);
    // The layer still refers to the object inside the local vector, so it is detached before the
    // vector goes away.
    host_set_application(nullptr);
    for (uint8_t b : g->guard)
        if (b != 0xC5) {
            ADD_FAILURE() << "written past the settings";
            break;
        }
}

TEST_F(CfLayer, StringsComeFromTheCurrentResourceModule)
{
    EXPECT_EQ(cf_load_string(300), "A string of the test's own");
    // An id that yields no text gives an empty string, not an error.
    EXPECT_EQ(cf_load_string(301), "");
    HINSTANCE before = cf_resource_handle();
    {
        // The inner block ends the scope, and with it the switch to the layer's module, before the
        // handle is compared again below.
        CfResourceScope scope;
        EXPECT_EQ(cf_resource_handle(), cf_module_handle());
    }
    EXPECT_EQ(cf_resource_handle(), before);
}

TEST(CfLayerPieces, WaitCursorNestsAndEndsEarly)
{
    HCURSOR wait = LoadCursor(NULL, IDC_WAIT);
    // Sets a known cursor first, so that the wait cursor seen next can be put down to the object.
    SetCursor(LoadCursor(NULL, IDC_ARROW));
    {
        CfWaitCursor outer;
        EXPECT_EQ(GetCursor(), wait);
        {
            CfWaitCursor inner;
            // Ending the inner one must not bring the arrow back while the outer one is still
            // active.
            inner.End();
            EXPECT_TRUE(cf_wait_cursor_shown());
            EXPECT_EQ(GetCursor(), wait);
        }
        // Ends the wait before the object is destroyed; the check after the block sees that its
        // destruction has not shown the cursor again.
        outer.End();
        EXPECT_FALSE(cf_wait_cursor_shown());
        EXPECT_NE(GetCursor(), wait);
    }
    EXPECT_FALSE(cf_wait_cursor_shown());
}

TEST_F(CfLayer, FileDialogsGiveTheChosenPathOrNothing)
{
    CfHostWindow host;
    std::string dir = scratch_dir("filedlg");
    std::string existing = dir + "\\curve.340";
    // The file has to exist, because the Open rows are run with OFN_FILEMUSTEXIST.
    write_text_file(existing, "x");
    struct Case {
        bool open;
        const char *title;
        // The path to enter; an empty one stands for a dialog that is left without a choice, which
        // must give 0.
        std::string answer;
        int result;
    } cases[] = {
        {true, "Open", existing, 1},
        {true, "Open", "", 0},
        {false, "Save As", dir + "\\new.340", 1},
    };
    for (const Case &c : cases) {
        // The starting text shows whether the path was written. It must survive when nothing is
        // chosen, just as -2 for the result is neither of the expected answers.
        std::string path = "unchanged";
        int result = -2;
        cf_run([&] {
            // The filter lists a description and its pattern in turn, separated by bars, and two
            // bars end the list.
            result = cf_file_dialog(c.open, host.hwnd(), "340 Curve Files (*.340)|*.340|All Files (*.*)|*.*||", "340",
                                    c.open ? "*.340" : "new.340", c.open ? OFN_FILEMUSTEXIST : 0, &path);
        },
               [&](CfDriver &d) { EXPECT_TRUE(d.answer_file_dialog(c.title, c.answer)); });
        EXPECT_EQ(result, c.result) << c.title << " " << c.answer;
        EXPECT_EQ(path, c.result == 1 ? c.answer : std::string("unchanged")) << c.title;
    }
}

}  // namespace
