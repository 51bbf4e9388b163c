/* The dialog library's exports as the configuration tool calls them: loaded by
 * path, on host records built by byte offset, with the tool's window as owner. */
#include "cf_host.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include <vector>

namespace {

using namespace cfhost;

// Holds what the library tests share: the library loaded by path, and the test program's own
// module as the reference value for the resource handle.
class CfExports : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed load is fatal here, so Google Test skips the test body and no export is called
        // through an unloaded library.
        ASSERT_TRUE(cf_load_library(&lib));
        // With NULL this is the module of the running program. The tests compare the current
        // resource handle with it after an export returns, to see that the library has put the
        // host's handle back.
        host_module = GetModuleHandleA(NULL);
    }
    CfLibrary lib;
    HINSTANCE host_module = NULL;
};

TEST_F(CfExports, OrdinalsNameTheExportsAndTheApplicationLinkIsOpenSsls)
{
    static const struct {
        int ordinal;
        const char *name;
    } kOrdinals[] = {
        {1, "DLL_ConfigAdvanDevSpecific"}, {2, "DLL_ConfigChanDevSpecific"}, {3, "DLL_Debug_Available"},
        {4, "DLL_ExportEx"},               {5, "DLL_ImportEx"},              {6, "DLL_PasteChannel"},
    };
    for (const auto &o : kOrdinals) {
        // MAKEINTRESOURCEA packs the number into the name argument, which makes GetProcAddress
        // look the export up by ordinal instead of by name.
        FARPROC by_ordinal = GetProcAddress(lib.module, MAKEINTRESOURCEA(o.ordinal));
        // Checked before the comparison below, because two failed lookups would both give null and
        // compare equal.
        EXPECT_NE(by_ordinal, nullptr) << o.ordinal;
        EXPECT_EQ(by_ordinal, GetProcAddress(lib.module, o.name)) << o.name;
    }
    /* OpenSSL's table starts with the number of its entries; the streams follow. */
    typedef void **(*Applink)(void);
    Applink applink = (Applink)(void *)GetProcAddress(lib.module, "OPENSSL_Applink");
    ASSERT_NE(applink, nullptr);
    void **table = applink();
    ASSERT_NE(table, nullptr);
    // The count sits in a pointer-sized slot, so it is cast to an integer rather than followed as
    // an address.
    EXPECT_GE((uintptr_t)table[0], 4u);
    EXPECT_NE(table[1], nullptr);
}

TEST_F(CfExports, ExportExClearsTheBufferAndExportsNoText)
{
    CfHostRecords records;
    struct Case {
        const char *what;
        bool buffer;
        int context; /* 0 none, 1 without device, 2 with device */
        int result;
        int length_after; /* -7: untouched */
    };
    // The rows also fix the order of the checks. Without a buffer the answer is 0 even when the
    // device is missing too, so the buffer is judged first. With a buffer, a missing device or
    // context gives -1, yet the buffer is still cleared and the length set to 0.
    static const Case kCases[] = {
        {"no buffer", false, 2, 0, -7},
        {"no buffer nor device", false, 1, 0, -7},
        {"no device", true, 1, -1, 0},
        {"no context", true, 0, -1, 0},
        {"device", true, 2, 0, 0},
    };
    for (const Case &c : kCases) {
        // The 16 bytes past the 2048 are a guard. The 0xAA fill shows both a byte that was not
        // cleared and a write beyond the end.
        std::vector<char> buffer(2048 + 16, (char)0xAA);
        int length = -7;
        void *context = c.context == 0 ? nullptr : records.context(0, c.context == 2);
        int result = lib.ExportEx(context, 0, &length, c.buffer ? buffer.data() : nullptr);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(length, c.length_after) << c.what;
        for (size_t i = 0; i < buffer.size(); i++) {
            // Both values are cast to char: where char is signed, 0xAA is stored as -86 and would
            // not equal the plain integer 0xAA.
            char expected = c.buffer && i < 2048 ? 0 : (char)0xAA;
            if (buffer[i] != expected) {
                ADD_FAILURE() << c.what << ": byte " << i;
                // One mismatch is enough for a case; going on could report up to 2064 bytes.
                break;
            }
        }
    }
    EXPECT_EQ(lib.CurrentResourceHandle(), host_module);
}

/* The import on a device with analogue inputs (3), digital inputs (2) and decoy
 * records where a kind or index out of range would land: a record must only change
 * where the contract says, and never outside the host's arrays. */
class CfImport : public CfExports {
protected:
    // Runs once by the framework and again for each row of the import table, so that a row starts
    // from refilled hardware bytes.
    void SetUp() override
    {
        CfExports::SetUp();
        records.add_channels(0, 3);
        records.add_channels(1, 2);
        records.set_marker("CRYV");
        /* A record of the analogue array that is not of its kind. */
        cf_put_u8(records.channel(0, 2), kChannelType, 2);
        /* Slot 7 (one past the table) and slot -1 (the end of DeviceConfig). */
        decoy_after.assign(kChannelSize, 0);
        // Two records long, with the slot below pointing at the second one. An index of 0 or of -1
        // through that slot therefore lands in memory the test owns and can inspect.
        decoy_before.assign(2 * kChannelSize, 0);
        // A slot of the array table is 4 bytes wide, so kind 7 is read at 28 bytes past its start
        // and kind -1 at 4 bytes before it.
        cf_put_ptr(records.device(), kChannelArrays + 7 * 4, decoy_after.data());
        cf_put_ptr(records.device(), kChannelArrays - 4, decoy_before.data() + kChannelSize);
        // The counts here must match the add_channels calls above: three analogue records and two
        // digital ones.
        for (int kind : {0, 1})
            for (size_t i = 0; i < (kind == 0 ? 3u : 2u); i++)
                fill_hardware(records.channel(kind, i));
        // The decoys are zero-filled, so their type byte is 0 like that of an analogue input. An
        // import that reached one would take it for a record it may clear, and the changed bytes
        // would show it.
        fill_hardware(decoy_after.data());
        fill_hardware(decoy_before.data());
        fill_hardware(decoy_before.data() + kChannelSize);
    }
    // Fills 24 bytes although the import clears 16; the last 8 show a clear that runs too far.
    static void fill_hardware(uint8_t *record) { memset(record + kChannelHardware, 0x5A, 24); }
    /* The analogue hardware bytes (188..203) all cleared, the rest as filled. */
    static bool cleared(const uint8_t *record)
    {
        // Bytes 0 to 15 must be zero and bytes 16 to 23 must still hold 0x5A, so a clear that is
        // too short fails as well as one that is too long.
        for (size_t i = 0; i < 24; i++)
            if (record[kChannelHardware + i] != (i < 16 ? 0 : 0x5A))
                return false;
        return true;
    }
    static bool untouched(const uint8_t *record)
    {
        for (size_t i = 0; i < 24; i++)
            if (record[kChannelHardware + i] != 0x5A)
                return false;
        return true;
    }
    CfHostRecords records;
    std::vector<uint8_t> decoy_after, decoy_before;
};

TEST_F(CfImport, ResultsAndTheClearedHardwareAreaByCase)
{
    struct Case {
        const char *what;
        int context; /* 0 none, 1 without device, 2 with device */
        int kind;
        int index;
        const char *text;
        const char *marker;
        int result;
        // Kept apart from the result because the two are independent: a record can be cleared
        // while the call answers -1, and left alone while it answers 0.
        int cleared_index; /* the analogue record that is cleared; -1: none */
    };
    // The record is cleared before the text is judged: "x CRY y" lacks the marker and gives -1,
    // but record 0 is cleared all the same. Success needs text that is not empty and contains the
    // marker, so an empty marker accepts "a" and still refuses "". For a record of another type
    // the text alone decides the result and no bytes change.
    static const Case kCases[] = {
        {"no text", 2, 0, 0, nullptr, "CRYV", -1, -1},
        {"no device", 1, 0, 0, "CRYV", "CRYV", -1, -1},
        {"no context", 0, 0, 0, "CRYV", "CRYV", -1, -1},
        {"kind past the table", 2, 7, 0, "CRYV", "CRYV", -1, -1},
        {"negative kind", 2, -1, 0, "CRYV", "CRYV", -1, -1},
        {"kind without an array", 2, 5, 0, "CRYV", "CRYV", -1, -1},
        {"negative index", 2, 0, -1, "CRYV", "CRYV", -1, -1},
        {"digital input record", 2, 1, 1, "CRYV", "CRYV", 0, -1},
        {"record of another kind", 2, 0, 2, "CRYV", "CRYV", 0, -1},
        {"empty text", 2, 0, 1, "", "CRYV", -1, 1},
        {"text with the marker", 2, 0, 1, "x CRYV y", "CRYV", 0, 1},
        {"text without the marker", 2, 0, 0, "x CRY y", "CRYV", -1, 0},
        {"empty marker, some text", 2, 0, 0, "a", "", 0, 0},
        {"empty marker, empty text", 2, 0, 0, "", "", -1, 0},
    };
    for (const Case &c : kCases) {
        // Without this refill, record 1 would still be cleared from the row "text with the marker"
        // when the next row expects it untouched.
        SetUp();
        // Must follow SetUp, which puts the marker back to "CRYV".
        records.set_marker(c.marker);
        void *context = c.context == 0 ? nullptr : records.context(c.kind, c.context == 2);
        EXPECT_EQ(lib.ImportEx(context, c.index, c.text), c.result) << c.what;
        // Looks at the whole analogue array, so that a clear of the right size in the wrong record
        // is caught as well.
        for (size_t i = 0; i < 3; i++)
            EXPECT_TRUE((int)i == c.cleared_index ? cleared(records.channel(0, i)) : untouched(records.channel(0, i)))
                << c.what << ": analogue record " << i;
        for (size_t i = 0; i < 2; i++)
            EXPECT_TRUE(untouched(records.channel(1, i))) << c.what << ": digital record " << i;
        // Covers the slot past the table and both halves of the block before it, where a negative
        // kind or index would lead.
        EXPECT_TRUE(untouched(decoy_after.data()) && untouched(decoy_before.data()) &&
                    untouched(decoy_before.data() + kChannelSize))
            << c.what << ": a record outside the host's arrays was written";
    }
    EXPECT_EQ(lib.CurrentResourceHandle(), host_module);
}

TEST_F(CfExports, PasteCopiesRecordsOfOneKindWhole)
{
    std::vector<uint8_t> source = cf_channel_record(0, "TT101");
    // Since 7 is odd, i * 7 + 1 runs through all 256 byte values before it repeats, so a copy
    // shifted by a few bytes cannot match. The type byte keeps its 0, because records of different
    // types are refused.
    for (size_t i = 0; i < kChannelSize; i++)
        if (i != kChannelType)
            source[i] = (uint8_t)(i * 7 + 1);
    std::vector<uint8_t> target = cf_channel_record(0, "OTHER");
    int changed = 0;
    // The four numbers differ from the zeros of the second call below, and both calls are expected
    // to report the change in the same way.
    lib.PasteChannel(1, 2, 3, 4, target.data(), source.data(), &changed);
    EXPECT_EQ(target, source);
    EXPECT_EQ(changed, 1);
    /* Equal records still count as a change: the tool asked for the paste. */
    changed = 0;
    lib.PasteChannel(0, 0, 0, 0, target.data(), source.data(), &changed);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(lib.CurrentResourceHandle(), host_module);
}

TEST_F(CfExports, PasteOfAnotherKindIsRefusedWithTheLibrarysMessage)
{
    CfHostWindow host;
    std::vector<uint8_t> source = cf_channel_record(2, "AO1");
    std::vector<uint8_t> target = cf_channel_record(0, "AI1");
    const std::vector<uint8_t> before = target;
    // Neither 0 nor 1, so that a write of either value to the flag would be noticed.
    int changed = 5;
    CfMessage box;
    HINSTANCE during = NULL;
    // The export blocks while its message box is open, so the second function has to drive the box
    // from another thread. What it learns is stored in locals and checked after both have
    // finished.
    cf_run([&] { lib.PasteChannel(0, 0, 0, 0, target.data(), source.data(), &changed); },
           [&](CfDriver &d) {
               box = d.message_box();
               // Read while the box is still up, since this is the moment at which the library's
               // own module must be the current one.
               during = lib.CurrentResourceHandle();
               d.screenshot(box.hwnd, "paste_refused");
               // Comes last: once the box is answered it closes and the export returns, and
               // neither the window nor the handle in use could be observed any more.
               d.answer(box);
           });
    EXPECT_EQ(box.text, "Error - Can not paste channels of different types.");
    EXPECT_EQ(box.icon, (UINT)MB_ICONEXCLAMATION);
    EXPECT_EQ(target, before);
    EXPECT_EQ(changed, 5);
    EXPECT_EQ(during, (HINSTANCE)lib.module);
    EXPECT_EQ(lib.CurrentResourceHandle(), host_module);
}

TEST_F(CfExports, DigitalInputsOnModelsOtherThan340AreRefused)
{
    CfHostWindow host;
    // Every model gets new records, so nothing one call might have written can reach the next.
    for (int16_t model : {218, 350, 370, 0}) {
        CfHostRecords records;
        records.set_model(model);
        std::vector<uint8_t> channel = cf_channel_record(1, "DI1");
        // A copy of the whole device record, because a refusal must leave the device as well as
        // the channel exactly as it was.
        const std::vector<uint8_t> device_before(records.device(), records.device() + kDeviceSize);
        const std::vector<uint8_t> channel_before = channel;
        int changed = 5;
        CfMessage box;
        HWND box_owner = NULL;
        HINSTANCE during = NULL;
        cf_run([&] { lib.ConfigChanDevSpecific(host.hwnd(), records.device(), 1, 0, channel.data(), &changed); },
               [&](CfDriver &d) {
                   box = d.message_box();
                   // The owner has to be asked for before the answer, as a destroyed window has
                   // none to give.
                   box_owner = GetWindow(box.hwnd, GW_OWNER);
                   during = lib.CurrentResourceHandle();
                   d.answer(box);
               });
        EXPECT_EQ(box.text, "Digital Inputs Only Supported on 340") << model;
        EXPECT_EQ(box.icon, (UINT)MB_ICONERROR) << model;
        EXPECT_EQ(box_owner, host.hwnd()) << model;
        EXPECT_EQ(during, (HINSTANCE)lib.module) << model;
        EXPECT_EQ(lib.CurrentResourceHandle(), host_module) << model;
        EXPECT_EQ(changed, 5) << model;
        EXPECT_EQ(channel, channel_before) << model;
        EXPECT_EQ(std::vector<uint8_t>(records.device(), records.device() + kDeviceSize), device_before) << model;
    }
}

TEST_F(CfExports, AWindowArgumentThatIsNoWindowMeansTheActiveWindow)
{
    CfHostWindow host;
    CfHostRecords records;
    // Model 218 makes the call for a digital input end in the refusal box, which is enough of a
    // window to read an owner from.
    records.set_model(218);
    std::vector<uint8_t> channel = cf_channel_record(1, "DI1");
    int changed = 0;
    HWND box_owner = NULL;
    // 0x7ff0 is not null but names no window, so a check for null alone would not lead to the
    // active window.
    cf_run([&] { lib.ConfigChanDevSpecific((HWND)(uintptr_t)0x7ff0, records.device(), 1, 0, channel.data(), &changed); },
           [&](CfDriver &d) {
               CfMessage box = d.message_box();
               box_owner = GetWindow(box.hwnd, GW_OWNER);
               d.answer(box);
           });
    EXPECT_EQ(box_owner, host.hwnd());
}

TEST_F(CfExports, KindsWithoutADialogShowNothingAndRestoreTheResourceHandle)
{
    CfHostWindow host;
    CfHostRecords records;
    records.set_model(340);
    for (int kind : {4, 5, 6, 7, -1}) {
        // The mask turns kind -1 into 7, which gives the record a type that is not negative, while
        // the call below still receives -1 itself.
        std::vector<uint8_t> channel = cf_channel_record(kind & 7, "X");
        const std::vector<uint8_t> before = channel;
        int changed = 5;
        /* A window opened here would be left to the harness, which fails the case. */
        cf_run([&] { lib.ConfigChanDevSpecific(host.hwnd(), records.device(), kind, 0, channel.data(), &changed); },
               [](CfDriver &) {});
        EXPECT_EQ(changed, 5) << kind;
        EXPECT_EQ(channel, before) << kind;
        EXPECT_EQ(lib.CurrentResourceHandle(), host_module) << kind;
    }
    // Run through the harness as well, so that a window opened by this export would be noticed.
    cf_run([&] { lib.Debug_Available(); }, [](CfDriver &) {});
    EXPECT_EQ(lib.CurrentResourceHandle(), host_module);
}

/* Every export that shows a dialog: the library carries its template, the dialog
 * runs with the library's resources, belongs to the host's window (the device
 * dialog, which receives no window, to the active one), answers F1 with its topic
 * in the help file beside the library, and Cancel leaves the channel record alone;
 * afterwards the host's resource handle is back. */
TEST_F(CfExports, EveryDialogRunsOnTheLibrarysResourcesAndGivesThemBack)
{
    struct Case {
        const char *title;
        int template_id;
        int kind; /* -1: the device dialog */
        int16_t model;
        const char *topic;
    };
    static const Case kCases[] = {
        {"Advanced Device Specific Configuration", 133, -1, 340, "Advanced_Spec"},
        {"Analog Input Device Specific Configuration", 132, 0, 340, "AI_Chan_Spec"},
        {"Digital Input Device Specific Configuration", 103, 1, 340, "DICHANDEVSPEC"},
        {"Analog Output Device Specific Configuration", 104, 2, 340, "AOCHANDEVSPEC"},
        {"Digital Output Device Specific Configuration", 105, 3, 340, "DOCHANDEVSPEC"},
    };
    std::string library = cf_library_path();
    const std::string help_file = library.substr(0, library.size() - 3) + "chm";
    CfHostWindow host;
    for (const Case &c : kCases) {
        SetActiveWindow(host.hwnd());
        EXPECT_NE(FindResourceA(lib.module, MAKEINTRESOURCEA(c.template_id), (LPCSTR)RT_DIALOG), nullptr)
            << c.title;
        CfHostRecords records;
        records.set_model(c.model);
        std::vector<uint8_t> channel = cf_channel_record(c.kind < 0 ? 0 : c.kind, "CH1");
        const std::vector<uint8_t> channel_before = channel;
        int changed = 0;
        HINSTANCE during = NULL;
        HWND owner = NULL, dialog = NULL;
        CfHelpLog help;
        cf_run([&] {
            if (c.kind < 0)
                lib.ConfigAdvanDevSpecific(nullptr, records.device(), &changed);
            else
                lib.ConfigChanDevSpecific(host.hwnd(), records.device(), c.kind, 0, channel.data(), &changed);
        },
               [&](CfDriver &d) {
                   HWND w = d.find_window(c.title);
                   ASSERT_NE(w, nullptr);
                   dialog = w;
                   during = lib.CurrentResourceHandle();
                   owner = GetWindow(w, GW_OWNER);
                   d.press_key(w, IDCANCEL, VK_F1);
                   for (int i = 0; i < 500 && help.calls().empty(); i++)
                       Sleep(10);
                   d.click(w, IDCANCEL);
               });
        EXPECT_EQ(during, (HINSTANCE)lib.module) << c.title;
        EXPECT_EQ(owner, host.hwnd()) << c.title;
        EXPECT_EQ(channel, channel_before) << c.title;
        std::vector<CfHelpCall> calls = help.calls();
        ASSERT_EQ(calls.size(), 1u) << c.title;
        EXPECT_EQ(calls[0].window, (uintptr_t)dialog) << c.title;
        EXPECT_EQ(calls[0].path, help_file + "::/html/CRYV_" + c.topic + ".htm") << c.title;
        EXPECT_EQ(calls[0].command, 0u) << c.title;
        EXPECT_EQ(lib.CurrentResourceHandle(), host_module) << c.title;
    }
}

}  // namespace

namespace {

/* One number of the help file's directory (7 bits a byte, high bit: more follow). */
bool read_encint(const std::vector<uint8_t> &chm, size_t &at, uint64_t &value)
{
    value = 0;
    for (int n = 0; n < 9 && at < chm.size(); n++) {
        uint8_t b = chm[at++];
        value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80))
            return true;
    }
    return false;
}

/* The length of the file `name` as the help file's directory lists it (each entry:
 * the name's length, the name, its section, offset and length); -1 when it is not
 * listed. The directory is stored plain, the pages compressed: the name found with
 * its length in front is the directory's entry. */
long long listed_length(const std::vector<uint8_t> &chm, const std::string &name)
{
    std::string entry = std::string(1, (char)name.size()) + name;
    auto found = std::search(chm.begin(), chm.end(), entry.begin(), entry.end());
    if (found == chm.end())
        return -1;
    size_t at = (size_t)(found - chm.begin()) + entry.size();
    uint64_t section, offset, length;
    if (!read_encint(chm, at, section) || !read_encint(chm, at, offset) || !read_encint(chm, at, length))
        return -1;
    return (long long)length;
}

/* The help file beside the library holds its index and every topic page that a
 * dialog opens (the pages' names as the dialogs ask for them, after "::"), each
 * with content. */
TEST(CfHelpFile, HoldsEveryTopicPageTheDialogsOpen)
{
    std::vector<uint8_t> chm = read_file(test_bin_path("cryva_cf.chm"));
    ASSERT_GT(chm.size(), 4u);
    EXPECT_EQ(std::string(chm.begin(), chm.begin() + 4), "ITSF");
    static const char *const kPages[] = {
        "/html/index.htm",
        "/html/CRYV_Advanced_Spec.htm",
        "/html/CRYV_AI_Chan_Spec.htm",
        "/html/CRYV_AOCHANDEVSPEC.htm",
        "/html/CRYV_DICHANDEVSPEC.htm",
        "/html/CRYV_DOCHANDEVSPEC.htm",
        "/html/CRYV_LoadCurve.htm",
        "/html/CRYV_SendCommand.htm",
    };
    for (const char *page : kPages)
        EXPECT_GT(listed_length(chm, page), 0) << page;
    EXPECT_EQ(listed_length(chm, "/html/CRYV_NoSuchTopic.htm"), -1);
}

}  // namespace
