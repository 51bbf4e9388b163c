/* Tests of the descriptor files: the entry rules of "DATPROC.TXT" and "DEVCAP.TXT"
 * as a table of lines, the parse error text with its marks, the three lookup forms,
 * a second thread reading the same file, and the configuration root that is
 * missing or empty. Each case writes its files into a scratch directory that
 * VNT_CURRENT_CONFIG names for the process. */
#include <gtest/gtest.h>

#include <windows.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "VNT_DESC.h"
#include "VNT_LINES.h"
#include "test_support.h"

namespace {

// Each test writes a descriptor file under a fresh root, asks desc_lookup for entries in an array
// the caller owns, then checks the return value, the filled records and the error text. That text
// is kept between calls, so the table tests clear it before every lookup. The results tell
// outcomes apart: a count of records, 0 for no match, -2 for a line that breaks the rules, -1
// without a configuration root. SetUp must name the root before a lookup runs, and TearDown
// withdraws it again.
class Descriptors : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = scratch_dir("desc");
        SetEnvironmentVariableA("VNT_CURRENT_CONFIG", root.c_str());
    }
    void TearDown() override
    {
        // NULL deletes the variable rather than leaving it empty, so a later test in this process
        // can't be led to the directory removed next.
        SetEnvironmentVariableA("VNT_CURRENT_CONFIG", NULL);
        remove_tree(root);
    }
    // The table loops write the same name for every case and count on the earlier text being
    // replaced, since they look entries up from the top of the file.
    void file(const char *name, const std::string &text) { write_text_file(root + "\\" + name, text); }
    std::string root;
};

// A two-character code may fill its field with no terminator, so the length is capped at 2; a
// shorter one such as "B" ends at its zero byte.
std::string prefix(const ChannelPrefix &p) { return std::string(p.code, strnlen(p.code, 2)); }

TEST_F(Descriptors, ProcessorEntries)
{
    // The record columns are compared only where result is 1, the message only elsewhere. Names
    // come back in upper case, and an empty print name takes the processor name: "p1,,D-DO:8"
    // gives P1 twice.
    const struct {
        const char *line;
        int result;
        const char *name, *print, *prefix;
        // For ALARM, channels holds the queue length, 256 when the field is empty or absent. The
        // kind follows the channel type, 2 for A and 3 for D with p1, but the name can override
        // it: cusna gives 2 despite its D, and tvrk1 gives 6 with the X that p1 is refused.
        int channels, run, kind;
        const char *message;
    } cases[] = {
        {"calc1,Calculations,A-CA:100,RUN", 1, "CALC1", "CALCULATIONS", "CA", 100, 1, 2, ""},
        {"ALARM,Alarms,,run", 1, "ALARM", "ALARMS", "", 256, 1, 0, ""},
        {"ALARM,Alarms,1,run", -2, "", "", "", 0, 0, 0, "invalid number of alarm queue entries"},
        {"ALARM,Alarms,1000,off", 1, "ALARM", "ALARMS", "", 1000, 0, 0, ""},
        /* The queue length counts whatever the run field holds, or without one. */
        {"ALARM,Alarms", 1, "ALARM", "ALARMS", "", 256, 0, 0, ""},
        {"ALARM,Alarms,1", -2, "", "", "", 0, 0, 0, "invalid number of alarm queue entries"},
        {"ALARM,Alarms,65537", -2, "", "", "", 0, 0, 0, "invalid number of alarm queue entries"},
        {"p1,P1,X-AB:10", -2, "", "", "", 0, 0, 0, "channel type must be A or D"},
        {"tvrk1,P1,X-AB:10", 1, "TVRK1", "P1", "AB", 10, 0, 6, ""},
        {"cusna,P1,D-AB:10", 1, "CUSNA", "P1", "AB", 10, 0, 2, ""},
        {"p1,P1,A-AB:0", -2, "", "", "", 0, 0, 0, "invalid number of channels"},
        {"p1,P1,A-AB:62501", -2, "", "", "", 0, 0, 0, "invalid number of channels"},
        {"p1,P1,A-AB:62500", 1, "P1", "P1", "AB", 62500, 0, 2, ""},
        /* 65636 narrowed to 16 bits would be 100. */
        {"p1,P1,A-AB:65636", -2, "", "", "", 0, 0, 0, "invalid number of channels"},
        {"p1,P1,A-1B:5", -2, "", "", "", 0, 0, 0, "invalid channel prefix"},
        {"p1,P1,A-B:5", 1, "P1", "P1", "B", 5, 0, 2, ""},
        /* No '-': digital, and the prefix lies past the field's end. */
        {"p1,P1,D,run", -2, "", "", "", 0, 0, 0, "invalid channel prefix"},
        {"p1,,D-DO:8", 1, "P1", "P1", "DO", 8, 0, 3, ""},
        {",P1,D-DO:8", -2, "", "", "", 0, 0, 0, "no processor name specified"},
        {"processor,P1", -2, "", "", "", 0, 0, 0, "processor name too long"},
        {"p1,ABCDEFGHIJKLMNOPQRSTUVWXY", -2, "", "", "", 0, 0, 0, "processor print name too long"},
        {"p1,P1,,run,extra,fields", 1, "P1", "P1", "", 0, 1, 0, ""},
    };
    for (const auto &c : cases) {
        file(DESC_PROCESSORS_FILE, std::string(c.line) + "\r\n");
        ProcessorInfo rec[1];
        // Without this, the message of a failed case would still stand when the next good line is
        // expected to leave the text empty.
        desc_set_error_text("");
        int r = desc_lookup(NULL, DESC_PROCESSORS_FILE, "1", rec);
        ASSERT_EQ(r, c.result) << c.line << ": " << desc_error_text();
        if (r != 1) {
            EXPECT_NE(strstr(desc_error_text(), c.message), nullptr) << c.line << ": " << desc_error_text();
            // After a refusal rec holds no entry to compare, and it was never initialised.
            continue;
        }
        EXPECT_STREQ(desc_error_text(), "") << c.line;
        EXPECT_STREQ(rec[0].name, c.name) << c.line;
        EXPECT_STREQ(rec[0].print_name, c.print) << c.line;
        EXPECT_EQ(prefix(rec[0].prefix), c.prefix) << c.line;
        EXPECT_EQ(rec[0].channels, c.channels) << c.line;
        EXPECT_EQ(rec[0].run, c.run) << c.line;
        EXPECT_EQ(rec[0].kind, c.kind) << c.line;
    }
}

TEST_F(Descriptors, DeviceEntries)
{
    // Duplicates show only when a second entry is read, hence two-line cases and the "*,2" lookup;
    // the one-line cases already fail on their first entry.
    const struct {
        const char *lines;
        int result; /* of "*,2" */
        const char *message;
    } cases[] = {
        {"dev,1,P1,AI:8\nDEV,1,P2,AI:8\n", 2, ""}, /* the names differ in case */
        {"dev,1,P1,AI:8\ndev,1,P2,AI:8\n", -2, "duplicate device name and number"},
        {"dev,1,P1,AI:8\nxyz,2,P1,AI:8\n", -2, "duplicate print name"},
        {"dev,100,P,AI:8\n", -2, "invalid device number"},
        {"dev,0,P,AI:8\n", -2, "invalid device number"},
        {"dev,1a,P,AI:8\n", -2, "invalid device number"},
        {"dev,,P,AI:8\n", -2, "no device number specified"},
        {"dev,1,P\n", -2, "no channel range(s) defined"},
        {"dev,1,,AI:8\n", -2, "no print name specified"},
        {"dev,1,P,1I:8\n", -2, "invalid channel prefix"},
        {"dev,1,P,AI:65544\n", -2, "invalid number of channels"}, /* 8 after narrowing */
        {"devicename,1,P,AI:8\n", -2, "device name too long"},
    };
    for (const auto &c : cases) {
        file(DESC_DEVICES_FILE, c.lines);
        DeviceInfo rec[2];
        desc_set_error_text("");
        // "." reaches the same configuration root here as NULL does in the other lookups.
        int r = desc_lookup(".", DESC_DEVICES_FILE, "*,2", rec);
        EXPECT_EQ(r, c.result) << c.lines;
        if (r < 0) {
            EXPECT_NE(strstr(desc_error_text(), c.message), nullptr) << c.lines << ": " << desc_error_text();
        }
    }

    // Empty range fields keep their place: after the print name come "", DI:4, "", "", A:2 and
    // DG:1, so DI lands in range 1 and DG in range 5. The name keeps its case, while the directory
    // is name and number in upper case, CRYVA_3.
    file(DESC_DEVICES_FILE, "cryva,3,Cryostat,,DI:4,,,A:2,DG:1\n");
    DeviceInfo d[1];
    ASSERT_EQ(desc_lookup(NULL, DESC_DEVICES_FILE, "1", d), 1);
    EXPECT_STREQ(d[0].name, "cryva");
    EXPECT_EQ(d[0].number, 3);
    EXPECT_STREQ(d[0].print_name, "CRYOSTAT");
    EXPECT_STREQ(d[0].directory, "CRYVA_3");
    const char *prefixes[DESC_RANGES] = {"", "DI", "", "", "A", "DG"};
    const int counts[DESC_RANGES] = {0, 4, 0, 0, 2, 1};
    for (int j = 0; j < DESC_RANGES; j++) {
        EXPECT_EQ(prefix(d[0].ranges[j].prefix), prefixes[j]) << j;
        EXPECT_EQ(d[0].ranges[j].channels, counts[j]) << j;
    }
}

TEST_F(Descriptors, ErrorTextNamesFileLineAndMarksTheField)
{
    file(DESC_PROCESSORS_FILE, "* processors\n\n   *note\np0,P0,A-AA:1\n\np9,P9,A-AB:1\np1,P1,X-AB:10,run\n");
    ProcessorInfo rec[3];
    EXPECT_EQ(desc_lookup(NULL, DESC_PROCESSORS_FILE, "*,3", rec), -2);
    std::string path = root + "\\" + DESC_PROCESSORS_FILE;
    EXPECT_EQ(std::string(desc_error_text()),
              "Can't Parse " + path + "\nLine 7 : **** channel type must be A or D ****\np1,P1,>X-AB:10<,run\nError : 1\n");
    EXPECT_STREQ(rec[1].name, "P9"); /* the records before it stay filled */

    /* The duplicate name and number is marked over the name, the comma and the number. */
    file(DESC_DEVICES_FILE, "dev,12,P1,AI:8\ndev,12,P2,AI:8\n");
    DeviceInfo d[2];
    EXPECT_EQ(desc_lookup(NULL, DESC_DEVICES_FILE, "*,2", d), -2);
    EXPECT_NE(strstr(desc_error_text(), "\n>dev,12<,P2,AI:8\n"), nullptr) << desc_error_text();
    /* Without a mark the line stands as it was read. */
    file(DESC_DEVICES_FILE, "dev,1,P\n");
    EXPECT_EQ(desc_lookup(NULL, DESC_DEVICES_FILE, "1", d), -2);
    EXPECT_NE(strstr(desc_error_text(), "****\ndev,1,P\nError : 1\n"), nullptr) << desc_error_text();
    /* The text outlives the reader; nothing is open afterwards. */
    EXPECT_EQ(desc_line_number(), -1);
    EXPECT_EQ(desc_path(), nullptr);
}

TEST_F(Descriptors, LookupForms)
{
    // Only the first five characters of a name are compared: "CALC12" and "CALC1X" both shorten to
    // CALC1 and match. A plain number is a position from 1, and its entry goes into rec[0]. "*,9"
    // fits the three records only because the file has three entries.
    file(DESC_PROCESSORS_FILE, "calc1x,First,A-CA:10\ncalc2,Second,D-CB:4\nmixer,Blend,A-MX:2\n");
    ProcessorInfo rec[3];
    const struct {
        const char *arg;
        int result;
        const char *first;
    } cases[] = {
        {"*,3", 3, "CALC1X"}, {"*,2", 2, "CALC1X"}, {"*,9", 3, "CALC1X"}, {"*,0", 0, ""},
        {"2", 1, "CALC2"},    {"4", 0, ""},          {"0", 0, ""},
        {"blend", 1, "MIXER"}, /* by print name */
        {"CALC12", 1, "CALC1X"}, /* the first five characters of the name */
        {"nothing", 0, ""},
    };
    for (const auto &c : cases) {
        // Clearing makes the name empty for cases that find nothing; otherwise the previous case's
        // entry would still be there.
        memset(rec, 0, sizeof rec);
        EXPECT_EQ(desc_lookup(NULL, DESC_PROCESSORS_FILE, c.arg, rec), c.result) << c.arg;
        EXPECT_STREQ(rec[0].name, c.first) << c.arg;
    }
    EXPECT_EQ(desc_count(NULL, DESC_PROCESSORS_FILE), 3);
    EXPECT_EQ(desc_lookup(NULL, DESC_DEVICES_FILE, "*,3", rec), 0); /* no such file */
    // A missing file is 0 entries to a lookup but -1 to a count.
    EXPECT_EQ(desc_count(NULL, DESC_DEVICES_FILE), -1);
}

TEST_F(Descriptors, TwoThreadsReadTheSameFileAndTheLocatorsReaderStaysFree)
{
    std::string lines;
    for (int i = 1; i <= 200; i++)
        lines += "p" + std::to_string(i) + ",P" + std::to_string(i) + ",A-AB:" + std::to_string(i) + "\n";
    file(DESC_PROCESSORS_FILE, lines);
    /* The locator's reader is open in this thread across the lookups. */
    ASSERT_EQ(lines_open((root + "\\" + DESC_PROCESSORS_FILE).c_str()), 200);
    // Each thread fills its own array, so the lookups share only the file and whatever the reader
    // itself keeps.
    std::vector<ProcessorInfo> a(200), b(200);
    int ra = 0, rb = 0;
    std::thread other([&] { rb = desc_lookup(NULL, DESC_PROCESSORS_FILE, "*,200", b.data()); });
    ra = desc_lookup(NULL, DESC_PROCESSORS_FILE, "*,200", a.data());
    // rb and b belong to the other thread until this returns, so they are checked only afterwards.
    other.join();
    EXPECT_EQ(ra, 200);
    EXPECT_EQ(rb, 200);
    EXPECT_EQ(b[199].channels, 200);
    char *fields[5];
    // The reader opened before the lookups must still stand on its first line, p1 with three
    // fields; a lookup sharing it would have moved or closed it.
    ASSERT_EQ(lines_fields(fields, NULL, 5), 3);
    EXPECT_STREQ(fields[0], "p1");
    lines_close();
}

TEST_F(Descriptors, NoConfigurationRoot)
{
    // The file does exist under the scratch root, so the -1 below comes from the empty root and
    // not from a missing file, which would give a lookup 0.
    file(DESC_PROCESSORS_FILE, "p1,P1,A-AB:1\n");
    /* An empty root is none: not "\DATPROC.TXT" at the top of the drive. */
    SetEnvironmentVariableA("VNT_CURRENT_CONFIG", "");
    ProcessorInfo rec[1];
    EXPECT_EQ(desc_lookup(NULL, DESC_PROCESSORS_FILE, "1", rec), -1);
    EXPECT_EQ(desc_count(NULL, DESC_PROCESSORS_FILE), -1);
}

} // namespace
