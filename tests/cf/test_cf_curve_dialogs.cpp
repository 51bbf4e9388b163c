/* The curve and command dialogs, run from this program (which carries their
 * templates, test_cf_curve_dialogs.rc) on a host window and driven from a second
 * thread as a user would, against the instrument simulator over TCP: the slot list
 * of each model, a curve saved and loaded back through the file dialogs, refusals
 * and link failures as message boxes, a command sent with Enter and a query's reply
 * shown, and help. Screenshots of each state go to the build tree. */
#include "dlg_command.h"
#include "dlg_command_ids.h"
#include "dlg_curve.h"
#include "dlg_curve_ids.h"
#include "link.h"

#include "cf_host.h"
#include "instsim_client.h"
#include "sim_address.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

using instsim::InstSim;
using Log = std::vector<std::string>;

namespace {

// Runs each dialog modally through cf_run, whose first lambda calls DoModal and whose second
// drives the controls. The driving lambda copies control states and message texts into locals of
// the test, and most checks on them follow after cf_run returns, when the window is gone. The
// tests share the connection settings, the simulator and a current directory named dev5. That
// directory's name becomes part of the registry values that remember loaded curves, so it has to
// be set before a dialog opens. The settings lead to the simulator only after listen().
class CurveDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The module handle is that of this program, because the dialog templates are in its own
        // resources.
        cf_module_init(GetModuleHandleA(NULL));
        // Names left in the registry by an earlier run would otherwise appear in the slot lists in
        // place of "Curve 21" and the like.
        reg_remove_product_trees();
        dir = scratch_dir("curve_dialogs") + "\\dev5";
        make_dirs({dir});
        // A fatal failure in SetUp skips the test body, so no test runs in the wrong directory;
        // TearDown still follows.
        ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
        memset(&settings, 0, sizeof settings);
        settings.model = MODEL_340;
        settings.communication = COMM_ETHERNET;
    }
    void TearDown() override
    {
        // Before remove_tree: Windows does not delete a directory that is a process's current one.
        keeper.restore();
        reg_remove_product_trees();
        remove_tree(dir);
    }
    // Not part of SetUp, as the slot list test makes do without a link.
    void listen() { sim_listen_for(sim, settings); }
    std::string current_directory()
    {
        char here[MAX_PATH];
        GetCurrentDirectoryA(sizeof here, here);
        return here;
    }

    // A member, so it is constructed before SetUp changes the directory that it has to bring back.
    CurrentDirectoryKeeper keeper;
    InstSim sim{340};
    ConnectionSettings settings;
    std::string dir;
};

/* The message box that the dialog shows next: its text, after checking the icon
 * and that the wait cursor ended before it. */
std::string error_box(CfDriver &d)
{
    // The box blocks its dialog, so the icon and the cursor are checked while it is up and it is
    // answered before returning. The checks are not fatal: a wrong icon must not leave the box
    // standing.
    CfMessage box = d.message_box();
    EXPECT_EQ(UINT(MB_ICONERROR), box.icon) << box.text;
    EXPECT_FALSE(cf_wait_cursor_shown()) << box.text;
    d.answer(box);
    return box.text;
}

} // namespace

TEST_F(CurveDialogs, SlotListOfEachModel)
{
    // A count of 28 - 11 means that model 218 lists 17 entries although its last one is slot 28: a
    // position in the list is not the slot number there. Model 331 has no slots, and its null
    // texts are never compared.
    struct Case {
        int model;
        size_t count;
        const char *first, *last;
        const char *screenshot;
    } cases[] = {
        {MODEL_218, 28 - 11, "1 - DT-470", "28 - User Curve 28", "curve_218"},
        {MODEL_340, 60, "1 - Curve 1", "60 - Curve 60", "curve_340"},
        {MODEL_350, 59, "1 - Curve 1", "59 - Curve 59", nullptr},
        {MODEL_370, 20, "1 - Curve 1", "20 - Curve 20", nullptr},
        {331, 0, nullptr, nullptr, nullptr},
    };
    CfHostWindow host;
    for (const Case &c : cases) {
        settings.model = (int16_t)c.model;
        // Made anew for each row, after the model is set, so that one model's list cannot carry
        // over to the next.
        CLoadCurve dialog(host.hwnd(), &settings);
        CfControl list;
        RECT dialog_rect = {}, host_rect = {};
        cf_run([&] { dialog.DoModal(); },
               [&](CfDriver &d) {
                   HWND w = d.find_window("Curve");
                   ASSERT_NE(w, nullptr);
                   list = d.control(w, IDC_CURVE_SLOTS);
                   GetWindowRect(w, &dialog_rect);
                   GetWindowRect(host.hwnd(), &host_rect);
                   if (c.screenshot)
                       d.screenshot(w, c.screenshot);
                   if (c.count == 0) {
                       /* No slot: Load and Save do nothing (no file dialog, no message). */
                       EXPECT_TRUE(d.click(w, IDC_CURVE_LOAD));
                       EXPECT_TRUE(d.click(w, IDC_CURVE_SAVE));
                   }
                   EXPECT_TRUE(d.click(w, IDCANCEL));
               });
        // Fatal, since front() and back() below need a list that is not empty.
        ASSERT_EQ(c.count, list.items.size()) << c.model;
        // The dialog is centred on its host horizontally; the tolerance of 2 pixels absorbs the
        // rounding of the halves.
        EXPECT_NEAR((dialog_rect.left + dialog_rect.right) / 2, (host_rect.left + host_rect.right) / 2, 2);
        if (c.count == 0) {
            // -1 is the value for no selection.
            EXPECT_EQ(-1, list.selection);
            continue;
        }
        EXPECT_EQ(0, list.selection) << c.model;
        EXPECT_EQ(c.first, list.items.front()) << c.model;
        EXPECT_EQ(c.last, list.items.back()) << c.model;
    }
    EXPECT_EQ(Log{}, sim.log()) << "listing the slots asks the instrument nothing";
}

TEST_F(CurveDialogs, CurveSavedAndLoadedBackThroughTheFileDialogs)
{
    listen();
    sim.set("CRVHDR 21,MYPT,SN0042,3,325.0,2");
    sim.set("CRVPT 21,1,100.12345,475.123");
    sim.set("CRVPT 21,2,20.5,77.35");
    // Kept for the end: the slot is deleted in between, so only a complete load can make it equal
    // to this again.
    Log original = sim.curve(21);
    std::string here = current_directory();
    std::string path = dir + "\\saved\\MYPT.340";
    // The file goes to a directory other than the current one; otherwise the check that the file
    // dialogs leave the current directory alone would prove nothing.
    make_dirs({dir + "\\saved"});
    CfHostWindow host;
    CfHelpLog help;
    CLoadCurve dialog(host.hwnd(), &settings);
    CfControl after_load;
    cf_run([&] { dialog.DoModal(); },
           [&](CfDriver &d) {
               HWND w = d.find_window("Curve");
               ASSERT_NE(w, nullptr);
               ASSERT_TRUE(d.select_text(w, IDC_CURVE_SLOTS, "21 - Curve 21"));
               ASSERT_TRUE(d.click(w, IDC_CURVE_SAVE));
               ASSERT_NE(nullptr, d.find_window("Save As"));
               EXPECT_FALSE(cf_wait_cursor_shown()) << "no wait cursor while the user picks a file";
               ASSERT_TRUE(d.answer_file_dialog("Save As", path));
               // ABORT ends the link session, so by then the curve has been read; the file can
               // appear a little later, hence the wait of up to 100 x 50 ms below.
               ASSERT_NE(-1, sim.wait_for("ABORT\r\n"));
               for (int i = 0; i < 100 && !file_is_there(path); i++)
                   Sleep(50);
               // Empties the slot behind the dialog's back. Commands given through sim.set do not
               // enter the log, whose first entry is the dialog's own CRVHDR? query, so the CRVDEL
               // found there later was sent by Load.
               sim.set("CRVDEL 21");
               ASSERT_TRUE(d.click(w, IDC_CURVE_LOAD));
               ASSERT_TRUE(d.answer_file_dialog("Open", path));
               // The new name in the list is the sign that the load is done. After 10 seconds the
               // wait gives up and the checks below report what was shown.
               for (int i = 0; i < 200 && d.control(w, IDC_CURVE_SLOTS).text != "21 - MYPT"; i++)
                   Sleep(50);
               after_load = d.control(w, IDC_CURVE_SLOTS);
               d.screenshot(w, "curve_loaded");
               EXPECT_TRUE(d.click(w, CF_ID_HELP));
               EXPECT_TRUE(d.click(w, IDCANCEL));
           });
    EXPECT_FALSE(cf_wait_cursor_shown());
    EXPECT_EQ("21 - MYPT", after_load.text) << "the loaded slot is named by its file and selected";
    // Index 19 is slot 20, as this model's slots run from 1 without gaps: the neighbour keeps its
    // default name.
    EXPECT_EQ("20 - Curve 20", after_load.items.at(19));
    EXPECT_EQ(here, current_directory()) << "the file dialogs leave the current directory as it was";
    EXPECT_EQ("MYPT", reg_get_string(HKEY_LOCAL_MACHINE, LINK_CURVE_KEY, "dev5_21"));
    // Units stand with five decimals and temperatures with three: 20.5 and 77.35 appear as
    // 20.50000 and 77.350.
    EXPECT_NE(std::string::npos, test_file_text(path).find("001 100.12345     475.123\r\n002 20.50000     77.350\r\n"));
    Log log = sim.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ("CRVHDR?21\r\n", log.front());
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "CRVDEL 21\r\n"));
    EXPECT_EQ(original, sim.curve(21));
    std::vector<CfHelpCall> calls = help.calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(std::string(cf_help_file_path()) + "::/html/CRYV_LoadCurve.htm", calls[0].path);
    EXPECT_EQ(0u, calls[0].command);
}

TEST_F(CurveDialogs, RefusalsAndLinkFailuresAreShownAndLeaveTheInstrumentAlone)
{
    listen();
    std::string bad = dir + "\\nolimit.340";
    // Complete except for the limit line, so the missing limit is the only reason to refuse it.
    write_text_file(bad, "Sensor Model:   NEW\r\nSerial Number:  SN1\r\nData Format:    2\r\n"
                         "Temperature coefficient:  1\r\nNumber of Breakpoints:   1\r\n001 1.0 2.0\r\n");
    ConnectionSettings nowhere = settings_to_nowhere(settings);
    CfHostWindow host;
    std::vector<std::string> messages;
    // The same file is loaded over a working link and over a dead one. Both give the file's
    // message, which shows that the file is checked before the link is opened.
    for (ConnectionSettings *s : {&settings, &nowhere}) {
        CLoadCurve dialog(host.hwnd(), s);
        cf_run([&] { dialog.DoModal(); },
               [&](CfDriver &d) {
                   HWND w = d.find_window("Curve");
                   ASSERT_NE(w, nullptr);
                   ASSERT_TRUE(d.select_text(w, IDC_CURVE_SLOTS, "21 - Curve 21"));
                   if (s == &settings) {
                       /* Cancelled in the file dialog: nothing happens. */
                       ASSERT_TRUE(d.click(w, IDC_CURVE_LOAD));
                       ASSERT_TRUE(d.answer_file_dialog("Open", ""));
                   }
                   ASSERT_TRUE(d.click(w, IDC_CURVE_LOAD));
                   /* By its bare name: the file dialog starts in the current directory. */
                   ASSERT_TRUE(d.answer_file_dialog("Open", "nolimit.340"));
                   messages.push_back(error_box(d));
                   if (s == &nowhere) {
                       // Save fails before any Save As dialog: the link is needed first, and no
                       // file has to be chosen to see the error.
                       ASSERT_TRUE(d.click(w, IDC_CURVE_SAVE));
                       messages.push_back(error_box(d));
                   }
                   EXPECT_TRUE(d.click(w, IDCANCEL));
               });
    }
    EXPECT_EQ(std::vector<std::string>({"No SetPoint Limit defined in file", "No SetPoint Limit defined in file",
                                        "Can't open communications to device - check settings"}),
              messages);
    EXPECT_EQ(Log{}, sim.log()) << "nothing reached the instrument";
    // Error 2 is "file not found": a refused load leaves no remembered name for the slot.
    EXPECT_EQ("<error 2>", reg_get_string(HKEY_LOCAL_MACHINE, LINK_CURVE_KEY, "dev5_21"));
}

TEST_F(CurveDialogs, CommandSentWithEnterAndAQueryReplyShown)
{
    listen();
    // With the live readings off, the value set next stays put and the reply can be compared as
    // exact text.
    sim.live(false);
    sim.reading("A", "kelvin", 77.35);
    CfHostWindow host;
    CfHelpLog help;
    CSendCommand dialog(host.hwnd(), &settings);
    CfControl at_open, query, setting;
    std::string empty_message;
    cf_run([&] { dialog.DoModal(); },
           [&](CfDriver &d) {
               HWND w = d.find_window("Send Command");
               ASSERT_NE(w, nullptr);
               at_open = d.control(w, IDC_COMMAND_REPLY);
               // The command field is still empty, so this brings up the error box; the log at the
               // end shows that nothing was sent for it.
               ASSERT_TRUE(d.click(w, IDC_COMMAND_SEND));
               empty_message = error_box(d);
               ASSERT_TRUE(d.set_text(w, IDC_COMMAND_TEXT, "KRDG? A"));
               ASSERT_TRUE(d.press_key(w, IDC_COMMAND_TEXT, VK_RETURN));
               for (int i = 0; i < 200 && d.control(w, IDC_COMMAND_REPLY).text.empty(); i++)
                   Sleep(50);
               query = d.control(w, IDC_COMMAND_REPLY);
               d.screenshot(w, "send_command");
               ASSERT_TRUE(d.set_text(w, IDC_COMMAND_TEXT, "SETP 1,4.5"));
               ASSERT_TRUE(d.click(w, IDC_COMMAND_SEND));
               ASSERT_NE(-1, sim.wait_for("SETP 1,4.5\r\n"));
               // The search starts at log entry 2, past the query and its ABORT. From the start it
               // would find that first ABORT at once, and the reply field could be read before the
               // setting is finished.
               ASSERT_NE(-1, sim.wait_for("ABORT\r\n", 2));
               setting = d.control(w, IDC_COMMAND_REPLY);
               EXPECT_TRUE(d.click(w, CF_ID_HELP));
               EXPECT_TRUE(d.click(w, IDCANCEL));
           });
    EXPECT_EQ("", at_open.text);
    EXPECT_EQ("No Command Entered to Send", empty_message);
    EXPECT_EQ("+77.3500\r\n", query.text) << "the reply as received";
    EXPECT_EQ("", setting.text) << "the last reply is cleared; a setting has none";
    // Each command has a link session of its own, closed by ABORT.
    EXPECT_EQ(Log({"KRDG? A\r\n", "ABORT\r\n", "SETP 1,4.5\r\n", "ABORT\r\n"}), sim.log());
    std::vector<CfHelpCall> calls = help.calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(std::string(cf_help_file_path()) + "::/html/CRYV_SendCommand.htm", calls[0].path);
}

TEST_F(CurveDialogs, CommandFailuresAreShown)
{
    listen();
    ConnectionSettings nowhere = settings_to_nowhere(settings);
    CfHostWindow host;
    std::vector<std::string> messages;
    // The first pass fails on opening the link, the second on reading the reply, and the two give
    // different messages.
    for (ConnectionSettings *s : {&nowhere, &settings}) {
        CSendCommand dialog(host.hwnd(), s);
        cf_run([&] { dialog.DoModal(); },
               [&](CfDriver &d) {
                   HWND w = d.find_window("Send Command");
                   ASSERT_NE(w, nullptr);
                   if (s == &settings)
                       sim.fault("noreply 1 KRDG?");
                   ASSERT_TRUE(d.set_text(w, IDC_COMMAND_TEXT, "KRDG? A"));
                   ASSERT_TRUE(d.click(w, IDC_COMMAND_SEND));
                   messages.push_back(error_box(d));
                   EXPECT_TRUE(d.click(w, IDCANCEL));
               });
    }
    EXPECT_EQ(std::vector<std::string>({"Can't open communications to device - check settings",
                                        "Can't read response device - check settings or command"}),
              messages);
}
