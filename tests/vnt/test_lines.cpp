/* The per-thread line reader: which lines count as data, how lines are cut and
 * split, the counter and rewinding, and the independence of slots and threads. */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "VNT_LINES.h"
#include "test_support.h"

namespace {

class Lines : public ::testing::Test {
protected:
    CurrentDirectoryKeeper keep_cwd;
    std::string scratch;
    void SetUp() override { scratch = scratch_dir("lines"); }
    void TearDown() override
    {
        lines_close();
        keep_cwd.restore();
        remove_tree(scratch);
    }
    std::string file(const char *name, const std::string &text)
    {
        std::string path = scratch + "\\" + name;
        write_text_file(path, text);
        return path;
    }
};

TEST_F(Lines, DataLinesSkipCommentsAndBlanksAndLoseTheirLineEnds)
{
    const std::string long_line(600, 'x');
    std::string path = file("list.txt", "* a comment\n"
                                        "\n"
                                        "   \t \n"
                                        "   *indented comment\r\n"
                                        "a,b,c\r\n"
                                        " lead*ing\n" +
                                            long_line + "\n"
                                            "last");
    ASSERT_EQ(lines_open(path.c_str()), 5);
    LineReader *state = lines_state();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(std::string(state->path), path);
    /* Comments and blank lines are counted but never returned; a line longer than
     * 499 characters comes in pieces, each counted. */
    struct Expected { std::string line; uint32_t counter; } expected[] = {
        {"a,b,c", 5}, {" lead*ing", 6}, {std::string(499, 'x'), 7}, {std::string(101, 'x'), 8}, {"last", 9},
    };
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        for (const Expected &e : expected) {
            ASSERT_EQ(lines_next(), 1);
            EXPECT_EQ(std::string(state->accepted), e.line);
            EXPECT_EQ(state->counter, e.counter);
        }
        /* The end rewinds: the next round reads the file again from its start. */
        EXPECT_EQ(lines_next(), 0);
        EXPECT_EQ(state->counter, 0u);
    }
    lines_close();
    EXPECT_EQ(lines_state(), nullptr);
    EXPECT_EQ(lines_next(), -1);
}

TEST_F(Lines, FieldsAreSplitAtCommasUpToTheLimit)
{
    std::string path = file("fields.txt", "f1,f2,,f4,f5,f6,f7\n"
                                          "one\n"
                                          ", ,x\n");
    ASSERT_EQ(lines_open(path.c_str()), 3);
    char *fields[6];
    int offsets[6];
    ASSERT_EQ(lines_fields(fields, offsets, 5), 5);
    const char *texts[] = {"f1", "f2", "", "f4", "f5"};
    const int at[] = {0, 3, 6, 7, 10};
    for (int i = 0; i < 5; i++) {
        EXPECT_STREQ(fields[i], texts[i]) << i;
        EXPECT_EQ(offsets[i], at[i]) << i;
    }
    /* The line is split in place; what the last field's comma ended is dropped. */
    EXPECT_STREQ(lines_state()->accepted, "f1,f2,,f4,f5,f6,f7");
    ASSERT_EQ(lines_fields(fields, nullptr, 5), 1);
    EXPECT_STREQ(fields[0], "one");
    ASSERT_EQ(lines_fields(fields, offsets, 2), 2);
    EXPECT_STREQ(fields[0], "");
    EXPECT_STREQ(fields[1], " "); /* fields are not trimmed */
    EXPECT_EQ(offsets[1], 1);
    EXPECT_EQ(lines_fields(fields, offsets, 5), 0);

    char text[] = "a,b,c";
    EXPECT_EQ(split_fields(text, fields, nullptr, 0), 0);
    EXPECT_EQ(split_fields(text, fields, nullptr, 1), 1);
    EXPECT_STREQ(fields[0], "a");
}

TEST_F(Lines, NamesWithoutBackslashAreTakenFromTheCurrentDirectory)
{
    file("DATPROC.TXT", "p1,P1\n");
    ASSERT_TRUE(SetCurrentDirectoryA(scratch.c_str()));
    ASSERT_EQ(lines_open("DATPROC.TXT"), 1);
    EXPECT_EQ(std::string(lines_state()->path), scratch + "\\DATPROC.TXT");
    lines_close();

    /* A failed open leaves no reader behind, also in place of an open one. */
    ASSERT_EQ(lines_open("DATPROC.TXT"), 1);
    EXPECT_EQ(lines_open("MISSING.TXT"), -1);
    EXPECT_EQ(lines_state(), nullptr);
    char *fields[2];
    EXPECT_EQ(lines_fields(fields, nullptr, 2), -1);
    EXPECT_EQ(lines_open(std::string(300, 'n').c_str()), -1);
}

struct ThreadRead {
    std::string path;
    int opened_elsewhere = -1; /* the main thread's reader, as seen here */
    int count = -1;
    std::string first;
};

DWORD WINAPI read_in_thread(void *p)
{
    ThreadRead *t = (ThreadRead *)p;
    t->opened_elsewhere = lines_state() != nullptr;
    t->count = lines_open(t->path.c_str());
    if (lines_next() == 1)
        t->first = lines_state()->accepted;
    lines_close();
    return 0;
}

TEST_F(Lines, EachSlotAndThreadHasItsOwnReader)
{
    std::string a = file("a.txt", "a1\na2\n"), b = file("b.txt", "b1\nb2\nb3\n");
    static LineReaderSlot other; /* a second user, as the descriptor lookups are */
    ASSERT_EQ(lines_open(a.c_str()), 2);
    ASSERT_EQ(line_reader_open(&other, b.c_str()), 3);
    ASSERT_EQ(lines_next(), 1);
    ASSERT_EQ(line_reader_next(&other), 1);
    ASSERT_EQ(line_reader_next(&other), 1);
    EXPECT_STREQ(lines_state()->accepted, "a1");
    EXPECT_STREQ(line_reader_state(&other)->accepted, "b2");

    ThreadRead t;
    t.path = b;
    HANDLE thread = CreateThread(NULL, 0, read_in_thread, &t, 0, NULL);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(t.opened_elsewhere, 0);
    EXPECT_EQ(t.count, 3);
    EXPECT_EQ(t.first, "b1");

    /* This thread's readers went on untouched. */
    ASSERT_EQ(lines_next(), 1);
    EXPECT_STREQ(lines_state()->accepted, "a2");
    line_reader_close(&other);
    EXPECT_EQ(line_reader_state(&other), nullptr);
    EXPECT_NE(lines_state(), nullptr);
}

} // namespace
