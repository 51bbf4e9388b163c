/* The change history: the switch in the root's "config", the entry context of each
 * kind of save, the exact line, values that try to forge entries, the length limit,
 * the leaf-by-leaf comparison (a small type of our own and the product's own device
 * configuration type), one context per opening, and two processes appending to one
 * file at once.
 *
 * Each case lays out its own configuration root under a scratch directory and
 * points VNT_CURRENT_CONFIG at it. The XML switch lives under the product's key,
 * shared by every process of the prefix: the fixture removes the maker's trees
 * before and after each case. */
#include <gtest/gtest.h>

#include <windows.h>
#include <lmcons.h>

#include <errno.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "VNT_HISTORY.h"
#include "cryva_ex.h"
#include "device_config.h"
#include "structs.h"
#include "structs_type_id.h"
#include "structs_type_int.h"
#include "structs_type_string.h"
#include "structs_type_struct.h"
#include "test_support.h"

namespace {

// EntryContextFollowsTheSave sets and deletes "ReadXML" under this key. Its hist_8 row depends on
// it: with the value absent, a "do.xml" file does not count as a channel file, as hist_10 shows.
const char PRODUCT_KEY[] = "SOFTWARE\\Velmorquist\\Vantorel";

/* One history line cut into its columns; rest is context, channel and change. */
struct Entry {
    std::string date, time, user, rest;
    // Filled in whatever the line looks like, while the four texts stay empty unless the line has
    // exactly four columns.
    size_t columns = 0;
};

// Cuts at every tab and keeps the texts only when four columns come out. A stray tab in a value
// gives five columns and an empty rest, so comparisons of either one fail instead of matching a
// shifted column.
Entry parse(const std::string &line)
{
    std::vector<std::string> cols;
    size_t from = 0, tab;
    while ((tab = line.find('\t', from)) != std::string::npos) {
        cols.push_back(line.substr(from, tab - from));
        from = tab + 1;
    }
    // The piece after the last tab is added even when it is empty, so the column count is the
    // number of tabs plus one.
    cols.push_back(line.substr(from));
    Entry e;
    e.columns = cols.size();
    if (cols.size() == 4) {
        e.date = cols[0];
        e.time = cols[1];
        e.user = cols[2];
        e.rest = cols[3];
    }
    return e;
}

/* "YYYY/MM/DD\tHH:MM:SS" of the local wall clock, comparable as text. */
std::string local_stamp()
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    char text[32];
    // Fixed widths with leading zeros, largest unit first, make text order equal time order. The
    // result has 10 + 1 + 8 = 19 characters.
    snprintf(text, sizeof text, "%04d/%02d/%02d\t%02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
             t.wSecond);
    return text;
}

// The user column expected when history_log is given NULL or "" as user, cut to the length the
// history keeps.
std::string logged_on_user()
{
    // UNLEN does not count the terminating NUL. GetUserNameA takes the buffer size in n and
    // overwrites it with the length of the name.
    char user[UNLEN + 1];
    DWORD n = sizeof user;
    EXPECT_TRUE(GetUserNameA(user, &n)) << GetLastError();
    return std::string(user).substr(0, HISTORY_USER_MAX);
}

class History : public ::testing::Test {
protected:
    // Some cases change the current directory. TearDown puts it back before remove_tree, because
    // Windows does not remove a directory that is a process's current one.
    CurrentDirectoryKeeper keep_cwd;
    std::string scratch, root, bin;

    void SetUp() override
    {
        reg_remove_product_trees();
        scratch = scratch_dir("history");
        bin = scratch + "\\bin";
        make_dirs({bin});
        // The directory stays empty except where a case copies a library into it, as
        // EntryContextFollowsTheSave does with hist_ex.dll.
        ASSERT_TRUE(SetEnvironmentVariableA("VNT_BIN", bin.c_str()));
        use_root(scratch + "\\CURRENT_CONFIG");
    }
    void TearDown() override
    {
        // A case that stops at a failed ASSERT may leave the history open. Closing it first
        // releases the file before the tree is removed and ends the opening, so its context does
        // not reach the next case.
        history_close();
        keep_cwd.restore();
        remove_tree(scratch);
        reg_remove_product_trees();
    }
    /* A configuration root of its own (made when missing), VNT_CURRENT_CONFIG. */
    void use_root(const std::string &path)
    {
        // device(), history_path() and lines() work from this member, so after a second use_root
        // they refer to the new root.
        root = path;
        if (!file_is_there(root))
            CreateDirectoryA(root.c_str(), NULL);
        ASSERT_TRUE(SetEnvironmentVariableA("VNT_CURRENT_CONFIG", root.c_str()));
    }
    /* The directory root\name ("" for the root itself) holding empty files. */
    std::string device(const std::string &name, const std::vector<std::string> &files = {})
    {
        // The result of CreateDirectoryA is ignored on purpose: for "" the root is there already.
        std::string dir = name.empty() ? root : root + "\\" + name;
        CreateDirectoryA(dir.c_str(), NULL);
        for (const std::string &f : files)
            write_file(dir + "\\" + f, {});
        return dir;
    }
    // The history lies beside the saved directories, in their parent. The two literals are joined
    // by the compiler, so HISTORY_FILE_NAME has to stay a string literal.
    std::string history_path() const { return root + "\\" HISTORY_FILE_NAME; }
    /* The history's lines; every one must end in CR LF. */
    std::vector<std::string> lines(const std::string &path = "") const
    {
        std::vector<uint8_t> bytes = read_file(path.empty() ? history_path() : path);
        std::string text(bytes.begin(), bytes.end());
        std::vector<std::string> out;
        size_t from = 0, end;
        // Only the pair CR LF ends a line; a lone CR or LF stays inside the text. After the loop,
        // from equals the size only if the file is empty or its last two bytes are CR LF.
        while ((end = text.find("\r\n", from)) != std::string::npos) {
            out.push_back(text.substr(from, end - from));
            from = end + 2;
        }
        EXPECT_EQ(from, text.size()) << "a line without CR LF at its end";
        return out;
    }
    // Leaves out date, time and user, which depend on the run. A line without four columns shows
    // up as an empty string, so it still breaks the comparison.
    std::vector<std::string> rests() const
    {
        std::vector<std::string> out;
        for (const std::string &l : lines())
            out.push_back(parse(l).rest);
        return out;
    }
};

/* ---- the switch ---- */

TEST_F(History, SwitchIsTheFirstConfigurationByteOfTheRootsConfig)
{
    // Marks a file that is not to be written. No row uses a real config of this content, so the
    // marker cannot be confused with one.
    const std::vector<uint8_t> missing = {0xEE};
    struct Case {
        const char *what;
        std::vector<uint8_t> root_config;   /* {0xEE}: no file */
        std::vector<uint8_t> above_config;  /* the root's parent's */
        std::vector<uint8_t> own_config;    /* the saved directory's own */
        // When set, the root itself is passed to history_enabled and own_config is not used.
        bool save_root;
        int expected;
    } cases[] = {
        {"no config in the root", missing, {0, 1}, {0, 1}, false, 0},
        {"byte 1 set", {0, 1}, missing, missing, false, 1},
        {"byte 1 clear, the root's own flag byte set", {1, 0, 1}, missing, {0, 1}, false, 0},
        {"a config of one byte", {0}, missing, missing, false, 0},
        {"the whole byte is given", {0, 0x81}, missing, missing, false, 0x81},
        {"the root saved: its own config", {0, 1}, {0, 0}, missing, true, 1},
        {"the root saved: not its parent's", {0, 0}, {0, 1}, missing, true, 0},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        /* A root of its own per case: the switch is read once per root. */
        std::string above = scratch + "\\site" + std::to_string(++n);
        make_dirs({above});
        use_root(above + "\\CURRENT_CONFIG");
        if (c.root_config != missing)
            write_file(root + "\\config", c.root_config);
        if (c.above_config != missing)
            write_file(above + "\\config", c.above_config);
        // An empty name makes device() return the root.
        std::string dir = device(c.save_root ? "" : "swt_1");
        if (!c.save_root && c.own_config != missing)
            write_file(dir + "\\config", c.own_config);
        // Only the low byte is compared, so a byte returned with its sign extended still matches:
        // 0xFFFFFF81 & 0xFF is 0x81.
        EXPECT_EQ(history_enabled(dir.c_str()) & 0xFF, c.expected);
    }
}

TEST_F(History, SwitchIsReadOncePerRootUntilSet)
{
    write_file(root + "\\config", {0, 1});
    std::string dir = device("swt_1");
    EXPECT_EQ(history_enabled(dir.c_str()), 1);
    // The file now says off, yet both calls below must still give 1, whether they name the device
    // or the root.
    write_file(root + "\\config", {0, 0});
    EXPECT_EQ(history_enabled(dir.c_str()), 1) << "read again";
    EXPECT_EQ(history_enabled(root.c_str()), 1) << "the root is the same root";

    // Setting the value overrides the files: the new root's config has byte 1 set, but 0 is
    // expected there.
    history_set_enabled(0);
    make_dirs({scratch + "\\other"});
    use_root(scratch + "\\other\\CURRENT_CONFIG");
    write_file(root + "\\config", {0, 1});
    EXPECT_EQ(history_enabled(device("swt_2").c_str()), 0) << "the set value stands for every root";
    // Only the low 8 bits are kept, so 0x101 reads back as 1 and not as 257.
    history_set_enabled(0x101);
    EXPECT_EQ(history_enabled(dir.c_str()), 1) << "8 bits";
}

/* ---- where entries go and what they say ---- */

TEST_F(History, EntryContextFollowsTheSave)
{
    /* ReadXML on and a library that declares XML make the channel files "%s.xml". */
    ASSERT_TRUE(CopyFileA(test_bin_path("ext_stub_xml.dll").c_str(), (bin + "\\hist_ex.dll").c_str(), FALSE));
    struct Case {
        const char *dir; /* under the root, "" for the root itself */
        // 0 opens the history for the directory itself. Otherwise the kind is one less than this
        // number; in these rows 1 gives "AI", 2 "DI" and 4 "DO".
        int kind_plus_one;
        // The kind's name enters the context only when a file of another kind is present. hist_3
        // has just its own "ai" and gives "Channels.3", hist_4 also has "do" and gives
        // "AI.Channels.3". The HISTCALC and root rows get neither the name nor "Channels".
        std::vector<std::string> files;
        bool read_xml;
        // 0 leaves the channel number out of the context.
        int channel;
        const char *rest;
    } cases[] = {
        {"hist_1", 0, {"ai", "do"}, false, 0, "hist_1.F 1 -> 2"},
        {"hist_2", 1, {}, false, 3, "hist_2.Channels.3.F 1 -> 2"},
        {"hist_3", 1, {"ai"}, false, 3, "hist_3.Channels.3.F 1 -> 2"},
        {"hist_4", 1, {"ai", "do"}, false, 3, "hist_4.AI.Channels.3.F 1 -> 2"},
        {"hist_5", 2, {"ai"}, false, 12, "hist_5.DI.Channels.12.F 1 -> 2"},
        {"hist_6", 4, {"dc"}, false, 1, "hist_6.DO.Channels.1.F 1 -> 2"},
        {"hist_7", 7, {"dc"}, false, 1, "hist_7.Channels.1.F 1 -> 2"}, /* its own file, under kind 5's name */
        {"hist_8", 1, {"do.xml"}, true, 3, "hist_8.AI.Channels.3.F 1 -> 2"},
        {"hist_9", 1, {"do"}, true, 3, "hist_9.Channels.3.F 1 -> 2"},
        {"hist_10", 1, {"do.xml"}, false, 3, "hist_10.Channels.3.F 1 -> 2"},
        {"HISTCALC", 1, {"do"}, false, 3, "HISTCALC.3.F 1 -> 2"},
        {"", 0, {}, false, 0, "F 1 -> 2"},
        {"", 1, {"ai", "do"}, false, 3, "3.F 1 -> 2"},
    };
    // Each round either sets or deletes ReadXML, because hist_10 follows two rows that switched it
    // on. It also removes the history at its end, so exactly one line is expected every time.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.dir) + " kind+1 " + std::to_string(c.kind_plus_one));
        if (c.read_xml)
            reg_set_string(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "ReadXML", "ON");
        else
            reg_delete_value(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "ReadXML", false);
        std::string dir = device(c.dir, c.files);
        ASSERT_EQ(history_open(dir.c_str(), c.kind_plus_one), 1);
        history_log(dir.c_str(), "tester", c.channel, "F", "1", "2");
        // Closing comes before reading and deleting the file, and it lets the next row's
        // history_open fix a new context.
        history_close();
        std::vector<std::string> got = lines();
        ASSERT_EQ(got.size(), 1u);
        Entry e = parse(got[0]);
        EXPECT_EQ(e.columns, 4u);
        EXPECT_EQ(e.user, "tester");
        EXPECT_EQ(e.rest, c.rest);
        DeleteFileA(history_path().c_str());
    }
}

TEST_F(History, DirectoryIsTakenByPathNotFromTheCurrentDirectory)
{
    /* The current directory is another site's device directory whose parent has its
     * switch on and whose kinds are many; none of it may show. */
    std::string elsewhere = scratch + "\\site\\cur_9";
    make_dirs({scratch + "\\site", elsewhere});
    write_file(scratch + "\\site\\config", {0, 1});
    write_file(elsewhere + "\\ai", {});
    write_file(elsewhere + "\\do", {});
    write_file(root + "\\config", {0, 0});
    std::string dir = device("hist_1", {"ai"});
    // Lookups that used the current directory would show here: the switch would read 1 from the
    // site's config, and the "do" file would put "AI." into the context.
    ASSERT_TRUE(SetCurrentDirectoryA(elsewhere.c_str()));

    EXPECT_EQ(history_enabled(dir.c_str()), 0);
    ASSERT_EQ(history_open(dir.c_str(), 1), 1);
    history_log(dir.c_str(), "tester", 2, "F", "1", "2");
    history_close();
    EXPECT_EQ(rests(), std::vector<std::string>{"hist_1.Channels.2.F 1 -> 2"});
    EXPECT_FALSE(file_is_there(scratch + "\\site\\" HISTORY_FILE_NAME));

    /* A relative directory is taken from the current one, and that stays. */
    ASSERT_TRUE(SetCurrentDirectoryA(root.c_str()));
    // With the root as current directory, "hist_1" names the same device as before, so the entry
    // joins the same file as its last line.
    history_log("hist_1", "tester", 0, "G", "1", "2");
    history_close();
    EXPECT_EQ(rests().back(), "hist_1.G 1 -> 2");
    char cwd[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryA(sizeof cwd, cwd), 0u);
    EXPECT_STREQ(cwd, root.c_str());
}

TEST_F(History, LineHoldsDateTimeUserContextAndChange)
{
    std::string dir = device("hist_1");
    // The stamps taken before and after enclose those of the entries. Both ends count as inside,
    // since all of this may happen within one second.
    std::string before = local_stamp();
    history_log(dir.c_str(), "alice", 0, "ScanRate", "1000", "2000");
    // Without a history_open for a kind, channel 7 appears as plain "hist_1.7", with no
    // "Channels".
    history_log(dir.c_str(), NULL, 7, "Tag", "TI-101", "TI-102");
    history_log(dir.c_str(), "", 0, "Model", "340", "370");
    history_close();
    std::string after = local_stamp();

    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 3u);
    const char *const want_rest[] = {"hist_1.ScanRate 1000 -> 2000", "hist_1.7.Tag TI-101 -> TI-102",
                                     "hist_1.Model 340 -> 370"};
    const std::string want_user[] = {"alice", logged_on_user(), logged_on_user()};
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(got[i]);
        Entry e = parse(got[i]);
        ASSERT_EQ(e.columns, 4u);
        std::string stamp = e.date + "\t" + e.time;
        // Checked before the indexing below. The date takes 0 to 9 and the tab 10, which puts the
        // colons at 13 and 16.
        ASSERT_EQ(stamp.size(), 19u);
        EXPECT_EQ(stamp[4], '/');
        EXPECT_EQ(stamp[7], '/');
        EXPECT_EQ(stamp[13], ':');
        EXPECT_EQ(stamp[16], ':');
        EXPECT_LE(before, stamp);
        EXPECT_LE(stamp, after);
        EXPECT_EQ(e.user, want_user[i]);
        EXPECT_EQ(e.rest, want_rest[i]);
    }
}

TEST_F(History, ValuesCannotForgeEntries)
{
    std::string dir = device("hist_1");
    // Each CR, LF or tab becomes one blank, so CR LF leaves two, as in the last row's "1  2026"
    // and "x  ". A surviving line break would change the number of lines, and a surviving tab the
    // number of columns.
    struct Case {
        const char *old_text, *new_text, *rest;
    } cases[] = {
        {"a\rb", "c", "hist_1.F a b -> c"},
        {"a", "b\nc", "hist_1.F a -> b c"},
        {"a\tb", "c\td", "hist_1.F a b -> c d"},
        {"1\r\n2026/01/01\t00:00:00\tmallory\thist_1.F 0", "x\r\n",
         "hist_1.F 1  2026/01/01 00:00:00 mallory hist_1.F 0 -> x  "},
    };
    for (const Case &c : cases)
        history_log(dir.c_str(), "tester", 0, "F", c.old_text, c.new_text);
    history_close();
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < got.size(); i++) {
        Entry e = parse(got[i]);
        EXPECT_EQ(e.columns, 4u) << got[i];
        EXPECT_EQ(e.user, "tester");
        EXPECT_EQ(e.rest, cases[i].rest);
    }
}

TEST_F(History, EntryOverTheLimitIsDropped)
{
    /* The limit weighs the head of the line (date to channel) twice, and the field,
     * old and new texts and 8 more once. */
    std::string dir = device("hist_1");
    struct Case {
        std::string user;
        int channel;
        // The date and time are placeholders of the right length. The size goes into the limit,
        // and only the part after them is compared.
        std::string head; /* the line before the field */
    } cases[] = {
        {"tester", 0, "2000/01/01\t00:00:00\ttester\thist_1."},
        {std::string(300, 'u'), 1234, "2000/01/01\t00:00:00\t" + std::string(300, 'u') + "\thist_1.1234."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.head.size());
        // For the first row the head has 34 characters, so the fixed part weighs 8 + 68 + 5 + 3 =
        // 84 and the new text may take HISTORY_LINE_LIMIT - 84. The second head has 333 and leaves
        // HISTORY_LINE_LIMIT - 682.
        size_t fits = HISTORY_LINE_LIMIT - 8 - 2 * c.head.size() - strlen("Field") - strlen("old");
        std::string longest(fits, 'n');
        history_log(dir.c_str(), c.user.c_str(), c.channel, "Field", "old", longest.c_str());
        history_log(dir.c_str(), c.user.c_str(), c.channel, "Field", "old", (longest + "n").c_str());
        // The old text weighs as much as the new one. "old" is 3 long, so fits + 4 characters with
        // an empty new text are again just one over the limit.
        history_log(dir.c_str(), c.user.c_str(), c.channel, "Field", std::string(fits + 4, 'o').c_str(), "");
        history_close();
        std::vector<std::string> got = lines();
        ASSERT_EQ(got.size(), 1u);
        // Skips 19 characters of date and time and the tab after them.
        EXPECT_EQ(got[0].substr(20), c.head.substr(20) + "Field old -> " + longest);
        DeleteFileA(history_path().c_str());
    }
}

/* ---- comparison leaf by leaf ---- */

struct Sample {
    char name[8];
    uint32_t count;
    // Three padding bytes follow, because tail is aligned to 4: mode lies at 12 and tail at 16. No
    // field below describes the padding, so its content is not compared.
    uint8_t mode;
    uint32_t tail;
};
// The width must match the array in Sample.
const struct structs_type sample_name_type = STRUCTS_FIXEDSTRING_TYPE(8);
// With this table a changed mode is logged by name, "Slow -> Fast", and not as 0 -> 1.
const struct structs_id sample_mode_ids[] = {{"Slow", 0, 0}, {"Fast", 1, 0}, STRUCTS_ID_END};
const struct structs_type sample_mode_type = STRUCTS_ID_TYPE(sample_mode_ids, 1);
// The order of the fields is the order of the logged lines, and the member names become the field
// names in them.
const struct structs_field sample_fields[] = {
    STRUCTS_FIELD(Sample, name, &sample_name_type),
    STRUCTS_FIELD(Sample, count, &structs_type_uint32),
    STRUCTS_FIELD(Sample, mode, &sample_mode_type),
    STRUCTS_FIELD(Sample, tail, &structs_type_uint32),
    STRUCTS_FIELD_END,
};
const struct structs_type sample_type = STRUCTS_STRUCT_TYPE(Sample, sample_fields);

TEST_F(History, ChangedLeavesAreLoggedWithTheirTexts)
{
    std::string dir = device("hist_1");
    const Sample base = {"pump", 1, 0, 5};
    struct Case {
        const char *what;
        Sample now;
        // Bytes of the structure to compare; 0 sets no limit. A leaf that is only partly inside is
        // left out: offsetof(Sample, tail) + 3 is 19, one byte short of the end of tail, so its
        // change is not logged.
        size_t limit;
        std::vector<std::string> rests;
    } cases[] = {
        {"identical", base, 0, {}},
        {"letter case only", {"PUMP", 1, 0, 5}, 0, {}},
        {"two leaves", {"pump", 2, 1, 5}, 0, {"hist_1.count 1 -> 2", "hist_1.mode Slow -> Fast"}},
        {"every leaf", {"valve", 0, 1, 6}, sizeof(Sample),
         {"hist_1.name pump -> valve", "hist_1.count 1 -> 0", "hist_1.mode Slow -> Fast", "hist_1.tail 5 -> 6"}},
        {"a leaf beyond the limit", {"pump", 1, 0, 6}, offsetof(Sample, tail) + 3, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(history_log_changes(dir.c_str(), "tester", 0, &sample_type, &base, &c.now, c.limit),
                  (int)c.rests.size());
        history_close();
        EXPECT_EQ(rests(), c.rests);
        DeleteFileA(history_path().c_str());
    }
    // Cleared so that EINVAL can only come from the call below.
    errno = 0;
    EXPECT_EQ(history_log_changes(dir.c_str(), "tester", 0, NULL, &base, &base, 0), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(History, ProductDeviceSettingsAreLoggedWithTheirTexts)
{
    HMODULE module = LoadLibraryA(test_bin_path("cryva_ex.dll").c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    auto config_type = reinterpret_cast<ExGetConfigTypeFn>((void *)GetProcAddress(module, "Ex_Get_Config_Type"));
    ASSERT_NE(config_type, nullptr);

    DeviceConfig before, after;
    memset(&before, 0, sizeof before);
    before.scan_rate = 1000;
    before.connection.model = 340;
    before.connection.communication = COMM_RS232;
    // Copies four letters without a NUL; the bytes after them are zero from the memset above.
    memcpy(before.connection.com_port, "com1", 4);
    before.connection.baud_rate = 9600;
    before.connection.excitation_frequency = 1;
    // Copying the whole structure leaves only the members set below as differences. Four are
    // touched, but com_port differs only in letter case, so three changes are expected.
    after = before;
    after.connection.model = 370;
    after.connection.baud_rate = 57600;
    after.connection.excitation_frequency = 3;
    memcpy(after.connection.com_port, "COM1", 4); /* letter case only */

    std::string dir = device("hist_1");
    const structs_type *type = config_type(&after, sizeof after);
    EXPECT_EQ(history_log_changes(dir.c_str(), NULL, 0, type, &before, &after, sizeof after), 3);
    history_close();
    // The type came from the module and may point into it, so the library is released only after
    // the comparison has used it.
    FreeLibrary(module);
    // The excitation frequency is stored as 1 and 3 but logged with the texts its type gives these
    // numbers.
    EXPECT_EQ(rests(), (std::vector<std::string>{"hist_1.Model 340 -> 370", "hist_1.Baud Rate 9600 -> 57600",
                                                 "hist_1.Excitation Frequency 9.8Hz -> 16.2Hz"}));
}

/* ---- openings ---- */

TEST_F(History, EachOpeningFixesItsOwnContext)
{
    std::string device_dir = device("hist_1");
    std::string channel_dir = device("hist_2", {"ai", "do"});
    history_log(device_dir.c_str(), "tester", 0, "A", "1", "2");
    history_log(channel_dir.c_str(), "tester", 0, "B", "1", "2"); /* still the first opening */
    history_close();
    // Only after the close above can hist_2 get its own context. Its "do" file brings in "AI".
    ASSERT_EQ(history_open(channel_dir.c_str(), 1), 1);
    history_log(channel_dir.c_str(), "tester", 4, "C", "1", "2");
    history_close();
    history_log(device_dir.c_str(), "tester", 0, "D", "1", "2");
    history_close();

    /* A history that cannot be opened logs nothing and is tried again. */
    std::string lost = scratch + "\\gone\\hist_3";
    EXPECT_EQ(history_open(lost.c_str(), 0), 0);
    history_log(lost.c_str(), "tester", 0, "E", "1", "2");
    make_dirs({scratch + "\\gone", lost});
    history_log(lost.c_str(), "tester", 0, "F", "1", "2");
    history_close();

    EXPECT_EQ(rests(), (std::vector<std::string>{"hist_1.A 1 -> 2", "hist_1.B 1 -> 2", "hist_2.AI.Channels.4.C 1 -> 2",
                                                 "hist_1.D 1 -> 2"}));
    std::vector<std::string> gone = lines(scratch + "\\gone\\" HISTORY_FILE_NAME);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(parse(gone[0]).rest, "hist_3.F 1 -> 2");
}

TEST_F(History, TwoProcessesAppendWithoutLosingEntries)
{
    const int per_writer = 1000;
    std::string dir = device("hist_1");
    // The process id keeps the event names of test runs side by side apart, so one run cannot
    // release another's writers.
    std::string event_name = "cryva_history_go_" + std::to_string(GetCurrentProcessId());
    // Manual reset, so a single SetEvent releases both writers and the event stays set for one
    // that comes to wait later.
    HANDLE go = CreateEventA(NULL, TRUE, FALSE, event_name.c_str());
    ASSERT_NE(go, nullptr) << GetLastError();

    std::string exe = test_bin_path("history_writer.exe");
    // Both tags have five letters; the check of the lines below cuts them out by that length.
    const char *const tags[] = {"alpha", "bravo"};
    HANDLE writers[2] = {}, ready[2] = {};
    for (int w = 0; w < 2; w++) {
        // Created before the processes are started, so each writer finds its event by name.
        ready[w] = CreateEventA(NULL, TRUE, FALSE, (event_name + "_ready_" + tags[w]).c_str());
        ASSERT_NE(ready[w], nullptr) << GetLastError();
    }
    for (int w = 0; w < 2; w++) {
        std::string command = "\"" + exe + "\" \"" + dir + "\" " + tags[w] + " " + std::to_string(per_writer) + " " +
                              event_name;
        // CreateProcessA takes the command line as a non-const pointer, hence the copy with its
        // own NUL.
        std::vector<char> line(command.begin(), command.end());
        line.push_back('\0');
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi = {};
        ASSERT_TRUE(CreateProcessA(exe.c_str(), line.data(), NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
            << GetLastError();
        // Only the process handle is kept, for the wait and the exit code.
        CloseHandle(pi.hThread);
        writers[w] = pi.hProcess;
    }
    /* Both writers up before either starts: a writer that is still starting while
     * the other logs all its entries would leave nothing to collide with. */
    ASSERT_EQ(WaitForMultipleObjects(2, ready, TRUE, 90000), WAIT_OBJECT_0);
    for (HANDLE h : ready)
        CloseHandle(h);
    ASSERT_TRUE(SetEvent(go));
    ASSERT_EQ(WaitForMultipleObjects(2, writers, TRUE, 90000), WAIT_OBJECT_0);
    for (HANDLE h : writers) {
        // Starts as a failure, so a query that fails is not taken for a clean exit.
        DWORD code = 1;
        EXPECT_TRUE(GetExitCodeProcess(h, &code));
        EXPECT_EQ(code, 0u);
        CloseHandle(h);
    }
    CloseHandle(go);

    std::vector<std::string> got = lines();
    EXPECT_EQ(got.size(), 2u * per_writer);
    // Holds context, tag and number of each entry. The count of lines alone would not notice one
    // entry lost and another written twice.
    std::set<std::string> seen;
    for (const std::string &l : got) {
        Entry e = parse(l);
        ASSERT_EQ(e.columns, 4u) << l;
        ASSERT_EQ(e.user, "writer") << l;
        std::string tag = e.rest.substr(strlen("hist_1."), 5);
        // Rebuilds the new text the writer logs, its tag repeated to 200 characters. Two entries
        // mixed into each other would not match it.
        std::string pad;
        while (pad.size() < 200)
            pad += tag;
        pad.resize(200);
        // The search starts after the tag and the blank behind it. In "hist_1.alpha 17 -> ..."
        // that is position 13, where the number begins, so the blank found is the one that ends
        // it.
        size_t number_end = e.rest.find(' ', strlen("hist_1.") + 6);
        ASSERT_NE(number_end, std::string::npos) << l;
        ASSERT_EQ(e.rest.substr(number_end), " -> " + pad) << l;
        seen.insert(e.rest.substr(0, number_end));
    }
    EXPECT_EQ(seen.size(), 2u * per_writer) << "entries missing or repeated";
}

} // namespace
