/* Saved values files: the pair's layout, reading back by position and by tag
 * (reorder, disable, shrink, grow), digital status words, the stem check, in-place
 * updates and a writer ended at each step of its write. */
#include <gtest/gtest.h>

#include <windows.h>

#include <errno.h>
#include <string>
#include <vector>

#include "VNT_SAVED.h"
#include "VNT_SECDIR.h"
#include "plant_client.h"
#include "test_support.h"

namespace {

// One row of a test's channel table. The tests list tags and enabled flags this way, and
// channels() turns the rows into real configuration records.
struct Channel {
    const char *tag;
    bool enabled;
};

// Builds one record per row, in order, so a row's index is also the channel's position in the
// saved files. Each record is zeroed first; the fields that no test sets are therefore 0 and not
// left to chance.
std::vector<ChannelConfig> channels(int kind, const std::vector<Channel> &list)
{
    std::vector<ChannelConfig> records(list.size());
    for (size_t i = 0; i < list.size(); i++) {
        memset(&records[i], 0, sizeof records[i]);
        records[i].Type = (uint8_t)kind;
        // Assigns the whole flags word: an enabled channel has the value 1 and a disabled one 0,
        // with no other flag set.
        records[i].ChannelFlags = list[i].enabled ? 1 : 0;
        chan_tag_set(&records[i], list[i].tag);
    }
    return records;
}

// Gives each test its own scratch directory and points VNT_SAVED_VALUES at it. The saved_values
// functions take a stem and no directory, so this variable is what ties them to the files the
// tests open. Tests can reuse the stem "S" because the directory is removed after each one.
class Saved : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        dir = scratch_dir("saved");
        ASSERT_TRUE(SetEnvironmentVariableA("VNT_SAVED_VALUES", dir.c_str()));
    }
    void TearDown() override { remove_tree(dir); }

    // Builds the path the tests expect for one file of a pair: stem "CRYVA_1", kind "ao" and
    // suffix ".bin" give "CRYVA_1_ao.bin" in the scratch directory.
    std::string file(const char *stem, const char *kind, const char *suffix) const
    {
        return dir + "\\" + stem + "_" + kind + suffix;
    }
    // The count comes from the records, so `values` must hold at least as many words as `r` has
    // entries.
    int write(const char *stem, int kind, const std::vector<uint32_t> &values, const std::vector<ChannelConfig> &r)
    {
        return saved_values_write(stem, kind, values.data(), r.data(), (int)r.size());
    }
    /* Reads into words that start as `start`. */
    std::vector<uint32_t> read(const char *stem, int kind, int by_tag, const std::vector<ChannelConfig> &r,
                               int *result, uint32_t start = 0xDEADBEEF)
    {
        // The preset makes untouched words visible. With the default, a 0 in the result was
        // written by the read, while 0xDEADBEEF would mean the word was left alone.
        std::vector<uint32_t> out(r.size(), start);
        *result = saved_values_read(stem, kind, by_tag, out.data(), r.data(), (int)r.size(), NULL);
        return out;
    }
};

TEST_F(Saved, PairHoldsShortTagsWithValuesAndFullTags)
{
    // The first tag has 15 characters, more than the 12 that a ".bin" record holds, so the two
    // files must differ in what they keep of it.
    auto r = channels(KIND_AO, {{"ABCDEFGHIJKLMNO", true}, {"OFF", false}, {"T3", true}});
    float values[3] = {1.5f, -2.0f, 1e6f};
    ASSERT_EQ(saved_values_write("CRYVA_1", KIND_AO, values, r.data(), 3), 0);
    std::vector<uint8_t> bin = read_file(file("CRYVA_1", "ao", ".bin")), tag = read_file(file("CRYVA_1", "ao", ".tag"));
    // Three records of 16 bytes, a 12-byte tag and a 4-byte value, make 48. The tag file has 15
    // bytes per channel and no value, which makes 45.
    ASSERT_EQ(bin.size(), 48u);
    ASSERT_EQ(tag.size(), 45u);
    EXPECT_EQ(std::string((char *)&bin[0], 12), "ABCDEFGHIJKL");
    EXPECT_EQ(std::string((char *)&tag[0], 15), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(std::vector<uint8_t>(bin.begin() + 16, bin.begin() + 28), std::vector<uint8_t>(12, 0)) << "disabled";
    EXPECT_EQ(std::vector<uint8_t>(tag.begin() + 15, tag.begin() + 30), std::vector<uint8_t>(15, 0));
    // The explicit length 12 matters: without it the string would end at the first zero byte, and
    // the padding after "T3" would not be compared.
    EXPECT_EQ(std::string((char *)&bin[32], 12), std::string("T3\0\0\0\0\0\0\0\0\0\0", 12));
    // The value follows the 12 tag bytes of its record, so the three values lie at offsets 12, 28
    // and 44.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(memcmp(&bin[12 + 16 * i], &values[i], 4), 0) << i; /* disabled channels keep their value */

    float back[3] = {0, 0, 0};
    // By position the tags play no part, so the disabled middle channel gets its -2.0 back
    // although its saved tag is blank.
    ASSERT_EQ(saved_values_read("CRYVA_1", KIND_AO, 0, back, r.data(), 3, NULL), 0);
    EXPECT_EQ(memcmp(back, values, sizeof values), 0);
}

TEST_F(Saved, ByTagFollowsTheChannelsByPositionDoesNot)
{
    // The saved state that the cases below share: A=1, B=2 (disabled), C=3, D=4. The cases read
    // and never write, so their order does not matter.
    ASSERT_EQ(write("S", KIND_AO, {1, 2, 3, 4}, channels(KIND_AO, {{"A", true}, {"B", false}, {"C", true}, {"D", true}})), 0);
    struct Case {
        const char *label;
        std::vector<Channel> now;
        int by_tag;
        // An expected 0 means the channel found no record and was set to 0, since the words start
        // as 0xDEADBEEF. In the first case "c" still receives C's 3, so tags match without regard
        // to case, and X gets 0.
        std::vector<uint32_t> expected;
    } cases[] = {
        {"reordered, by tag", {{"D", true}, {"c", true}, {"A", true}, {"X", true}}, 1, {4, 3, 1, 0}},
        {"reordered, by position", {{"D", true}, {"c", true}, {"A", true}, {"X", true}}, 0, {1, 2, 3, 4}},
        /* B was disabled when saved: its record has no tag and is skipped. */
        {"disabled when saved", {{"A", true}, {"B", true}, {"C", true}, {"D", true}}, 1, {1, 0, 3, 4}},
        /* A channel disabled now takes nothing; its tag moves to the first enabled one. */
        {"disabled now", {{"A", false}, {"C", true}, {"A", true}, {"D", true}}, 1, {0, 3, 1, 4}},
        /* A record goes to one channel: its own position first. */
        {"the same tag twice", {{"X", true}, {"D", true}, {"Y", true}, {"D", true}}, 1, {0, 0, 0, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        int result = 0;
        EXPECT_EQ(read("S", KIND_AO, c.by_tag, channels(KIND_AO, c.now), &result), c.expected);
        EXPECT_EQ(result, 0);
    }
}

// A shorter write replaces the leading records and leaves the rest of the file, so a configuration
// that grows again finds its old values. Growing past the end of the file is an error that still
// delivers what was there.
TEST_F(Saved, ShrinkingKeepsLaterRecordsAndGrowingReadsShort)
{
    auto five = channels(KIND_AI, {{"A", true}, {"B", true}, {"C", true}, {"D", true}, {"E", true}});
    auto three = channels(KIND_AI, {{"A", true}, {"B", true}, {"C", true}});
    ASSERT_EQ(write("S", KIND_AI, {1, 2, 3, 4, 5}, five), 0);
    ASSERT_EQ(write("S", KIND_AI, {7, 8, 9}, three), 0);
    // Five records were written first: 5 * 16 = 80 bytes and 5 * 15 = 75 bytes, both unchanged
    // after the write of three.
    EXPECT_EQ(read_file(file("S", "ai", ".bin")).size(), 80u) << "not shortened";
    EXPECT_EQ(read_file(file("S", "ai", ".tag")).size(), 75u);
    int result = -2;
    EXPECT_EQ(read("S", KIND_AI, 0, three, &result), (std::vector<uint32_t>{7, 8, 9}));
    EXPECT_EQ(result, 0);
    // The first three values come from the second write, and 4 and 5 remain from the first. The
    // tags of D and E stayed too, which is why the read by tag gives the same result.
    EXPECT_EQ(read("S", KIND_AI, 0, five, &result), (std::vector<uint32_t>{7, 8, 9, 4, 5}));
    EXPECT_EQ(read("S", KIND_AI, 1, five, &result), (std::vector<uint32_t>{7, 8, 9, 4, 5}));

    /* Three records read for five channels: what was read stays, the rest is 0. */
    ASSERT_EQ(write("G", KIND_AI, {1, 2, 3}, three), 0);
    errno = 0;
    EXPECT_EQ(read("G", KIND_AI, 0, five, &result), (std::vector<uint32_t>{1, 2, 3, 0, 0}));
    EXPECT_EQ(result, -1);
    // The functions put Windows error codes into errno, not the C library's. It is cleared before
    // the read so that this code must come from it.
    EXPECT_EQ(errno, ERROR_HANDLE_EOF);
    EXPECT_EQ(read("G", KIND_AI, 1, five, &result), (std::vector<uint32_t>{1, 2, 3, 0, 0}));
    EXPECT_EQ(result, -1);
    /* Nothing saved: an error, and the values are left to the caller. */
    EXPECT_EQ(read("NONE", KIND_AI, 0, three, &result, 6), (std::vector<uint32_t>{6, 6, 6}));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errno, ERROR_FILE_NOT_FOUND);
}

TEST_F(Saved, WithoutTheTagFileTwelveCharactersDecide)
{
    // Both long tags begin with "LONGTAGNAME1", exactly 12 characters, and differ after that. The
    // full tags tell them apart; the short ones in ".bin" cannot.
    ASSERT_EQ(write("S", KIND_AO, {5, 6}, channels(KIND_AO, {{"LONGTAGNAME1234", true}, {"SHORT", true}})), 0);
    auto now = channels(KIND_AO, {{"SHORT", true}, {"LONGTAGNAME1XYZ", true}});
    int result = 0;
    EXPECT_EQ(read("S", KIND_AO, 1, now, &result), (std::vector<uint32_t>{6, 0}));
    // With the full tags the second channel found nothing and got 0. Once ".tag" is gone the 12
    // characters in ".bin" match, and the same channel receives 5. The missing file is not an
    // error: the result stays 0.
    ASSERT_TRUE(DeleteFileA(file("S", "ao", ".tag").c_str()));
    EXPECT_EQ(read("S", KIND_AO, 1, now, &result), (std::vector<uint32_t>{6, 5}));
    EXPECT_EQ(result, 0);
}

TEST_F(Saved, DigitalWordsChangeOnlyInBitZero)
{
    /* Saved words with other bits set, read into words whose other bits belong to
     * other processes (their requests). */
    auto r = channels(KIND_DO, {{"D1", true}, {"D2", true}, {"D3", true}});
    ASSERT_EQ(write("S", KIND_DO, {0xFFFFFFFF, 0xFFFFFFFE, 0x00000001}, r), 0);
    int result = 0;
    // The saved bits 0 are 1, 0 and 1, and bits 1 to 31 keep their start value. From 0xF0F0F0F0
    // that gives F1, F0, F1 in the low byte; the next read starts with bit 0 set, so the second
    // word must be cleared from 0xF to 0xE.
    EXPECT_EQ(read("S", KIND_DO, 0, r, &result, 0xF0F0F0F0), (std::vector<uint32_t>{0xF0F0F0F1, 0xF0F0F0F0, 0xF0F0F0F1}));
    EXPECT_EQ(read("S", KIND_DO, 0, r, &result, 0x0000000F), (std::vector<uint32_t>{0xF, 0xE, 0xF}));
    /* By tag: D1 moved to the second place; a channel not found has bit 0 cleared only. */
    auto moved = channels(KIND_DO, {{"NEW", true}, {"D1", true}});
    EXPECT_EQ(read("S", KIND_DO, 1, moved, &result, 0xF0F0F0F1), (std::vector<uint32_t>{0xF0F0F0F0, 0xF0F0F0F1}));
    /* An analog kind takes the whole word. */
    ASSERT_EQ(write("S", KIND_AO, {0xFFFFFFFE}, channels(KIND_AO, {{"A", true}})), 0);
    EXPECT_EQ(read("S", KIND_AO, 0, channels(KIND_AO, {{"A", true}}), &result, 1), (std::vector<uint32_t>{0xFFFFFFFE}));
}

// Carries the arguments of the read to the thread and its result back. The result starts as 99,
// which the read is not expected to return, so a thread that never stored one is noticed.
struct LockedRead {
    uint32_t *words;
    SectionHeader *section;
    const ChannelConfig *records;
    int result = 99;
};

// Runs the read on a second thread, because it is meant to block on the section's lock while the
// test's own thread looks at the words. Passing the section instead of NULL is what asks for the
// locking.
DWORD WINAPI read_into_section(void *p)
{
    LockedRead *l = (LockedRead *)p;
    l->result = saved_values_read("S", KIND_DO, 0, l->words, l->records, 2, l->section);
    return 0;
}

// Another process holds the lock of the data section while a read into that section is started.
// The words must stay as they are until the lock is released, and then change in bit 0 only.
TEST_F(Saved, SectionWordsAreWrittenUnderTheSectionsLock)
{
    plant::PlantProcess p;
    plant::ChannelGroupLayout g;
    g.prefix = "WS";
    g.kind = KIND_DO;
    g.count = 8;
    p.create_channel_group(g);
    ChannelPrefix prefix = {{'W', 'S'}};
    SectionHeader *data = secdir_data_section(&prefix);
    uint32_t *status = secdir_status_array(&prefix);
    ASSERT_NE(data, nullptr);
    ASSERT_NE(status, nullptr);
    auto r = channels(KIND_DO, {{"D1", true}, {"D2", true}});
    ASSERT_EQ(write("S", KIND_DO, {1, 0}, r), 0);
    // Byte offset of the first status word within the section. The second word lies 4 bytes
    // further on.
    const int status_at = 128 + 20; /* the status words follow the data header */
    p.write_u32("qd_WS", status_at, 0x100);     /* another process's request bit */
    // Bit 0 is set here and the saved value is 0, so the read has to clear it and keep bit 9:
    // 0x201 becomes 0x200. The first word goes the other way, from 0x100 to 0x101.
    p.write_u32("qd_WS", status_at + 4, 0x201);

    // Must come before the thread is created, or the read could finish before the lock is held.
    p.lock("qd_WS");
    LockedRead l;
    l.words = status;
    l.section = data;
    l.records = r.data();
    HANDLE thread = CreateThread(NULL, 0, read_into_section, &l, 0, NULL);
    ASSERT_NE(thread, nullptr);
    // The timeout is the passing outcome: after half a second the read is still waiting.
    EXPECT_EQ(WaitForSingleObject(thread, 500), (DWORD)WAIT_TIMEOUT) << "wrote while another process held the lock";
    EXPECT_EQ(p.read_u32("qd_WS", status_at), 0x100u);
    p.unlock("qd_WS");
    // The thread must have ended before l.result is read, and `l` lives on this stack frame, so
    // the wait comes before both checks.
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(p.read_u32("qd_WS", status_at), 0x101u);
    EXPECT_EQ(p.read_u32("qd_WS", status_at + 4), 0x200u);
}

// A stem becomes part of a file name, so anything that could lead out of the directory is refused:
// separators, a drive colon, two dots in a row, and also an empty stem.
TEST_F(Saved, StemMustBeAPlainName)
{
    auto r = channels(KIND_AO, {{"A", true}});
    uint32_t v = 1;
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    const std::string above = std::string(temp) + "up_ao"; /* where "..\up" would lead */
    // This path lies outside the scratch directory, so TearDown does not clean it. A file left by
    // an earlier run would fail the check below, which is why it is deleted here and again
    // afterwards.
    DeleteFileA((above + ".bin").c_str());
    DeleteFileA((above + ".tag").c_str());
    for (const char *stem : {"..", "..\\up", "a\\b", "a/b", "C:x", "x..y", ""}) {
        errno = 0;
        EXPECT_EQ(saved_values_write(stem, KIND_AO, &v, r.data(), 1), -1) << stem;
        EXPECT_EQ(errno, ERROR_INVALID_NAME) << stem;
        EXPECT_EQ(saved_values_read(stem, KIND_AO, 0, &v, r.data(), 1, NULL), -1) << stem;
        EXPECT_EQ(saved_values_update(stem, KIND_AO, &v, &v, r.data(), 1), -1) << stem;
    }
    EXPECT_FALSE(file_is_there(dir + "\\.._ao.bin"));
    EXPECT_FALSE(file_is_there(above + ".bin"));
    DeleteFileA((above + ".bin").c_str());
    DeleteFileA((above + ".tag").c_str());
    // The stem is good this time; the kind 9 is what gets refused.
    EXPECT_EQ(saved_values_write("CRYVA_1", 9, &v, r.data(), 1), -1);
    EXPECT_EQ(saved_values_write("x.y", KIND_AO, &v, r.data(), 1), 0) << "a dot alone is plain";
}

// An update compares the previous values with the current ones and writes a value only where an
// enabled channel changed. Without a file there is nothing to patch, and the pair is written in
// full.
TEST_F(Saved, UpdateWritesOnlyChangedEnabledValuesInPlace)
{
    auto r = channels(KIND_AO, {{"A", true}, {"B", true}, {"C", false}});
    const std::vector<uint32_t> was = {1, 2, 3}, now = {1, 9, 8};
    /* Without a file: a full write of the current values. */
    ASSERT_EQ(saved_values_update("S", KIND_AO, was.data(), now.data(), r.data(), 3), 0);
    int result = 0;
    EXPECT_EQ(read("S", KIND_AO, 0, r, &result), now);
    const std::vector<uint8_t> tags = read_file(file("S", "ao", ".tag"));

    const std::vector<uint32_t> later = {5, 9, 7};
    // A went from 1 to 5 and is written. B is 9 in both lists. C went from 8 to 7 but is disabled,
    // so the file keeps its 8.
    ASSERT_EQ(saved_values_update("S", KIND_AO, now.data(), later.data(), r.data(), 3), 0);
    EXPECT_EQ(read("S", KIND_AO, 0, r, &result), (std::vector<uint32_t>{5, 9, 8})) << "C is disabled";
    EXPECT_EQ(read_file(file("S", "ao", ".tag")), tags);

    /* Digital: a change outside bit 0 is no change. */
    auto d = channels(KIND_DO, {{"D", true}});
    // From 0 to 0x10 only bit 4 changes, so nothing is written and the byte stays 0. From 0x10 to
    // 0x11 bit 0 changes, and then the whole word is stored, bit 4 included.
    const uint32_t d0 = 0, d1 = 0x10, d2 = 0x11;
    ASSERT_EQ(saved_values_write("S", KIND_DO, &d0, d.data(), 1), 0);
    ASSERT_EQ(saved_values_update("S", KIND_DO, &d0, &d1, d.data(), 1), 0);
    std::vector<uint8_t> bin = read_file(file("S", "do", ".bin"));
    EXPECT_EQ(bin[12], 0);
    ASSERT_EQ(saved_values_update("S", KIND_DO, &d1, &d2, d.data(), 1), 0);
    bin = read_file(file("S", "do", ".bin"));
    EXPECT_EQ(bin[12], 0x11);
}

/* The writer (tests/tools/saved_writer.exe) ends itself at each step of a full
 * write; the pair read afterwards is whole: the old one before the commit point,
 * the new one from it on, never a mixture. */
TEST_F(Saved, WriterEndedMidWriteLeavesAWholePair)
{
    // Step 0 lets the writer run to its end and exit with 0. Steps 1 to 5 each end it early with
    // exit code 7, which the check below uses to prove that it really stopped there.
    for (int step = 0; step <= 5; step++) {
        SCOPED_TRACE(step);
        /* The old pair holds the same tags in another order, so a new ".bin" read
         * with the old ".tag" would give each value to another channel. */
        ASSERT_EQ(write("K", KIND_AO, {102, 101, 100, 103},
                        channels(KIND_AO, {{"W2", true}, {"W1", true}, {"W0", true}, {"OLD3", true}})),
                  0);
        std::string command = "\"" + test_bin_path("saved_writer.exe") + "\" K 2 3 200 " + std::to_string(step);
        // CreateProcessA takes a non-const command line, so the text is copied into a buffer. The
        // iterator range leaves out the terminator, which is therefore added by hand.
        std::vector<char> line(command.begin(), command.end());
        line.push_back('\0');
        STARTUPINFOA si;
        PROCESS_INFORMATION pi;
        memset(&si, 0, sizeof si);
        si.cb = sizeof si;
        ASSERT_TRUE(CreateProcessA(NULL, line.data(), NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) << GetLastError();
        ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
        DWORD code = 99;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        EXPECT_EQ(code, step == 0 ? 0u : 7u);

        // The commit point lies between steps 2 and 3: ended at 1 or 2 the old values must come
        // back, from 3 on the new ones.
        const bool committed = step == 0 || step >= 3;
        auto now = channels(KIND_AO, {{"W2", true}, {"W1", true}, {"W0", true}, {"OLD3", true}});
        int result = 0;
        // Reading by tag gives W2, W1 and W0 either 202, 201, 200 or 102, 101, 100. OLD3 is 103
        // both times, because the new write covers three records and the fourth stays.
        std::vector<uint32_t> expected = committed ? std::vector<uint32_t>{202, 201, 200, 103}
                                                   : std::vector<uint32_t>{102, 101, 100, 103};
        EXPECT_EQ(read("K", KIND_AO, 1, now, &result), expected);
        EXPECT_EQ(result, 0);
        // Checked after the read, when no working file may be left beside the pair, whichever step
        // the writer reached.
        for (const char *left : {".bin.new", ".tag.new", ".bin.tmp", ".tag.tmp"})
            EXPECT_FALSE(file_is_there(file("K", "ao", left))) << left;
        // Still four records in both files, 4 * 16 and 4 * 15 bytes, although the new write had
        // three.
        EXPECT_EQ(read_file(file("K", "ao", ".bin")).size(), 64u);
        EXPECT_EQ(read_file(file("K", "ao", ".tag")).size(), 60u);
    }
}

} // namespace
