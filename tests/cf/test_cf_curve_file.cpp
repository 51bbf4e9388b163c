/* Curve files: the text Save writes, what Load takes from a file and what it
 * refuses before anything reaches the instrument, the line rule, the temporary
 * file that replaces a chosen file only when complete, and the remembered names of
 * loaded curves in the registry. */
#include "curve_file.h"
#include "curve_name.h"
#include "link.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// This is the exact file for the header "DT-470,STANDARD,2,+475.0000,1" and three point replies.
// The formatting test and the commit test both compare against it, so a change in spacing or line
// ends shows up in both. The numbers stay as the replies spell them: "4.200" keeps its zeros.
const char *const SAVED_TEXT =
    "Sensor Model:   DT-470\r\n"
    "Serial Number:  STANDARD\r\n"
    "Data Format:    2      (Volts/Kelvin)\r\n"
    "SetPoint Limit: +475.0000      (Kelvin)\r\n"
    "Temperature coefficient:  1 (negative)\r\n"
    "Number of Breakpoints:   3\r\n"
    "\r\n"
    "No.   Units      Temperature (Kelvin)\r\n"
    "\r\n"
    "001 0.09000     475.123\r\n"
    "002 1.23456     77.350\r\n"
    "003 1.60000     4.200\r\n";

// The reply may come with or without its CR LF. A failed split is reported with EXPECT, because
// ASSERT cannot be used in a function that returns a value, so the header is returned even then.
CurveHeader header_of(const char *reply)
{
    CurveHeader h;
    EXPECT_EQ(0, curve_header_split(reply, &h)) << reply;
    return h;
}

// The struct is zeroed first because count serves as the index of the next reply. A text longer
// than CURVE_REPLY_SIZE - 1 is cut. The loop does not check the number of texts, so callers must
// pass no more than the array holds.
CurveReplies replies_of(const std::vector<std::string> &replies)
{
    CurveReplies r;
    memset(&r, 0, sizeof r);
    for (const std::string &text : replies)
        snprintf(r.reply[r.count++], CURVE_REPLY_SIZE, "%s", text.c_str());
    return r;
}

// curve_file_format returns the length written, or a negative number on failure. A failure yields
// an empty string here, since a negative length cast to size_t would ask for an enormous one.
std::string formatted(const CurveHeader &h, const CurveReplies &r)
{
    std::vector<char> out(64 * 1024);
    int n = curve_file_format(&h, &r, out.data(), out.size());
    EXPECT_GE(n, 0);
    return n < 0 ? "" : std::string(out.data(), (size_t)n);
}

// The curve is cleared first because taking text sets only what the text contains, and curve_check
// must be able to tell a line that was absent. The check is left to the caller, so a test can also
// look at the fields of a curve that would be refused.
Curve taken(const std::string &text)
{
    Curve c;
    curve_clear(&c);
    curve_take_text(&c, text.data(), text.size());
    return c;
}

/* A loadable file with lines replaced or left out: each entry of `lines` is the
 * whole line ("" leaves it out) in the order of a saved file. */
std::string file_of(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        if (!line.empty())
            text += line + "\r\n";
    return text;
}

// The defaults form a loadable file with three points, so a test changes one member to get one
// deviation. A member set to "" drops its line. The units and temperatures of the rows all have
// exact binary forms, which lets the tests compare doubles with EXPECT_EQ.
struct Lines {
    std::string name = "Sensor Model:   MYCURVE";
    std::string serial = "Serial Number:  SN0042";
    std::string format = "Data Format:    3      (Ohms/Kelvin)";
    std::string limit = "SetPoint Limit: 325.0      (Kelvin)";
    std::string coefficient = "Temperature coefficient:  2 (positive)";
    std::string count = "Number of Breakpoints:   3";
    std::vector<std::string> rows = {"001 100.5     300.25", "002 50.25     77.5", "003 10.125     4.25"};
    std::string text() const
    {
        // The table heading is fixed here and the blank lines of a saved file are left out, so
        // every curve loaded from this text also shows that the loader does not need them.
        std::vector<std::string> all = {name, serial, format, limit, coefficient, count, "No.   Units      Temperature (Kelvin)"};
        all.insert(all.end(), rows.begin(), rows.end());
        return file_of(all);
    }
};

} // namespace

TEST(CurveFileText, SavedCurveWritesTheFileAndLoadsBackAsItWas)
{
    // The coefficient is the last field, so the CR LF of the reply ends up behind it and has to be
    // dropped there.
    CurveHeader h = header_of("DT-470,STANDARD,2,+475.0000,1\r\n");
    EXPECT_STREQ("1", h.coefficient) << "the coefficient keeps its first character only";
    CurveReplies r = replies_of({"0.09000,475.123", "1.23456,77.350", "1.60000,4.200"});
    std::string text = formatted(h, r);
    EXPECT_EQ(SAVED_TEXT, text);

    Curve c = taken(text);
    EXPECT_EQ(nullptr, curve_check(&c));
    EXPECT_STREQ("DT-470", c.name);
    EXPECT_STREQ("STANDARD", c.serial);
    // Format and coefficient are kept as characters, so they are compared with '2' and '1' and not
    // with the numbers.
    EXPECT_EQ('2', c.format);
    EXPECT_STREQ("+475.0000", c.limit);
    EXPECT_EQ('1', c.coefficient);
    ASSERT_EQ(3, c.count);
    // The literals and the file's texts name the same decimals, so both convert to the same double
    // and no tolerance is needed: "0.09000" gives exactly 0.09.
    const double expected[3][2] = {{0.09, 475.123}, {1.23456, 77.35}, {1.6, 4.2}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(expected[i][0], c.points[i].units) << i;
        EXPECT_EQ(expected[i][1], c.points[i].temperature) << i;
    }
}

TEST(CurveFileText, WordsFollowTheFormatAndTheCoefficient)
{
    // The format digit picks both unit names, and the temperature unit appears again in the table
    // heading. Saving writes what the instrument reported even if it is unknown: format 7 becomes
    // "unknown/unknown", and a coefficient of "x" is worded as positive. Loading is stricter and
    // refuses format 6 or coefficient 3.
    struct Case {
        const char *header;
        const char *format_line, *coefficient_line, *table_line;
    } cases[] = {
        {"A,B,1,1.0,2", "Data Format:    1      (mV/Kelvin)", "Temperature coefficient:  2 (positive)",
         "No.   Units      Temperature (Kelvin)"},
        {"A,B,4,1.0,1", "Data Format:    4      (log Ohms/Kelvin)", "Temperature coefficient:  1 (negative)",
         "No.   Units      Temperature (Kelvin)"},
        {"A,B,5,1.0,1", "Data Format:    5      (log Ohms/log Kelvin)", "Temperature coefficient:  1 (negative)",
         "No.   Units      Temperature (log Kelvin)"},
        {"A,B,7,1.0,x", "Data Format:    7      (unknown/unknown)", "Temperature coefficient:  x (positive)",
         "No.   Units      Temperature (unknown)"},
    };
    for (const Case &c : cases) {
        std::string text = formatted(header_of(c.header), replies_of({}));
        // The line ends on both sides of the searched text make it match a whole line only, so
        // extra characters before or after the expected words fail the test.
        EXPECT_NE(std::string::npos, text.find(std::string("\r\n") + c.format_line + "\r\n")) << text;
        EXPECT_NE(std::string::npos, text.find(std::string("\r\n") + c.coefficient_line + "\r\n")) << text;
        EXPECT_NE(std::string::npos, text.find(std::string("Number of Breakpoints:   0\r\n\r\n") + c.table_line +
                                               "\r\n\r\n"))
            << text;
        EXPECT_EQ('\n', text.back()) << "no rows: the file ends after the table's heading";
    }
    CurveHeader h;
    EXPECT_EQ(-1, curve_header_split("DT-470,STANDARD,2,475.0", &h)) << "four fields are not a header";
}

TEST(CurveFileText, NameOfferedForASave)
{
    /* The name comes from the instrument: it must not make the offered name a path. */
    struct Case {
        const char *header, *name;
    } cases[] = {
        {"DT-470,STANDARD,2,+475.0000,1", "DT-470.340"},
        {"CTI DIODE,STANDARD,2,+475.0000,1", "CTI.340"},
        {"ABCDEFGHIJKLMNOPQRS,X,2,1.0,1", "ABCDEFGHIJKLMNO.340"},
        {"..\\..\\win,X,2,1.0,1", ".._.._win.340"},
        {"C:x/y*?<>|\",X,2,1.0,1", "C_x_y______.340"},
        {",X,2,1.0,1", ".340"},
    };
    for (const Case &c : cases) {
        char name[64];
        CurveHeader h = header_of(c.header);
        curve_file_initial_name(&h, 340, name, sizeof name);
        EXPECT_STREQ(c.name, name) << c.header;
    }
}

// Every case starts from the loadable defaults and changes them just enough to bring out one
// message. The first case changes nothing and must pass; without it, a check that refused
// everything could go unnoticed.
TEST(CurveFileText, RefusesWhatCannotBeSent)
{
    struct Case {
        const char *what;
        Lines lines;
        const char *message;
    };
    std::vector<Case> cases;
    // Each call starts from fresh Lines, so no change leaks into the next case. The parameter is
    // auto because every lambda passed in has a type of its own.
    auto add = [&](const char *what, const char *message, auto change) {
        Lines l;
        change(l);
        cases.push_back({what, l, message});
    };
    add("a good file", nullptr, [](Lines &) {});
    add("no limit line", CURVE_MSG_NO_LIMIT, [](Lines &l) { l.limit = ""; });
    add("format 6", CURVE_MSG_BAD_FORMAT, [](Lines &l) { l.format = "Data Format:    6      (x/y)"; });
    add("coefficient 3", CURVE_MSG_BAD_COEFFICIENT, [](Lines &l) { l.coefficient = "Temperature coefficient:  3"; });
    add("no count", CURVE_MSG_NO_POINTS, [](Lines &l) { l.count = ""; });
    add("count 0", CURVE_MSG_NO_POINTS, [](Lines &l) { l.count = "Number of Breakpoints:   0"; });
    // Only three rows are present, so the count itself must be refused before the absent rows are
    // looked at; otherwise the message would be the one for missing points.
    add("count 201", CURVE_MSG_TOO_MANY_POINTS, [](Lines &l) { l.count = "Number of Breakpoints:   201"; });
    // Erasing the second row leaves points 1 and 3 with a count of 3. The hole is found by row
    // number, not by how many rows there are.
    add("a point missing", CURVE_MSG_NO_POINTS, [](Lines &l) { l.rows.erase(l.rows.begin() + 1); });
    // The label is there but no text follows it, which counts as no name, just like a line that is
    // left out.
    add("no name", CURVE_MSG_NO_NAME, [](Lines &l) { l.name = "Sensor Model:"; });
    add("no serial", CURVE_MSG_NO_SERIAL, [](Lines &l) { l.serial = ""; });
    add("no format", CURVE_MSG_NO_FORMAT, [](Lines &l) { l.format = ""; });
    add("no coefficient", CURVE_MSG_NO_COEFFICIENT, [](Lines &l) { l.coefficient = ""; });
    add("limit not a number", CURVE_MSG_BAD_LIMIT, [](Lines &l) { l.limit = "SetPoint Limit: high"; });
    /* Header texts go into "CRVHDR": a field or command separator, a control or a
     * non-ASCII byte would change the command. */
    add("comma in the name", CURVE_MSG_BAD_NAME, [](Lines &l) { l.name = "Sensor Model:   DT,5"; });
    add("control byte in the name", CURVE_MSG_BAD_NAME, [](Lines &l) { l.name = "Sensor Model:   DT\x01X"; });
    add("non-ASCII name", CURVE_MSG_BAD_NAME, [](Lines &l) { l.name = "Sensor Model:   PT\xE9"; });
    add("semicolon in the serial", CURVE_MSG_BAD_SERIAL, [](Lines &l) { l.serial = "Serial Number:  1;CRVDEL"; });
    add("semicolon in the limit", CURVE_MSG_BAD_LIMIT, [](Lines &l) { l.limit = "SetPoint Limit: 300;RST"; });
    add("comma in the limit", CURVE_MSG_BAD_LIMIT, [](Lines &l) { l.limit = "SetPoint Limit: 300,1"; });
    /* "%f" of a point that is no finite number is no number the instrument stores:
     * the slot would be left deleted, with a header only. */
    add("NaN units", CURVE_MSG_BAD_POINT, [](Lines &l) { l.rows[0] = "001 nan     300.25"; });
    add("infinite temperature", CURVE_MSG_BAD_POINT, [](Lines &l) { l.rows[1] = "002 50.25     inf"; });
    // 1e400 is beyond the largest double, about 1.8e308, and converts to infinity, so well-formed
    // digits alone do not make a point sendable.
    add("points beyond a double", CURVE_MSG_BAD_POINT, [](Lines &l) { l.rows[2] = "003 1e400     -1e400"; });
    add("a negative NaN", CURVE_MSG_BAD_POINT, [](Lines &l) { l.rows[2] = "003 10.125     -nan"; });
    // With both problems present the missing point is reported, although the NaN stands in an
    // earlier row. Presence is therefore settled for the whole curve before values are judged.
    add("a NaN and a hole", CURVE_MSG_NO_POINTS, [](Lines &l) {
        l.rows[0] = "001 nan     300.25";
        l.rows.pop_back();
    });
    for (const Case &c : cases) {
        Curve curve = taken(c.lines.text());
        const char *message = curve_check(&curve);
        // EXPECT_STREQ takes two null pointers as equal and a null and a text as different, so the
        // accepted case needs no branch of its own.
        EXPECT_STREQ(c.message, message) << c.what;
    }
}

/* The limit goes into "CRVHDR" as it stands: all of it must be a finite decimal
 * number, not only its start. */
TEST(CurveFileText, LimitIsADecimalNumberAllThrough)
{
    // A conversion in the style of strtod is not enough here: it takes "nan", "inf" and "0x1p8"
    // whole, and reads 300 from the start of "300abc". The exponent matters in one direction only:
    // 1e400 overflows to infinity and is refused, while 1e-400 merely becomes 0 or close to it and
    // is accepted.
    struct Case {
        const char *limit;
        bool accepted;
    } cases[] = {
        {"325.0", true},    {"+475.0000", true}, {"-5", true},     {"1.5E+02", true},  {".5", true},
        {"5.", true},       {"0", true},         {"2e-3", true},   {"1e-400", true},  {"300abc", false},
        {"nan", false},     {"0x1p8", false},    {"inf", false},   {"-infinity", false}, {"1e400", false},
        {"+", false},       {".", false},        {"1e", false},    {"1e+", false},    {"--5", false},
        {"3.0.0", false},   {"e5", false},       {"5e2.5", false}, {"12K", false},
    };
    for (const Case &c : cases) {
        Lines l;
        l.limit = std::string("SetPoint Limit: ") + c.limit + "      (Kelvin)";
        Curve curve = taken(l.text());
        // The limit ends at the first blank, so the unit after it is not part of the text. Even a
        // limit that is refused is kept as written, because the refusal comes from curve_check and
        // not from taking the text.
        EXPECT_STREQ(c.limit, curve.limit);
        EXPECT_STREQ(c.accepted ? nullptr : CURVE_MSG_BAD_LIMIT, curve_check(&curve)) << c.limit;
    }
}

TEST(CurveFileText, RowsAndLinesAreTakenWhereverTheyStand)
{
    /* The count line after the rows: the rows still count (they are not sent as
     * zeros); LF-only lines; a later line of a kind replaces an earlier one; rows
     * beyond 200 and below 1 are dropped. */
    Lines late;
    // The order is built by hand because Lines::text() puts the count before the rows. The table
    // heading is missing as well, so the rows must be recognised without it.
    std::vector<std::string> late_lines = {late.name, late.serial, late.format, late.limit, late.coefficient};
    late_lines.insert(late_lines.end(), late.rows.begin(), late.rows.end());
    late_lines.push_back(late.count);
    std::string rows_first = file_of(late_lines);

    Lines lf;
    std::string lf_text = lf.text();
    // Each pass removes the CR of one pair and leaves its LF, so the loop ends when no pair
    // remains.
    for (size_t at; (at = lf_text.find("\r\n")) != std::string::npos;)
        lf_text.erase(at, 1);

    // The second row 002 overwrites the first, which turns 50.25 into 60.5. Rows 201 and 0 lie
    // outside 1 to 200 and must not touch any point or the count. The serial line comes after the
    // table and still replaces SN0042.
    Lines replaced;
    replaced.rows.push_back("002 60.5     70.5");
    replaced.rows.push_back("201 1.0     1.0");
    replaced.rows.push_back("0 1.0     1.0");
    replaced.rows.push_back("Serial Number:  SN0099");

    struct Case {
        const char *what;
        std::string text;
        const char *serial;
        double second_units;
    } cases[] = {
        {"count after the rows", rows_first, "SN0042", 50.25},
        {"LF-only lines", lf_text, "SN0042", 50.25},
        {"later lines replace", replaced.text(), "SN0099", 60.5},
    };
    for (const Case &c : cases) {
        Curve curve = taken(c.text);
        EXPECT_EQ(nullptr, curve_check(&curve)) << c.what;
        EXPECT_EQ(3, curve.count) << c.what;
        EXPECT_STREQ("MYCURVE", curve.name) << c.what;
        EXPECT_STREQ(c.serial, curve.serial) << c.what;
        EXPECT_EQ(100.5, curve.points[0].units) << c.what;
        EXPECT_EQ(c.second_units, curve.points[1].units) << c.what;
        EXPECT_EQ(4.25, curve.points[2].temperature) << c.what;
        // Row n is stored at index n - 1, so index 3 is point 4, which none of the three texts
        // contains.
        EXPECT_EQ(0, curve.present[3]) << c.what;
    }

    // This is the upper bound itself: 200 points pass while a count of 201 is refused. Each
    // temperature equals its row number, so finding 200 at index 199 shows that the last row
    // landed in the last place.
    Lines full;
    full.count = "Number of Breakpoints:   200";
    full.rows.clear();
    for (int i = 1; i <= 200; i++)
        full.rows.push_back((i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i) + " 1.5     " + std::to_string(i));
    Curve curve = taken(full.text());
    EXPECT_EQ(nullptr, curve_check(&curve)) << "200 points are a whole curve";
    EXPECT_EQ(200.0, curve.points[199].temperature);
}

TEST(CurveFileText, LineRule)
{
    // length is the number of bytes in the line without its end, and next is where the following
    // line starts. Only the first 99 bytes are searched. With 97 characters the CR LF just fits,
    // giving 97 and 99. With 98 the LF is byte 100, so the CR counts as text and both results are
    // 99. A CR without an LF after it does not end a line.
    struct Case {
        std::string chunk;
        size_t length, next;
    } cases[] = {
        {"abc\r\ndef", 3, 5},
        {"abc\ndef", 3, 4},
        {"\r\n", 0, 2},
        {"abc", 3, 3},
        {std::string(98, 'x') + "\r\n", 99, 99}, /* the CR is the 99th byte: no line end within them */
        {std::string(97, 'x') + "\r\n", 97, 99},
        {std::string(150, 'x'), 99, 99},
        {"a\rb\r\n", 3, 5},
    };
    for (const Case &c : cases) {
        size_t next = 0;
        EXPECT_EQ(c.length, curve_line_end(c.chunk.data(), c.chunk.size(), &next)) << c.chunk.size();
        EXPECT_EQ(c.next, next) << c.chunk.size();
    }
    /* A 99-byte run without line end is one line; the next starts right after it
     * and may be a pattern of its own. */
    std::string text = Lines().text() + std::string(99, '#') + "Serial Number:  SN7\r\n";
    // The serial line has no line end before it, only the 99 marks. It is recognised because the
    // cut after byte 99 makes it the start of a line, and it then replaces the default SN0042.
    Curve curve = taken(text);
    EXPECT_STREQ("SN7", curve.serial);
}

TEST(CurveFileRead, OpensForWritingAndReadsThroughTheWindow)
{
    std::string dir = scratch_dir("curve_read");
    std::string good = dir + "\\good.340", locked = dir + "\\locked.340";
    Lines lines;
    // The 250 blanks are longer than one line can be and are taken as pieces of 99, 99 and 52
    // bytes. Row 004 after them must still be found, and being one more than the count of 3 it
    // does not make the file unloadable.
    std::string text = lines.text() + std::string(250, ' ') + "\r\n" + "004 1.0     2.0\r\n";
    write_text_file(good, text);
    write_text_file(locked, text);
    /* Opened for writing as well, as a read-only file is refused: a file that
     * another program holds without write sharing cannot be loaded. (Wine as root
     * opens a read-only file for writing, so that is no fixture here.) */
    HANDLE held = CreateFileA(locked.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // While this handle is open, other opens may only read. The loader's request for write access
    // therefore fails with a sharing violation, which is the failure expected for the locked file
    // below.
    ASSERT_NE(INVALID_HANDLE_VALUE, held);

    Curve curve;
    const char *message = nullptr;
    EXPECT_EQ(0, curve_file_read(good.c_str(), &curve, &message)) << (message ? message : "");
    EXPECT_STREQ("MYCURVE", curve.name);
    EXPECT_EQ(10.125, curve.points[2].units);
    EXPECT_EQ(1, curve.present[3]) << "a row after a long blank line";
    EXPECT_EQ(-1, curve_file_read(locked.c_str(), &curve, &message));
    EXPECT_STREQ(CURVE_MSG_OPEN_FILE, message);
    EXPECT_EQ(-1, curve_file_read((dir + "\\missing.340").c_str(), &curve, &message));
    EXPECT_STREQ(CURVE_MSG_OPEN_FILE, message);
    // The same path is rewritten without its limit line to show that reading also runs the curve's
    // checks and passes their message on, not just errors from opening the file.
    lines.limit = "";
    write_text_file(good, lines.text());
    EXPECT_EQ(-1, curve_file_read(good.c_str(), &curve, &message));
    EXPECT_STREQ(CURVE_MSG_NO_LIMIT, message);
    // The handle was opened without delete sharing, so the file could not be deleted with the
    // directory while it is still open.
    CloseHandle(held);
    remove_tree(dir);
}

namespace {

// Returns the names in the order the system delivers them, which is why the tests compare either a
// single name or the number of files. A directory that cannot be searched gives an empty list.
std::vector<std::string> files_in(const std::string &dir)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    // FindFirstFileA has already filled in the first entry, so the body must run once before the
    // next one is fetched.
    do {
        if (strcmp(found.cFileName, ".") && strcmp(found.cFileName, ".."))
            names.push_back(found.cFileName);
    } while (FindNextFileA(h, &found));
    FindClose(h);
    return names;
}

} // namespace

TEST(CurveFileOut, ChosenFileIsReplacedOnlyWhenComplete)
{
    std::string dir = scratch_dir("curve_out");
    std::string path = dir + "\\DT-470.340";
    write_text_file(path, "the old curve");
    const char *message = nullptr;
    CurveHeader h = header_of("DT-470,STANDARD,2,+475.0000,1");
    CurveReplies r = replies_of({"0.09000,475.123", "1.23456,77.350", "1.60000,4.200"});

    // One object serves several saves in turn. Each create is followed by an abandon or a commit
    // before the next create, and each of these must leave no temporary file behind.
    CurveFileOut out;
    ASSERT_EQ(0, curve_out_create(&out, path.c_str(), &message)) << message;
    EXPECT_EQ(2u, files_in(dir).size()) << "the temporary file stands beside the chosen one";
    curve_out_abandon(&out);
    // The old text is still there because create only makes the temporary file; the chosen file is
    // not touched until commit.
    EXPECT_EQ("the old curve", test_file_text(path));
    EXPECT_EQ(std::vector<std::string>{"DT-470.340"}, files_in(dir)) << "an abandoned save leaves no file";

    ASSERT_EQ(0, curve_out_create(&out, path.c_str(), &message)) << message;
    ASSERT_EQ(0, curve_out_commit(&out, &h, &r, &message)) << message;
    EXPECT_EQ(SAVED_TEXT, test_file_text(path));
    EXPECT_EQ(std::vector<std::string>{"DT-470.340"}, files_in(dir));

    // This path does not exist yet, so the commit has to work without an old file to replace.
    std::string fresh = dir + "\\new.340";
    ASSERT_EQ(0, curve_out_create(&out, fresh.c_str(), &message)) << message;
    ASSERT_EQ(0, curve_out_commit(&out, &h, &r, &message)) << message;
    EXPECT_EQ(SAVED_TEXT, test_file_text(fresh));

    // The failure is reported by create, before a header or any replies are needed. The count of 2
    // afterwards stands for the two files saved above, so nothing was added.
    EXPECT_EQ(-1, curve_out_create(&out, (dir + "\\no such dir\\x.340").c_str(), &message));
    EXPECT_STREQ(CURVE_MSG_CREATE_FILE, message);
    EXPECT_EQ(2u, files_in(dir).size());
    remove_tree(dir);
}

TEST(CurveName, NameOfAFile)
{
    struct Case {
        // The directory is removed first, at a backslash or a slash; then the rest is cut to 15
        // characters, and only then the part from the last dot is dropped. "a.b.340" therefore
        // keeps "a.b", while a 16-letter name with an extension has lost its dot to the cut before
        // it is looked for.
        const char *path, *name;
    } cases[] = {
        {"C:\\curves\\mycurve.340", "mycurve"},
        {"C:\\curves\\abcdefghijklmnopqrst", "abcdefghijklmno"}, /* 20 characters, no dot */
        {"C:\\curves\\abcdefghijklmnop.340", "abcdefghijklmno"}, /* cut first, then no dot left */
        {"C:\\curves\\a.b.340", "a.b"},
        {"C:\\curves\\.340", ""},
        {"relative/x.218", "x"},
        {"plain.350", "plain"},
    };
    for (const Case &c : cases) {
        char name[CURVE_SHOWN_NAME_MAX + 1];
        curve_name_of_file(c.path, name);
        EXPECT_STREQ(c.name, name) << c.path;
    }
}

TEST(CurveName, RememberedForTheDirectoryAndSlot)
{
    // Names left in the registry by an earlier run would answer for slot 22, which must have none
    // at first. The trees are removed again at the end, so this test leaves no names either.
    reg_remove_product_trees();
    // The last part of the current directory goes into the registry value's name: "dev5" and slot
    // 21 give "dev5_21". The same slot used from another directory name thus has a value of its
    // own.
    std::string dir = scratch_dir("curve_name") + "\\dev5";
    make_dirs({dir});
    CurrentDirectoryKeeper keeper;
    ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
    ConnectionSettings s;
    memset(&s, 0, sizeof s);
    s.model = MODEL_340;

    EXPECT_EQ(0, curve_name_remember(21, "C:\\curves\\mycurve.340"));
    EXPECT_EQ("mycurve", reg_get_string(HKEY_LOCAL_MACHINE, LINK_CURVE_KEY, "dev5_21"));
    char name[LINK_CURVE_NAME_SIZE];
    link_curve_name(&s, 21, name);
    EXPECT_STREQ("mycurve", name);

    EXPECT_EQ(0, curve_name_remember(21, "C:\\curves\\.340"));
    link_curve_name(&s, 21, name);
    EXPECT_STREQ("mycurve", name) << "a file without a name keeps the slot's name";
    // No name has been stored for slot 22 yet, so the text is made from the slot number.
    link_curve_name(&s, 22, name);
    EXPECT_STREQ("Curve 22", name);

    EXPECT_EQ(0, curve_name_remember(22, "C:\\curves\\abcdefghijklmnopqrst"));
    link_curve_name(&s, 22, name);
    EXPECT_STREQ("abcdefghijklmno", name);

    // The current directory is moved back first, because Windows does not delete a directory that
    // is still a process's current one.
    keeper.restore();
    reg_remove_product_trees();
    remove_tree(dir);
}
