/* The channel configuration saver: records at their file positions behind the
 * save's stamp, channel XML ids, a merging save that leaves the other channels as
 * they were, a fresh file granted only for the whole kind, the XML form read back
 * through the readers, failures that must not pass for success, the files each
 * WriteXML setting writes, the change entries under each save's own context, and
 * the kind display names.
 *
 * Extension libraries: ext_stub_plain (no entries) and ext_xml (Ex_DoXml, typed
 * hardware areas and 8 bytes of extra data per channel, whose size the test can
 * set through CRYVA_EXT_XML_EXTRA_SIZE). */
#include "save_fixture.h"
#include "save_records.h"

#include <errno.h>
#include <string.h>

#include <map>

#include "VNT_CFGSAVE.h"
#include "VNT_CHANFILE.h"
#include "VNT_CHANNEL.h"
#include "VNT_CHANSAVE.h"
#include "VNT_TIMESTAMP.h"
#include "VNT_XML.h"

using save_fixture::aged;
using save_fixture::age_file;
using save_fixture::events;

namespace {

// first is a zero-based index while XML ids and log entries count from 1: records(4, 5) makes
// channels 5 to 9.
std::vector<ChannelConfig> records(int first, int count, float high_limit = 10)
{
    std::vector<ChannelConfig> out;
    for (int i = 0; i < count; i++)
        out.push_back(test_channel(first + i, 0, high_limit));
    return out;
}

/* The text of the Channel element of id in a channel XML file ("" when missing). */
std::string channel_text(const std::string &xml, int id)
{
    // The closing quote belongs to the search text, so id 1 does not match channel 10.
    std::string open = "<Channel id=\"" + std::to_string(id) + "\">";
    size_t at = xml.find(open);
    if (at == std::string::npos)
        return "";
    size_t end = xml.find("</Channel>", at);
    // The closing tag is left out of the result. An element that is never closed counts as
    // missing.
    return end == std::string::npos ? "" : xml.substr(at, end - at);
}

std::vector<int> channel_ids(const std::string &xml)
{
    std::vector<int> ids;
    // 13 is the length of the searched text, so atoi starts at the first digit and stops at the
    // quote. The at++ steps off the current match, without which find would return it for ever.
    // Ids keep document order, and a duplicate would appear twice.
    for (size_t at = 0; (at = xml.find("<Channel id=\"", at)) != std::string::npos; at++)
        ids.push_back(atoi(xml.c_str() + at + 13));
    return ids;
}

// Wraps the saver for one directory of the SaveTree fixture. The tests pick a library and the
// switches first, then save and look at the files; the helpers read from disk on every call, so
// text fetched before a second save stays valid for comparison.
class ChannelSave : public save_fixture::SaveTree {
protected:
    int save(const std::vector<ChannelConfig> &r, int first, const void *extra = NULL, int extra_size = 0,
             const char *extra_name = NULL, int kind = KIND_AI)
    {
        // The count comes from the vector, so first + r.size() is the end of the saved range.
        return cfg_save_channels_at("tester", dir.c_str(), kind, r.data(), first, (int)r.size(), extra, extra_size,
                                    extra_name);
    }
    std::string xml() const { return test_file_text(at("ai.xml")); }
    // The schema lies under the tree's root and not beside the channel file, so tests that clear
    // the directory's files must delete it separately.
    std::string schema() const { return root + "\\SCHEMA\\cfgt_ai.xsd"; }
    /* Reads channels 1 .. count through the readers (ReadXML on). */
    int read_back(int count, std::vector<ChannelConfig> &out)
    {
        // The old contents are dropped, so a record the reader leaves alone cannot pass with
        // values from an earlier call.
        out.assign((size_t)count, ChannelConfig());
        return cfg_read_channels(dir.c_str(), KIND_AI, out.data(), 0, count, NULL, 0, NULL);
    }
};

/* ---- positions, ids, merging ---- */

TEST_F(ChannelSave, ChannelsFiveToNineAndAMergeOfOne)
{
    library("ext_xml.dll");
    switch_value("WriteXML", "BOTH");
    std::vector<ChannelConfig> five = records(4, 5);
    Timestamp before;
    timestamp_now(&before);
    ASSERT_EQ(save(five, 4), 0) << xml_ErrorText();

    std::vector<uint8_t> file = read_file(at("ai"));
    // Eight bytes of stamp and nine records make 1952 bytes. Saving from index 4 into a new file
    // still gives channels 1 to 4 their places, filled with zeros.
    ASSERT_EQ(file.size(), 8u + 9 * 216);
    Timestamp stamp;
    memcpy(&stamp, file.data(), sizeof stamp);
    // The stamp is taken during the save, so it is compared with a tolerance of two minutes
    // instead of for equality.
    EXPECT_LE(abs(timestamp_diff_ms(&stamp, &before)), 120000) << "the save's time at offset 0";
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 8, file.begin() + 8 + 4 * 216), std::vector<uint8_t>(4 * 216, 0));
    EXPECT_EQ(memcmp(file.data() + 8 + 4 * 216, five.data(), 5 * 216), 0);
    std::string first_xml = xml();
    // Unlike the binary file, the XML gets no entries for the four channels before the first saved
    // one.
    EXPECT_EQ(channel_ids(first_xml), (std::vector<int>{5, 6, 7, 8, 9}));
    EXPECT_TRUE(file_is_there(schema())) << "more than one channel";

    /* Channel 7 alone, merged: every other record and Channel element as it was. */
    DeleteFileA(schema().c_str());
    // Index 6 is channel 7. Its limit of 12.5 is exact as a float and differs from the 10 of the
    // first save, so old and new text can be told apart.
    std::vector<ChannelConfig> seven = {test_channel(6, 0, 12.5f)};
    ASSERT_EQ(save(seven, 6), 0) << xml_ErrorText();
    std::vector<uint8_t> after = read_file(at("ai"));
    ASSERT_EQ(after.size(), file.size());
    for (int c = 0; c < 9; c++) {
        SCOPED_TRACE(c + 1);
        // Index 6 must equal the new record and the others the bytes read before the merge. The
        // stamp is left out because the second save may renew it.
        const uint8_t *want = c == 6 ? (const uint8_t *)&seven[0] : file.data() + 8 + c * 216;
        EXPECT_EQ(memcmp(after.data() + 8 + c * 216, want, 216), 0);
    }
    std::string merged = xml();
    EXPECT_EQ(channel_ids(merged), (std::vector<int>{5, 6, 7, 8, 9}));
    for (int id : {5, 6, 8, 9})
        EXPECT_EQ(channel_text(merged, id), channel_text(first_xml, id)) << id;
    EXPECT_NE(channel_text(merged, 7).find("<HighAlarmLimit>12.5</HighAlarmLimit>"), std::string::npos) << merged;
    EXPECT_EQ(channel_text(merged, 7).find("<HighAlarmLimit>10</HighAlarmLimit>"), std::string::npos) << merged;
    /* Replaced in place, dotted names too, never added a second time. */
    for (const char *element : {"<HighAlarmLimit>", "<Analogue.Range>", "<Tag>"}) {
        std::string seven_text = channel_text(merged, 7);
        size_t first_at = seven_text.find(element);
        EXPECT_NE(first_at, std::string::npos) << element;
        // Searching again from just behind the first hit finds a second copy if the merge had
        // appended the element instead of replacing it.
        EXPECT_EQ(seven_text.find(element, first_at + 1), std::string::npos) << element;
    }
    EXPECT_FALSE(file_is_there(schema())) << "a single channel writes no schema";
}

TEST_F(ChannelSave, ChannelXmlReadsBackThroughTheReader)
{
    library("ext_xml.dll");
    switch_value("WriteXML", "XML");
    switch_value("ReadXML", "ON");
    // Mixes the two record forms and includes zero and a negative fraction. The limits are exact
    // in binary, so the trip through text can be checked byte for byte.
    std::vector<ChannelConfig> saved = {test_channel(0, 0, 10), test_channel(1, 1, 0), test_channel(2, 0, -4.25f)};
    ExtXmlChannelExtra extra[3] = {{1.5f, 10, 0}, {0, 0, 0}, {-2.0f, 65535, 0}};
    ASSERT_EQ(save(saved, 0, extra, sizeof extra, "extra.dat"), 0) << xml_ErrorText();
    // With no binary files on disk, the values read back below can only have come from the XML.
    EXPECT_FALSE(file_is_there(at("ai"))) << "XML only";
    EXPECT_FALSE(file_is_there(at("extra.dat"))) << "XML only";

    std::vector<ChannelConfig> back((size_t)3);
    ExtXmlChannelExtra back_extra[3];
    // Filled with a pattern so that extra data the reader never set cannot pass for a value read
    // back.
    memset(back_extra, 0x5A, sizeof back_extra);
    ASSERT_EQ(cfg_read_channels(dir.c_str(), KIND_AI, back.data(), 0, 3, back_extra, sizeof back_extra, "extra.dat"),
              0)
        << xml_ErrorText();
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i + 1);
        // Compares all 216 bytes, so reserved bytes and unused text behind a terminator must
        // survive as well as the named fields.
        EXPECT_EQ(memcmp(&back[i], &saved[i], sizeof saved[i]), 0);
    }
    EXPECT_EQ(back_extra[0].Setpoint, 1.5f);
    EXPECT_EQ(back_extra[0].Ramp, 10);
    EXPECT_EQ(back_extra[2].Setpoint, -2.0f);
    EXPECT_EQ(back_extra[2].Ramp, 65535);
}

TEST_F(ChannelSave, AFreshFileIsWrittenOnlyForTheWholeKind)
{
    library("ext_xml.dll");
    switch_value("WriteXML", "XML");
    switch_value("ReadXML", "ON");
    struct Case {
        const char *label;
        int first, count;
        bool fresh; /* the file is written anew */
    } cases[] = {
        {"one channel in the middle", 2, 1, false},
        {"from the first channel, fewer than the file holds", 0, 3, false},
        {"the whole kind", 0, 5, true},
        {"more than the file holds", 0, 6, true},
        /* ids 2 to 7: past the file's last id, but channel 1 is not among them */
        {"from the second channel past the file's last", 1, 6, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        DeleteFileA(at("ai.xml").c_str());
        ASSERT_EQ(save(records(0, 5), 0), 0) << xml_ErrorText();
        /* Something of the old file that only a fresh file drops. */
        std::string planted = xml();
        size_t end = planted.find("</Channel>");
        planted.insert(end, "<Custom>kept</Custom>");
        write_text_file(at("ai.xml"), planted);

        std::vector<ChannelConfig> r = records(c.first, c.count, 20);
        ASSERT_EQ(cfg_save_channels_fresh(NULL, dir.c_str(), KIND_AI, r.data(), c.first, c.count, NULL, 0, NULL), 0)
            << xml_ErrorText();
        std::string now = xml();
        EXPECT_EQ(now.find("<Custom>kept</Custom>") == std::string::npos, c.fresh) << now;
        std::vector<int> ids = channel_ids(now);
        EXPECT_GE(ids.size(), 5u);
        std::vector<ChannelConfig> back;
        ASSERT_EQ(read_back(5, back), 0) << xml_ErrorText();
        for (int i = 0; i < 5; i++) {
            bool saved_now = i >= c.first && i < c.first + c.count;
            EXPECT_EQ(back[i].analog.HighAlarmLimit, saved_now ? 20 : 10) << i + 1;
        }
    }
}

TEST_F(ChannelSave, AChannelXmlThatDoesNotParseFailsAMergingSave)
{
    library("ext_xml.dll");
    switch_value("WriteXML", "XML");
    // Tag is closed by the Channel end tag, so the text is not well-formed and there is nothing a
    // merge could build on.
    const std::string broken = "<Channels><Channel id=\"1\"><Tag>x</Channel>";
    write_text_file(at("ai.xml"), broken);
    errno = 0;
    EXPECT_EQ(save(records(1, 1), 1), -1);
    EXPECT_EQ(errno, XML_CONFIG_ERROR);
    EXPECT_EQ(xml(), broken);
    // The failure is reported exactly once, with the same text that xml_ErrorText returns.
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0], xml_ErrorText());
    /* A fresh file of the whole kind may take its place: nothing readable is lost. */
    std::vector<ChannelConfig> two = records(0, 2);
    ASSERT_EQ(cfg_save_channels_fresh(NULL, dir.c_str(), KIND_AI, two.data(), 0, 2, NULL, 0, NULL), 0)
        << xml_ErrorText();
    EXPECT_EQ(channel_ids(xml()), (std::vector<int>{1, 2}));
}

TEST_F(ChannelSave, ComThatCannotStartIsAFailure)
{
    library("ext_xml.dll");
    switch_value("WriteXML", "XML");
    // Makes the start of COM report an error, so the XML cannot be written although the library
    // and the switch ask for it.
    cfg_seam_com_result(CO_E_INIT_TLS);
    std::vector<ChannelConfig> two = records(0, 2);
    errno = 0;
    EXPECT_EQ(save(two, 0), -1);
    EXPECT_EQ(errno, XML_CONFIG_ERROR);
    // The XML writer is also called directly, to show that it returns the failure itself and does
    // not leave it to the save around it.
    EXPECT_EQ(cfg_write_channel_xml(NULL, dir.c_str(), KIND_AI, two.data(), 0, 2, NULL, 0, 1), -1);
    EXPECT_FALSE(file_is_there(at("ai.xml")));
    EXPECT_FALSE(file_is_there(schema()));
}

/* The sizes of the files "ai.xml*" of the directory: the channel XML file and
 * whatever a save writes beside it. */
std::map<std::string, uint64_t> xml_file_sizes(const std::string &dir)
{
    std::map<std::string, uint64_t> sizes;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir + "\\ai.xml*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return sizes;
    do
        sizes[found.cFileName] = (uint64_t)found.nFileSizeHigh << 32 | found.nFileSizeLow;
    while (FindNextFileA(search, &found));
    FindClose(search);
    return sizes;
}

/* A saver killed while the DOM writes the channel XML file leaves a whole file: the
 * one before the save, or the new one once it stands in its place; a later save
 * goes on from there. The saver (tests/tools/xml_saver.exe) writes a large file
 * again and again; it is killed as soon as a file of that name grows, which is
 * within the DOM's writing. */
TEST_F(ChannelSave, ASaverKilledWhileItWritesLeavesTheFileWhole)
{
    library("ext_xml.dll");
    switch_value("WriteXML", "XML");
    ASSERT_EQ(save(records(0, 5), 0), 0) << xml_ErrorText();
    const int count = 1500;
    auto whole_new = [&](const std::string &text) {
        return channel_ids(text).size() == (size_t)count && text.size() > 12 &&
               text.compare(text.size() - 12, 12, "</Channels>\n") == 0;
    };
    for (int kill = 1; kill <= 3; kill++) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        const std::string before_text = xml();
        const std::map<std::string, uint64_t> before = xml_file_sizes(dir);
        std::string command = "\"" + test_bin_path("xml_saver.exe") + "\" \"" + dir + "\" " +
                              std::to_string(count) + " 50";
        std::vector<char> line(command.begin(), command.end());
        line.push_back('\0');
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        ASSERT_TRUE(CreateProcessA(NULL, line.data(), NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) << GetLastError();
        CloseHandle(pi.hThread);
        bool writing = false, ended = false;
        for (DWORD start = GetTickCount(); !writing && !ended && GetTickCount() - start < 60000;) {
            for (const auto &file : xml_file_sizes(dir)) {
                auto was = before.find(file.first);
                if (file.second > 0 && (was == before.end() || was->second != file.second))
                    writing = true;
            }
            ended = WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0;
        }
        TerminateProcess(pi.hProcess, 9);
        WaitForSingleObject(pi.hProcess, 30000);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);
        ASSERT_TRUE(writing) << "waited for the saver to write ai.xml; it ended with " << code;
        const std::string now = xml();
        EXPECT_TRUE(now == before_text || whole_new(now))
            << "ai.xml after the kill: " << now.size() << " bytes, ending "
            << now.substr(now.size() > 80 ? now.size() - 80 : 0);
    }
    std::vector<ChannelConfig> two = records(0, 2, 30);
    ASSERT_EQ(save(two, 0), 0) << xml_ErrorText();
    EXPECT_NE(channel_text(xml(), 2).find("<HighAlarmLimit>30</HighAlarmLimit>"), std::string::npos);
}

/* ---- which files a save writes ---- */

TEST_F(ChannelSave, WriteXmlAndLibraryChooseTheFiles)
{
    // One row of library, switch and channel count with the files expected from it. In these rows
    // the binary files and the touched root config go together, and the schema needs both XML
    // output and more than one channel.
    struct Case {
        const char *label;
        const char *dll;
        const char *write_xml;
        int count;
        bool binary, xml, schema, touched;
    } cases[] = {
        {"no Ex_DoXml", "ext_stub_plain.dll", "XML", 2, true, false, false, true},
        {"Ex_DoXml, BIN", "ext_xml.dll", "BIN", 2, true, false, false, true},
        {"Ex_DoXml, BOTH", "ext_xml.dll", "BOTH", 2, true, true, true, true},
        {"Ex_DoXml, XML", "ext_xml.dll", "XML", 2, false, true, true, false},
        {"Ex_DoXml, XML, one channel", "ext_xml.dll", "XML", 1, false, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Files from the previous row would otherwise satisfy or spoil the checks of this one.
        for (const char *f : {"ai", "extra.dat", "ai.xml"})
            DeleteFileA(at(f).c_str());
        DeleteFileA(schema().c_str());
        library(c.dll);
        switch_value("WriteXML", c.write_xml);
        // Set back before the save, so that a renewed file time can be told from one left alone.
        age_file(root + "\\config");
        std::vector<ExtXmlChannelExtra> extra((size_t)c.count, ExtXmlChannelExtra{3.0f, 1, 0});
        ASSERT_EQ(save(records(0, c.count), 0, extra.data(), (int)(extra.size() * sizeof extra[0]), "extra.dat"), 0)
            << xml_ErrorText();
        EXPECT_EQ(file_is_there(at("ai")), c.binary);
        EXPECT_EQ(file_is_there(at("extra.dat")), c.binary);
        EXPECT_EQ(file_is_there(at("ai.xml")), c.xml);
        EXPECT_EQ(file_is_there(schema()), c.schema);
        EXPECT_EQ(!aged(root + "\\config"), c.touched);
        // A touch changes the file's time alone; its contents must stay the same.
        EXPECT_EQ(read_file(root + "\\config"), root_config);
        if (c.binary) {
            const uint8_t *p = (const uint8_t *)extra.data();
            // The extra data file holds exactly the caller's bytes, without the stamp that leads
            // the channel file.
            EXPECT_EQ(read_file(at("extra.dat")), std::vector<uint8_t>(p, p + extra.size() * sizeof extra[0]));
        }
    }
}

TEST_F(ChannelSave, TheCurrentDirectoryFormSavesWhereTheToolStands)
{
    library("ext_stub_plain.dll");
    // cfg_save_channels takes no directory, so the process's current one decides where the file
    // goes.
    ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
    std::vector<ChannelConfig> two = {test_channel(0, 3, 0), test_channel(1, 3, 0)};
    ASSERT_EQ(cfg_save_channels(KIND_DO, two.data(), 0, 2), 0);
    std::vector<uint8_t> file = read_file(at("do"));
    ASSERT_EQ(file.size(), 8u + 2 * 216);
    EXPECT_EQ(memcmp(file.data() + 8, two.data(), 2 * 216), 0);
    /* Nothing to save is no failure and writes nothing. */
    EXPECT_EQ(cfg_save_channels(KIND_DI, NULL, 0, 0), 0);
    EXPECT_FALSE(file_is_there(at("di")));
    errno = 0;
    // 7 is the first number past the kinds 0 to 6 that have display names. errno was cleared just
    // before, so the code found in it comes from this call.
    EXPECT_EQ(cfg_save_channels(7, two.data(), 0, 2), -1);
    EXPECT_EQ(errno, ERROR_INVALID_PARAMETER);
}

/* ---- change entries ---- */

TEST_F(ChannelSave, EachSaveLogsUnderItsOwnContext)
{
    library("ext_stub_plain.dll");
    history_on();
    // The first save has no earlier records to compare with, so it logs nothing and serves as the
    // baseline; the device save with the setting off does the same for AutoEnable.
    ASSERT_EQ(save(records(0, 3), 0), 0);
    uint8_t off = 0, on = 1;
    ASSERT_EQ(cfg_save_device_settings(NULL, dir.c_str(), NULL, 0, NULL, 0, NULL, &off, NULL, NULL, NULL), 0);
    EXPECT_TRUE(history_changes().empty());

    /* A device save, then a channel save, in one process. */
    ASSERT_EQ(cfg_save_device_settings(NULL, dir.c_str(), NULL, 0, NULL, 0, NULL, &on, NULL, NULL, NULL), 0);
    std::vector<ChannelConfig> third = {test_channel(2, 0, 12)};
    ASSERT_EQ(save(third, 2), 0);
    /* With another kind's channel file in the directory, the kind is named. */
    write_file(at("di"), std::vector<uint8_t>(8, 0));
    third[0].analog.HighAlarmLimit = 14;
    ASSERT_EQ(save(third, 2), 0);
    // The list gathers the entries of the whole test. The second channel save compares with the 12
    // just written, not with the baseline of 10.
    EXPECT_EQ(history_changes(), (std::vector<std::string>{
                                     "cfgt_1.AutoEnable OFF -> ON",
                                     "cfgt_1.Channels.3.HighAlarmLimit 10 -> 12",
                                     "cfgt_1.AI.Channels.3.HighAlarmLimit 12 -> 14",
                                 }));
}

TEST_F(ChannelSave, AnalogueToDigitalComparesAgainstAResetRecord)
{
    library("ext_stub_plain.dll");
    history_on();
    ChannelConfig was = test_channel(0, 0, 10);
    // Thirteen characters, so LONGTAGN fills the first piece and AME12 goes into the later ones,
    // at offsets past the 28 bytes that carry over.
    chan_tag_set(&was, "LONGTAGNAME12");
    ASSERT_EQ(save({was}, 0), 0);
    ChannelConfig is = test_channel(0, 1, 0);
    chan_tag_set(&is, "LONGTAGNAME12");
    ASSERT_EQ(save({is}, 0), 0);
    std::vector<std::string> lines = history_changes();
    auto has = [&](const std::string &line) {
        for (const std::string &l : lines)
            if (l == line)
                return true;
        return false;
    };
    /* The first 28 bytes and the Enable bit carry over; the tag's later pieces do not. */
    EXPECT_TRUE(has("cfgt_1.Channels.1.Tag LONGTAGN -> LONGTAGNAME12"));
    // The first description piece holds 16 characters, so the old text ends at "temperatur" and an
    // entry appears although both records were given the same description.
    EXPECT_TRUE(has("cfgt_1.Channels.1.Description Stage temperatur -> Stage temperature"));
    // The old side is empty, which leaves two spaces before the arrow. The digital texts start
    // from the reset record, not from analogue values lying at the same offsets.
    EXPECT_TRUE(has("cfgt_1.Channels.1.HighStateText  -> Open"));
    for (const std::string &l : lines) {
        EXPECT_EQ(l.find(".Enable "), std::string::npos) << l;
        EXPECT_EQ(l.find(".Type "), std::string::npos) << l;
    }
}

/* The extra data's sizes come from the extension library and are bounded by the
 * caller's buffer on the history path and, where the XML form is written, on the
 * XML writer's path too. */
TEST_F(ChannelSave, ExtraDataChangesAreLoggedWithinTheBuffer)
{
    /* The old records are read from the binary files in both cases: a reader of
     * the XML form refuses extra data larger than what is left of the buffer. */
    const char *write_xml[] = {"BIN", "BOTH"};
    for (const char *mode : write_xml) {
        SCOPED_TRACE(mode);
        for (const char *f : {"ai", "extra.dat", "ai.xml"})
            DeleteFileA(at(f).c_str());
        DeleteFileA(history_path().c_str());
        SetEnvironmentVariableA(EXT_XML_EXTRA_SIZE, NULL);
        library("ext_xml.dll");
        switch_value("WriteXML", mode);
        history_on();
        ExtXmlChannelExtra extra[2] = {{1.5f, 10, 0}, {2.0f, 20, 0}};
        ASSERT_EQ(save(records(0, 2), 0, extra, sizeof extra, "extra.dat"), 0) << xml_ErrorText();
        extra[1].Setpoint = 2.5f;
        ASSERT_EQ(save(records(0, 2), 0, extra, sizeof extra, "extra.dat"), 0) << xml_ErrorText();
        EXPECT_EQ(history_changes(), (std::vector<std::string>{"cfgt_1.Channels.2.Setpoint 2 -> 2.5"}));

        /* A size beyond the data: zeroed stand-ins are compared and written, never
         * the bytes behind the buffers, and the records are still compared. */
        SetEnvironmentVariableA(EXT_XML_EXTRA_SIZE, "268435456");
        extra[0].Setpoint = 9;
        std::vector<ChannelConfig> changed = records(0, 2, 11);
        ASSERT_EQ(save(changed, 0, extra, sizeof extra, "extra.dat"), 0) << xml_ErrorText();
        std::vector<std::string> lines = history_changes();
        EXPECT_EQ(lines, (std::vector<std::string>{"cfgt_1.Channels.2.Setpoint 2 -> 2.5",
                                                   "cfgt_1.Channels.1.HighAlarmLimit 10 -> 11",
                                                   "cfgt_1.Channels.2.HighAlarmLimit 10 -> 11"}));
        EXPECT_EQ(file_is_there(at("ai.xml")), strcmp(mode, "BOTH") == 0);
        if (strcmp(mode, "BOTH") == 0) {
            std::string now = xml();
            EXPECT_NE(channel_text(now, 1).find("<Setpoint>0</Setpoint>"), std::string::npos) << now;
            EXPECT_NE(channel_text(now, 2).find("<HighAlarmLimit>11</HighAlarmLimit>"), std::string::npos) << now;
        }
    }
}

TEST_F(ChannelSave, AnOldChannelXmlThatDoesNotParseStopsTheSave)
{
    library("ext_xml.dll");
    // With BIN the XML is not written, but ReadXML makes it the source of the old records the
    // history compares with. If they cannot be read the save stops before it writes the binary
    // file.
    switch_value("WriteXML", "BIN");
    switch_value("ReadXML", "ON");
    history_on();
    write_text_file(at("ai.xml"), "<Channels><Channel id=\"1\">");
    errno = 0;
    EXPECT_EQ(save(records(0, 2), 0), -1);
    EXPECT_EQ(errno, XML_CONFIG_ERROR);
    EXPECT_FALSE(file_is_there(at("ai"))) << "nothing is written";
    EXPECT_TRUE(history_changes().empty());
}

/* ---- display names ---- */

TEST(ChannelKindDisplayName, TableOfTheKinds)
{
    // Seven kinds, 0 to 6, where the last two share one name. The order is the numbering of the
    // kinds, so a new entry in between would shift the names behind it.
    const char *want[] = {"ANALOG INPUTS",  "DIGITAL INPUTS", "ANALOG OUTPUTS", "DIGITAL OUTPUTS",
                          "COUNTER INPUTS", "DIAGNOSTICS",    "DIAGNOSTICS"};
    for (int i = 0; i < 7; i++)
        EXPECT_STREQ(chan_kind_display_name(i), want[i]) << i;
    // Numbers on either side of the table give an empty string and not a null pointer, so callers
    // can print the result directly.
    EXPECT_STREQ(chan_kind_display_name(7), "");
    EXPECT_STREQ(chan_kind_display_name(-1), "");
    EXPECT_STREQ(chan_kind_display_name(255), "");
}

} // namespace
