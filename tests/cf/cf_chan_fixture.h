/* The channel dialogs' test fixture: one device of a chosen model with one channel
 * of a kind, the host's window, the library, and a run of DLL_ConfigChanDevSpecific
 * on that channel while the test works the dialog. The hardware area is read and
 * written by its byte offsets in the channel record (analogue area at +188,
 * digital at +192), never through the library's views.
 *
 * Used by test_cf_ai.cpp, test_cf_ao.cpp and test_cf_digital.cpp. */
#ifndef CRYVA_TESTS_CF_CHAN_FIXTURE_H
#define CRYVA_TESTS_CF_CHAN_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cf_host.h"

/* Byte offsets in the channel record. */
namespace chan {
constexpr size_t kAnalogue = 188;
constexpr size_t kDigital = 192;
constexpr size_t kRecordEnd = 216;
}  // namespace chan

class ChanDialogTest : public ::testing::Test {
protected:
    /* Prepares the device and one zeroed channel of `kind`; the test then fills its
     * area and calls Run. */
    void Prepare(int16_t model, int kind)
    {
        ASSERT_TRUE(cf_load_library(&lib_));
        host_.set_model(model);
        kind_ = kind;
        channel_ = host_.add_channels(kind, 1);
        changed_ = 0;
    }
    uint8_t *channel() { return channel_; }
    int changed() const { return changed_; }
    /* Runs the export for the channel; `drive` gets the dialog titled `title`. */
    void Run(const char *title, const std::function<void(CfDriver &, HWND)> &drive)
    {
        cf_run([&] { lib_.ConfigChanDevSpecific(window_.hwnd(), host_.device(), kind_, 0, channel_, &changed_); },
               [&](CfDriver &d) {
                   HWND dialog = d.find_window(title);
                   ASSERT_NE(dialog, (HWND)NULL);
                   drive(d, dialog);
               });
    }
    /* Clicks OK and expects the dialog to close without a message. */
    static void ClickOkAndClose(CfDriver &d, HWND dialog)
    {
        ASSERT_TRUE(d.click(dialog, IDOK));
        EXPECT_TRUE(d.wait_gone(dialog));
    }
    static void CancelAndClose(CfDriver &d, HWND dialog)
    {
        ASSERT_TRUE(d.click(dialog, IDCANCEL));
        EXPECT_TRUE(d.wait_gone(dialog));
    }
    /* Clicks the button and expects the validation message `text`, answers it and
     * checks that the dialog is still open (the test then goes on in it). */
    static void ExpectRefusal(CfDriver &d, HWND dialog, const std::string &text, int button = IDOK)
    {
        ASSERT_TRUE(d.click(dialog, button));
        CfMessage box = d.message_box();
        ASSERT_NE(box.hwnd, (HWND)NULL);
        EXPECT_EQ(box.text, text);
        EXPECT_EQ(box.icon, (UINT)MB_ICONEXCLAMATION);
        d.answer(box);
        EXPECT_TRUE(IsWindow(dialog) && IsWindowVisible(dialog)) << "the dialog stays open";
    }
    /* A pressed key reaches the dialog as input, after press_key has returned: the
     * help calls are waited for before the dialog is closed. */
    static bool WaitForHelpCalls(const CfHelpLog &help, size_t count)
    {
        for (int i = 0; i < 3000; i++) {
            if (help.calls().size() >= count)
                return true;
            Sleep(10);
        }
        return false;
    }
    /* The help calls recorded, each expected for `page` of the library's help file
     * with the display-topic command. */
    static void ExpectHelpCalls(const CfHelpLog &help, size_t count, const std::string &page)
    {
        std::vector<CfHelpCall> calls = help.calls();
        ASSERT_EQ(calls.size(), count);
        const std::string tail = "cryva_cf.chm::/html/" + page;
        for (const CfHelpCall &call : calls) {
            ASSERT_GE(call.path.size(), tail.size());
            EXPECT_EQ(call.path.substr(call.path.size() - tail.size()), tail);
            EXPECT_EQ(call.command, 0u);
            EXPECT_EQ(call.data, 0u);
        }
    }
    /* The whole record, to check that nothing outside a dialog's fields moved. */
    std::vector<uint8_t> Record() const { return std::vector<uint8_t>(channel_, channel_ + chan::kRecordEnd); }

    CfLibrary lib_;
    CfHostRecords host_;
    CfHostWindow window_;
    int kind_ = 0;
    uint8_t *channel_ = nullptr;
    int changed_ = 0;
};

#endif
