/* Tests of the registry module: product-key substitution and its read fallback, the
 * product name, user redirection, and the write-filter guard of the embedded
 * controller (with the ewfmgr and XPacSDK stand-ins of tests/tools).
 *
 * Every test case runs in its own process, so the module's once-per-process state
 * (product name, probe, guard) starts fresh. The prefix's registry persists between
 * runs: the fixture removes the maker's trees and the volatile marker key before and
 * after each case. */
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "VNT_REGISTRY.h"
#include "test_support.h"

namespace {

// The last component of LITERAL is the product word that the module swaps for the current product
// name. RENAMED is therefore where a request for LITERAL lands once the name is Cryostar. Raw
// helper calls on both keys show which one was really touched.
const char MAKER[] = "SOFTWARE\\Velmorquist";
const char LITERAL[] = "SOFTWARE\\Velmorquist\\Vantorel";
const char RENAMED[] = "SOFTWARE\\Velmorquist\\Cryostar";
// Marker key of the write-filter guard: its presence means that the filter has already been dealt
// with since the last start of the machine.
const char EWF_KEY[] = "SOFTWARE\\EWF";

// GetTempPathA returns a path that ends in a backslash, so the file name is appended without a
// separator.
std::string ewf_log_path()
{
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    return std::string(dir) + "cryva_registry_ewf.log";
}

// One entry per command line, in the order the commands ran. A log that does not exist gives an
// empty vector, which is how the cases state that no process was started.
std::vector<std::string> ewf_log()
{
    std::vector<std::string> lines;
    std::ifstream in(ewf_log_path());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

/* Reads a string through the module with a buffer of `capacity` bytes. */
LONG read_sz(HKEY root, const char *subkey, uint32_t access, const char *name, std::string *out,
             uint32_t capacity = 64)
{
    // The buffer is one byte longer than the size told to the module. With a capacity of 16,
    // buf[16] is a guard that must still hold 'x' afterwards.
    std::vector<char> buf(capacity + 1, 'x');
    uint32_t type = 0, size = capacity;
    LONG r = registry_access_value(root, subkey, access, name, &type, buf.data(), &size);
    if (r == ERROR_SUCCESS) {
        EXPECT_EQ(type, (uint32_t)REG_SZ);
        EXPECT_EQ(buf[capacity], 'x') << "wrote beyond the caller's buffer";
        EXPECT_NE(memchr(buf.data(), 0, capacity), nullptr) << "text not ended within the buffer";
        *out = buf.data();
    }
    // *out is assigned on success alone, so a caller can preset it and see that a failed read left
    // it as it was.
    return r;
}

// KEY_SET_VALUE is what turns registry_access_value into a write. The size counts the ending NUL,
// so "1" is passed as 2 bytes. The cast drops const because the same parameter is the output
// buffer of a read.
LONG write_sz(HKEY root, const char *subkey, const char *name, const std::string &value)
{
    uint32_t type = REG_SZ, size = (uint32_t)value.size() + 1;
    return registry_access_value(root, subkey, KEY_SET_VALUE, name, &type, (void *)value.c_str(), &size);
}

class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        reg_remove_product_trees();
        sdk_stub_remove();
        DeleteFileA(ewf_log_path().c_str());
        // Set before the case makes its first call, because a child process inherits the
        // environment its parent has at the moment of the start.
        ASSERT_TRUE(SetEnvironmentVariableA("CRYVA_EWF_LOG", ewf_log_path().c_str()));
    }
    void TearDown() override
    {
        sdk_release();
        reg_remove_product_trees();
        DeleteFileA(ewf_log_path().c_str());
        EXPECT_TRUE(sdk_stub_remove());
    }
    /* The product is called "Cryostar" on this machine. */
    void rename_product()
    {
        // The name is read once per process, so this must come before any other call that needs
        // it. The ASSERT below performs that first read and so fixes the name. If it fails it
        // leaves this helper only, and the test body goes on.
        reg_set_string(HKEY_LOCAL_MACHINE, MAKER, "ProductName", "Cryostar");
        ASSERT_STREQ(registry_product_name(), "Cryostar");
    }
};

/* ---- product name: one process per case, since the name is read once ---- */

struct NameCase {
    // Also used as the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char *label;
    const char *machine_maker;  /* ProductName under HKLM maker key, or null */
    const char *user_maker;     /* ProductName under HKCU maker key, or null */
    const char *machine_literal; /* ProductName under HKLM literal product key, or null */
    // Switches to the current user before the name is first asked for.
    bool redirect;
    bool embedded;
    const char *expected;
};

// In the three registry columns null writes nothing, while "" writes an empty value. The
// difference matters: a maker value that is present but unusable ends the search with the default,
// so "" beside "Legacy" gives Vantorel, whereas null beside "Legacy" gives Legacy. The long value
// has 40 characters and is cut after 26 capitals and "abcde", which makes 31.
const NameCase NAME_CASES[] = {
    {"Default", nullptr, nullptr, nullptr, false, false, "Vantorel"},
    {"EmbeddedDefault", nullptr, nullptr, nullptr, false, true, "Pellin"},
    {"FromMakerKey", "Cryostar", nullptr, nullptr, false, false, "Cryostar"},
    {"MakerKeyBeforeLiteralKey", "Cryostar", nullptr, "Legacy", false, false, "Cryostar"},
    {"FromLiteralKeyWhenMakerHasNone", nullptr, nullptr, "Legacy", false, false, "Legacy"},
    {"EmptyValueGivesDefault", "", nullptr, "Legacy", false, false, "Vantorel"},
    {"EmptyValueGivesEmbeddedDefault", "", nullptr, nullptr, false, true, "Pellin"},
    {"LongValueCutTo31", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn", nullptr, nullptr, false, false,
     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde"},
    /* The name becomes a directory below the root: only a plain name counts. */
    {"ParentDirectoryGivesDefault", "..\\Windows", nullptr, nullptr, false, false, "Vantorel"},
    {"DotsGiveDefault", "Cryo..star", nullptr, nullptr, false, false, "Vantorel"},
    {"BackslashGivesDefault", "Cryo\\star", nullptr, nullptr, false, false, "Vantorel"},
    {"SlashGivesDefault", "Cryo/star", nullptr, nullptr, false, false, "Vantorel"},
    {"DriveGivesDefault", "D:Cryostar", nullptr, nullptr, false, false, "Vantorel"},
    {"ControlCharacterGivesDefault", "Cryo\tstar", nullptr, nullptr, false, false, "Vantorel"},
    {"BadNameGivesEmbeddedDefault", "..", nullptr, nullptr, false, true, "Pellin"},
    {"BadLiteralKeyNameGivesDefault", nullptr, nullptr, "C:\\Temp", false, false, "Vantorel"},
    {"DotInsideANameIsPlain", "Cryo.star 2", nullptr, nullptr, false, false, "Cryo.star 2"},
    {"RedirectedReadsUserMakerKey", "Machine", "User", nullptr, true, false, "User"},
    /* the literal key stays the machine's even when redirected */
    {"RedirectedFallsBackToMachineLiteralKey", "Machine", nullptr, "Legacy", true, false, "Legacy"},
};

// GoogleTest finds this by argument lookup and shows the label in its messages; without it the
// struct would be printed as raw bytes.
void PrintTo(const NameCase &c, std::ostream *os) { *os << c.label; }

// Takes the parameter through WithParamInterface and not TestWithParam, because Registry already
// derives from testing::Test and a second Test base would make the class ambiguous.
class ProductName : public Registry, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ProductName, ResolvedOnceFromTheRegistry)
{
    const NameCase &c = GetParam();
    if (c.machine_maker)
        reg_set_string(HKEY_LOCAL_MACHINE, MAKER, "ProductName", c.machine_maker);
    if (c.user_maker)
        reg_set_string(HKEY_CURRENT_USER, MAKER, "ProductName", c.user_maker);
    if (c.machine_literal)
        reg_set_string(HKEY_LOCAL_MACHINE, LITERAL, "ProductName", c.machine_literal);
    if (c.embedded)
        sdk_stub_install();
    if (c.redirect)
        registry_use_user();

    const char *name = registry_product_name();
    EXPECT_STREQ(name, c.expected);
    EXPECT_LT(strlen(name), (size_t)PRODUCT_NAME_SIZE);
    /* The maker key is created where it was looked for. */
    EXPECT_TRUE(reg_key_exists(c.redirect ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, MAKER));

    /* Kept for the life of the process. */
    reg_set_string(HKEY_LOCAL_MACHINE, MAKER, "ProductName", "Changed");
    reg_set_string(HKEY_CURRENT_USER, MAKER, "ProductName", "Changed");
    // Compares addresses, not texts: the later call must return the same storage. The next line
    // then checks that its content was not overwritten by "Changed".
    EXPECT_EQ(registry_product_name(), name);
    EXPECT_STREQ(registry_product_name(), c.expected);
}

// The generator replaces the numeric suffix by the label, so a case can be selected by a name such
// as Registry/ProductName.ResolvedOnceFromTheRegistry/Default.
INSTANTIATE_TEST_SUITE_P(Registry, ProductName, ::testing::ValuesIn(NAME_CASES),
                         [](const ::testing::TestParamInfo<NameCase> &i) { return std::string(i.param.label); });

/* ---- access to values ---- */

TEST_F(Registry, ReadLooksInTheProductNamedKeyThenInTheLiteralKey)
{
    rename_product();
    // "Both" holds a different text in each key, so the text that comes back tells which key
    // answered.
    reg_set_string(HKEY_LOCAL_MACHINE, LITERAL, "OnlyLiteral", "literal");
    reg_set_string(HKEY_LOCAL_MACHINE, LITERAL, "Both", "literal");
    reg_set_string(HKEY_LOCAL_MACHINE, RENAMED, "Both", "renamed");

    std::string v;
    EXPECT_EQ(read_sz(HKEY_LOCAL_MACHINE, LITERAL, KEY_QUERY_VALUE, "Both", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, "renamed");
    EXPECT_EQ(read_sz(HKEY_LOCAL_MACHINE, LITERAL, KEY_QUERY_VALUE, "OnlyLiteral", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, "literal");
    // Absent from both keys, so this is the error left after the fallback has failed too.
    EXPECT_EQ(read_sz(HKEY_LOCAL_MACHINE, LITERAL, KEY_QUERY_VALUE, "Nowhere", &v), ERROR_FILE_NOT_FOUND);
    /* A key that does not name the product is read as it is. */
    reg_set_string(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmorquist\\Other", "Plain", "plain");
    EXPECT_EQ(read_sz(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmorquist\\Other", KEY_QUERY_VALUE, "Plain", &v),
              ERROR_SUCCESS);
    EXPECT_EQ(v, "plain");
    EXPECT_EQ(read_sz(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmorquist\\Missing", KEY_QUERY_VALUE, "Plain", &v),
              ERROR_FILE_NOT_FOUND);
}

// Two kinds of failure are kept apart. If the product key cannot be opened, the literal key is
// tried for exactly KEY_QUERY_VALUE; if it opens but the value cannot be read, the literal key is
// tried for KEY_READ as well.
TEST_F(Registry, ReadFallsBackWhenTheProductKeyIsMissingOnlyForPlainQueryAccess)
{
    rename_product();
    reg_set_string(HKEY_LOCAL_MACHINE, LITERAL, "Value", "literal");
    // Precondition of the first half: if the product key existed, both reads below would take the
    // second path and succeed.
    ASSERT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, RENAMED));

    std::string v;
    EXPECT_EQ(read_sz(HKEY_LOCAL_MACHINE, LITERAL, KEY_QUERY_VALUE, "Value", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, "literal");
    // KEY_READ contains the KEY_QUERY_VALUE bit along with others, so this result shows that the
    // whole access mask decides, not that one bit.
    EXPECT_EQ(read_sz(HKEY_LOCAL_MACHINE, LITERAL, KEY_READ, "Value", &v), ERROR_FILE_NOT_FOUND);

    /* Once the product key exists, a value missing from it falls back whatever the access. */
    reg_set_string(HKEY_LOCAL_MACHINE, RENAMED, "Other", "x");
    EXPECT_EQ(read_sz(HKEY_LOCAL_MACHINE, LITERAL, KEY_READ, "Value", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, "literal");
}

/* A value that the product's key has is its answer, also when it does not fit: the
 * literal key's value in its place would be another setting (another directory). */
TEST_F(Registry, AValueTooLongForTheBufferFailsWithoutFallingBack)
{
    rename_product();
    reg_set_string(HKEY_LOCAL_MACHINE, RENAMED, "Dir", std::string(100, 'r'));
    reg_set_string(HKEY_LOCAL_MACHINE, LITERAL, "Dir", "C:\\OLD");

    std::string v;
    EXPECT_EQ(read_sz(HKEY_LOCAL_MACHINE, LITERAL, KEY_QUERY_VALUE, "Dir", &v, 64), ERROR_MORE_DATA);
    char out[65];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(registry_read_text(HKEY_LOCAL_MACHINE, LITERAL, "Dir", out, 64), ERROR_MORE_DATA);
    EXPECT_EQ(out[0], 'x') << "untouched on failure";
    /* A buffer it fits reads the product's own value. */
    EXPECT_EQ(read_sz(HKEY_LOCAL_MACHINE, LITERAL, KEY_QUERY_VALUE, "Dir", &v, 128), ERROR_SUCCESS);
    EXPECT_EQ(v, std::string(100, 'r'));
    /* A value the product's key does not have still comes from the literal key, with
     * the caller's buffer size. */
    reg_set_string(HKEY_LOCAL_MACHINE, LITERAL, "OnlyLiteral", "short");
    EXPECT_EQ(read_sz(HKEY_LOCAL_MACHINE, LITERAL, KEY_QUERY_VALUE, "OnlyLiteral", &v, 16), ERROR_SUCCESS);
    EXPECT_EQ(v, "short");
}

/* The decision of every text read, on what a read stored; the registry under Wine
 * always stores a NUL when there is room, so the bare text that fills the buffer is
 * shown here. */
TEST(RegistryText, EndedWithinTheBufferOrRefused)
{
    const struct {
        const char *label;
        std::string bytes; /* what the read stored */
        uint32_t capacity;
        LONG result;
        const char *text; /* the ended text; "" when refused */
    } cases[] = {
        {"with its NUL", std::string("abc\0", 4), 8, ERROR_SUCCESS, "abc"},
        {"without its NUL, room left", "abc", 8, ERROR_SUCCESS, "abc"},
        {"NUL in the last byte", std::string("abcdefg\0", 8), 8, ERROR_SUCCESS, "abcdefg"},
        {"fills the buffer without its NUL", "abcdefgh", 8, ERROR_MORE_DATA, ""},
        {"nothing stored", "", 8, ERROR_SUCCESS, ""},
        {"one byte, no room for the NUL", "a", 1, ERROR_MORE_DATA, ""},
        {"the NUL alone", std::string("\0", 1), 1, ERROR_SUCCESS, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<char> buffer(c.capacity + 1, 'x');
        memcpy(buffer.data(), c.bytes.data(), c.bytes.size());
        EXPECT_EQ(registry_text_end(buffer.data(), (uint32_t)c.bytes.size(), c.capacity), c.result);
        EXPECT_STREQ(buffer.data(), c.text);
        EXPECT_EQ(buffer[c.capacity], 'x') << "nothing beyond the buffer";
    }
    /* A count beyond the buffer (never a read's) and an empty buffer are refused. */
    char small[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(registry_text_end(small, 5, 4), ERROR_MORE_DATA);
    EXPECT_EQ(registry_text_end(small, 0, 0), ERROR_MORE_DATA);
}

// The limit is the text plus its NUL, whether or not the NUL was stored. Eight letters fit in 9
// bytes and are refused in 8, where there would be room for the letters but not for the end.
TEST_F(Registry, StringIsEndedWithinTheBufferOrFailsWhenItDoesNotFit)
{
    const char *key = "SOFTWARE\\Velmorquist\\Other";
    reg_set_raw(HKEY_LOCAL_MACHINE, key, "Bare", REG_SZ, "abcdefgh", 8); /* stored without its NUL */
    reg_set_string(HKEY_LOCAL_MACHINE, key, "Full", "abcdefgh");

    for (const char *name : {"Bare", "Full"}) {
        // Reset to a text that neither value holds, so an assignment or its absence can be seen.
        std::string v = "unchanged";
        EXPECT_EQ(read_sz(HKEY_LOCAL_MACHINE, key, KEY_QUERY_VALUE, name, &v, 9), ERROR_SUCCESS) << name;
        EXPECT_EQ(v, "abcdefgh") << name;
        EXPECT_EQ(read_sz(HKEY_LOCAL_MACHINE, key, KEY_QUERY_VALUE, name, &v, 32), ERROR_SUCCESS) << name;
        EXPECT_EQ(v, "abcdefgh") << name;
        v = "unchanged";
        EXPECT_EQ(read_sz(HKEY_LOCAL_MACHINE, key, KEY_QUERY_VALUE, name, &v, 8), ERROR_MORE_DATA) << name;
        EXPECT_EQ(v, "unchanged") << name;
    }

    /* Binary data is returned untouched, size and all. */
    const unsigned char raw[4] = {1, 2, 3, 4};
    reg_set_raw(HKEY_LOCAL_MACHINE, key, "Raw", REG_BINARY, raw, sizeof raw);
    unsigned char out[4] = {0};
    // The buffer is exactly as large as the data. Binary values need no room for a NUL, so 4 bytes
    // into 4 succeed where a string of that length would be refused.
    uint32_t type = 0, size = sizeof out;
    EXPECT_EQ(registry_access_value(HKEY_LOCAL_MACHINE, key, KEY_QUERY_VALUE, "Raw", &type, out, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, (uint32_t)REG_BINARY);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(memcmp(out, raw, sizeof raw), 0);
}

// All three spellings must arrive in the one key for Cryostar. Results are read back with the raw
// helper, since a read through the module could be answered by the literal key and hide a
// misplaced write.
TEST_F(Registry, WriteCreatesTheProductNamedKeyAndNeverTheLiteralOne)
{
    rename_product();
    struct { const char *subkey; const char *name; } cases[] = {
        {LITERAL, "Upper"},
        {"software\\velmorquist\\vantorel", "Lower"}, /* the ending compared without case */
        {"SOFTWARE\\Velmorquist\\VANTOREL", "Caps"},
    };
    for (auto &c : cases) {
        // The spelling itself is the value written, so each row leaves a text of its own.
        EXPECT_EQ(write_sz(HKEY_LOCAL_MACHINE, c.subkey, c.name, c.subkey), ERROR_SUCCESS) << c.subkey;
        EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, RENAMED, c.name), c.subkey);
    }
    EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, LITERAL));

    /* Any other key is written as named, created when missing. */
    EXPECT_EQ(write_sz(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmorquist\\Other\\Deep", "Plain", "p"), ERROR_SUCCESS);
    EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmorquist\\Other\\Deep", "Plain"), "p");

    /* A DWORD goes through with its type. */
    DWORD dw = 0x12345678;
    uint32_t type = REG_DWORD, size = sizeof dw;
    EXPECT_EQ(registry_access_value(HKEY_LOCAL_MACHINE, LITERAL, KEY_SET_VALUE, "Count", &type, &dw, &size),
              ERROR_SUCCESS);
    DWORD back = 0, bsize = sizeof back;
    // RRF_RT_REG_DWORD makes the call fail for a value of another type, so success also proves
    // that the type was stored.
    EXPECT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, RENAMED, "Count", RRF_RT_REG_DWORD, NULL, &back, &bsize),
              ERROR_SUCCESS);
    EXPECT_EQ(back, dw);
}

// Substitution looks at the whole last component and at nothing before it. OldVantorel and
// XVANTOREL merely end in the word and stay as they are; in Vantorel\Vantorel the second one alone
// changes; SOFTWARE\Vantorel changes although its parent is not the maker's key.
TEST_F(Registry, OnlyALastComponentThatIsTheProductWordNamesTheProductKey)
{
    rename_product();
    struct Case { const char *subkey; const char *written; } cases[] = {
        {"SOFTWARE\\Velmorquist\\OldVantorel", "SOFTWARE\\Velmorquist\\OldVantorel"},
        {"SOFTWARE\\Velmorquist\\Vantorel\\XVANTOREL", "SOFTWARE\\Velmorquist\\Vantorel\\XVANTOREL"},
        {"SOFTWARE\\Velmorquist\\Vantorel\\Vantorel", "SOFTWARE\\Velmorquist\\Vantorel\\Cryostar"},
        {"SOFTWARE\\Vantorel", "SOFTWARE\\Cryostar"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(write_sz(HKEY_LOCAL_MACHINE, c.subkey, "V", c.subkey), ERROR_SUCCESS) << c.subkey;
        EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, c.written, "V"), c.subkey);
        std::string v;
        // Reading with the same unsubstituted key must find what was just written, so reads and
        // writes have to agree on the rule.
        EXPECT_EQ(read_sz(HKEY_LOCAL_MACHINE, c.subkey, KEY_QUERY_VALUE, "V", &v), ERROR_SUCCESS) << c.subkey;
        EXPECT_EQ(v, c.subkey);
    }
    // This key would appear if the ending of the path were replaced without regard to the
    // backslash before it.
    EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmorquist\\OldCryostar"));
    // Lies outside the maker's tree, which is what the fixture clears, so it has to be removed
    // here or it would remain in the registry.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Cryostar");
}

TEST_F(Registry, TextReadsTakeOnlyTextsThatFit)
{
    const char *key = "SOFTWARE\\Velmorquist\\Other";
    // These bytes would pass as a complete text that fits, so nothing but the value's type can
    // refuse them. The same holds for "Binary", which has its NUL.
    const DWORD number = 0x00414141; /* "AAA" and a NUL as bytes */
    reg_set_raw(HKEY_LOCAL_MACHINE, key, "Sz", REG_SZ, "abc", 4);
    reg_set_raw(HKEY_LOCAL_MACHINE, key, "BareSz", REG_SZ, "abcdefgh", 8);
    reg_set_raw(HKEY_LOCAL_MACHINE, key, "Expand", REG_EXPAND_SZ, "%x%", 4);
    reg_set_raw(HKEY_LOCAL_MACHINE, key, "Binary", REG_BINARY, "abc", 4);
    reg_set_raw(HKEY_LOCAL_MACHINE, key, "Dword", REG_DWORD, &number, sizeof number);
    reg_set_raw(HKEY_LOCAL_MACHINE, key, "Multi", REG_MULTI_SZ, "abc\0\0", 5);
    /* Stored without a NUL through the wide call (the narrow set adds one). Wine asks
     * for a byte more for it anyway; Windows fills the 8 bytes and leaves no NUL. */
    HKEY k;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_SET_VALUE, &k), ERROR_SUCCESS);
    // Eight wide characters of 2 bytes each make 16, so the terminator is left out of the stored
    // data.
    ASSERT_EQ(RegSetValueExW(k, L"WideBare", 0, REG_SZ, (const BYTE *)L"abcdefgh", 16), ERROR_SUCCESS);
    RegCloseKey(k);
    // Sizes include the NUL: "abc" needs 4 and fails with 3. REG_EXPAND_SZ counts as text but
    // comes back unexpanded, as "%x%". The three other types are refused even though 16 bytes
    // would hold them.
    struct Case { const char *name; uint32_t size; LONG result; const char *text; } cases[] = {
        {"Sz", 4, ERROR_SUCCESS, "abc"},
        {"Sz", 3, ERROR_MORE_DATA, nullptr},
        {"BareSz", 9, ERROR_SUCCESS, "abcdefgh"},
        {"BareSz", 8, ERROR_MORE_DATA, nullptr},
        {"WideBare", 9, ERROR_SUCCESS, "abcdefgh"},
        {"WideBare", 8, ERROR_MORE_DATA, nullptr}, /* fills the buffer without a NUL: not cut */
        {"Expand", 16, ERROR_SUCCESS, "%x%"},
        {"Binary", 16, ERROR_DATATYPE_MISMATCH, nullptr},
        {"Dword", 16, ERROR_DATATYPE_MISMATCH, nullptr},
        {"Multi", 16, ERROR_DATATYPE_MISMATCH, nullptr},
        {"Missing", 16, ERROR_FILE_NOT_FOUND, nullptr},
    };
    for (const Case &c : cases) {
        // Larger than the biggest size in the table, so out[c.size] is a valid guard byte in each
        // row.
        char out[32];
        memset(out, 'x', sizeof out);
        EXPECT_EQ(registry_read_text(HKEY_LOCAL_MACHINE, key, c.name, out, c.size), c.result) << c.name << c.size;
        if (c.text)
            EXPECT_STREQ(out, c.text) << c.name;
        else
            EXPECT_EQ(out[0], 'x') << c.name << ": untouched on failure";
        EXPECT_EQ(out[c.size], 'x') << c.name << ": nothing beyond the buffer";
    }
}

TEST_F(Registry, DefaultProductNameIsSubstitutedAsWell)
{
    /* With the default name the product key is the literal key itself. */
    EXPECT_EQ(write_sz(HKEY_LOCAL_MACHINE, "Software\\Velmorquist\\vantorel", "V", "1"), ERROR_SUCCESS);
    EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, LITERAL, "V"), "1");
}

TEST_F(Registry, UserRedirectionSendsMachineAccessToTheCurrentUser)
{
    EXPECT_EQ(registry_user_redirect(), 0);
    // Comes before the name is first read, which is why the name below is taken from the current
    // user's maker key.
    registry_use_user();
    EXPECT_EQ(registry_user_redirect(), 1);
    reg_set_string(HKEY_CURRENT_USER, MAKER, "ProductName", "Cryostar");
    ASSERT_STREQ(registry_product_name(), "Cryostar");

    EXPECT_EQ(write_sz(HKEY_LOCAL_MACHINE, LITERAL, "Where", "user"), ERROR_SUCCESS);
    EXPECT_EQ(reg_get_string(HKEY_CURRENT_USER, RENAMED, "Where"), "user");
    EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, RENAMED));

    std::string v;
    EXPECT_EQ(read_sz(HKEY_LOCAL_MACHINE, LITERAL, KEY_QUERY_VALUE, "Where", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, "user");
    EXPECT_EQ(registry_delete_value(HKEY_LOCAL_MACHINE, LITERAL, "Where"), ERROR_SUCCESS);
    // "<error 2>" is how the helper reports a failed read; 2 is ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(reg_get_string(HKEY_CURRENT_USER, RENAMED, "Where"), "<error 2>");

    /* ensure_key always works on the machine. */
    EXPECT_EQ(registry_ensure_key("Cryvantis"), 1);
    EXPECT_TRUE(reg_key_exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmorquist\\Cryvantis"));
    EXPECT_FALSE(reg_key_exists(HKEY_CURRENT_USER, "SOFTWARE\\Velmorquist\\Cryvantis"));

    // Switching back affects later accesses but not the name already read. The write below goes to
    // the machine's Cryostar key, although the machine never had a ProductName value.
    registry_use_machine();
    EXPECT_EQ(registry_user_redirect(), 0);
    EXPECT_EQ(write_sz(HKEY_LOCAL_MACHINE, LITERAL, "Where", "machine"), ERROR_SUCCESS);
    EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, RENAMED, "Where"), "machine");
}

// Unlike a read, a delete never turns to the literal key. A value that exists there alone is
// reported as not found and survives, even though a read through the module would return it.
TEST_F(Registry, DeleteWorksOnTheProductKeyWithoutFallback)
{
    rename_product();
    reg_set_string(HKEY_LOCAL_MACHINE, LITERAL, "Value", "literal");
    EXPECT_EQ(registry_delete_value(HKEY_LOCAL_MACHINE, LITERAL, "Value"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, LITERAL, "Value"), "literal");

    reg_set_string(HKEY_LOCAL_MACHINE, RENAMED, "Value", "renamed");
    EXPECT_EQ(registry_delete_value(HKEY_LOCAL_MACHINE, LITERAL, "Value"), ERROR_SUCCESS);
    EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, RENAMED, "Value"), "<error 2>");
    // Removing the renamed value uncovers this one: a later plain read would fall back to
    // "literal". The second delete below still finds nothing, because it looks in the product key
    // alone.
    EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, LITERAL, "Value"), "literal");
    EXPECT_EQ(registry_delete_value(HKEY_LOCAL_MACHINE, LITERAL, "Value"), ERROR_FILE_NOT_FOUND);
}

// The result is 1 both when the key is created and when it is already there, so callers can repeat
// the call.
TEST_F(Registry, EnsureKeyCreatesTheNamedKeyOnce)
{
    EXPECT_EQ(registry_ensure_key("Cryvantis"), 1);
    EXPECT_TRUE(reg_key_exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmorquist\\Cryvantis"));
    EXPECT_EQ(registry_ensure_key("Cryvantis"), 1);
    // Far beyond the 255 characters the registry allows in a key name; the failure is reported as
    // 0.
    EXPECT_EQ(registry_ensure_key(std::string(2000, 'k').c_str()), 0);
}

/* ---- platform probe and write-filter guard ---- */

TEST_F(Registry, WithoutTheSdkTheGuardNeverStartsAProcess)
{
    // No SDK library means that this is not the embedded controller. Write, delete and ensure then
    // go straight to the registry, with neither a command nor a marker key.
    EXPECT_EQ(platform_sdk_probe(), nullptr);
    EXPECT_EQ(write_sz(HKEY_LOCAL_MACHINE, LITERAL, "V", "1"), ERROR_SUCCESS);
    EXPECT_EQ(registry_delete_value(HKEY_LOCAL_MACHINE, LITERAL, "V"), ERROR_SUCCESS);
    EXPECT_EQ(registry_ensure_key("Cryvantis"), 1);
    EXPECT_TRUE(ewf_log().empty());
    EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, EWF_KEY));
    EXPECT_EQ(sdk_release(), 1);
}

TEST_F(Registry, FirstChangeAfterRestartCommitsAndReenablesTheFilter)
{
    sdk_stub_install();
    ASSERT_NE(platform_sdk_probe(), nullptr);
    EXPECT_EQ(write_sz(HKEY_LOCAL_MACHINE, LITERAL, "V", "1"), ERROR_SUCCESS);
    EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmorquist\\Pellin", "V"), "1");
    const std::vector<std::string> expected = {"ewfmgr c: -commitanddisable -live", "ewfmgr c: -enable"};
    EXPECT_EQ(ewf_log(), expected);
    EXPECT_TRUE(reg_key_exists(HKEY_LOCAL_MACHINE, EWF_KEY));
    /* The marker is volatile: a lasting key cannot be made below it. */
    HKEY child;
    // A volatile key is gone after a restart, and Windows refuses a lasting key below it with this
    // error. That makes it a test of the marker's kind. A lasting marker would outlive the restart
    // and keep the guard from ever running again.
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\EWF\\Child", 0, NULL, 0, KEY_READ, NULL, &child, NULL),
              ERROR_CHILD_MUST_BE_VOLATILE);

    /* Later changes of the process go without the guard. */
    EXPECT_EQ(write_sz(HKEY_LOCAL_MACHINE, LITERAL, "V", "2"), ERROR_SUCCESS);
    EXPECT_EQ(registry_delete_value(HKEY_LOCAL_MACHINE, LITERAL, "V"), ERROR_SUCCESS);
    EXPECT_EQ(registry_ensure_key("Cryvantis"), 1);
    // Still the two lines from the first change: the write, the delete and the new key added none.
    EXPECT_EQ(ewf_log(), expected);
}

TEST_F(Registry, ChangesAfterTheFilterWasCommittedRunNothing)
{
    sdk_stub_install();
    HKEY k;
    // Sets up the state another process would leave after doing the commit since the last start.
    // Closing the handle below does not remove the key.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, EWF_KEY, 0, NULL, REG_OPTION_VOLATILE, KEY_SET_VALUE, NULL, &k,
                              NULL),
              ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(write_sz(HKEY_LOCAL_MACHINE, LITERAL, "V", "1"), ERROR_SUCCESS);
    EXPECT_EQ(registry_ensure_key("Cryvantis"), 1);
    EXPECT_EQ(reg_get_string(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmorquist\\Pellin", "V"), "1");
    EXPECT_TRUE(ewf_log().empty());
}

/* Hides the stand-in ewfmgr.exe of the program's directory while a case runs. */
class RegistryNoEwfmgr : public Registry {
protected:
    // Both names are in the same directory, so hiding and restoring is a plain rename.
    std::string program = test_bin_path("ewfmgr.exe"), hidden = test_bin_path("ewfmgr.exe.hidden");
    void SetUp() override
    {
        // A run broken off while the file was hidden leaves it under the second name. Restoring
        // first brings it back, and it also clears the target name, which MoveFileA would refuse
        // to overwrite.
        restore();
        Registry::SetUp();
        ASSERT_TRUE(MoveFileA(program.c_str(), hidden.c_str())) << GetLastError();
    }
    void TearDown() override
    {
        restore();
        Registry::TearDown();
    }
    // Does nothing unless the hidden file exists, so the test may call it halfway and TearDown can
    // call it again.
    void restore()
    {
        if (GetFileAttributesA(hidden.c_str()) != INVALID_FILE_ATTRIBUTES)
            MoveFileExA(hidden.c_str(), program.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
};

TEST_F(RegistryNoEwfmgr, ChangeFailsUntouchedWhenTheFilterCannotBeCommitted)
{
    sdk_stub_install();
    /* Not taken from the current directory either, though one is there. */
    char cwd[MAX_PATH], tmp[MAX_PATH];
    GetCurrentDirectoryA(sizeof cwd, cwd);
    GetTempPathA(sizeof tmp, tmp);
    std::string decoy_dir = std::string(tmp) + "cryva_registry_cwd", decoy = decoy_dir + "\\ewfmgr.exe";
    CreateDirectoryA(decoy_dir.c_str(), NULL);
    // Copied from the hidden name, as the program's usual name is vacant at this point.
    ASSERT_TRUE(CopyFileA(hidden.c_str(), decoy.c_str(), FALSE)) << GetLastError();
    // Starting a process by bare name also searches the current directory. The decoy would then
    // run and the changes below would succeed, so their failure shows that it was not picked up.
    ASSERT_TRUE(SetCurrentDirectoryA(decoy_dir.c_str()));

    EXPECT_EQ(registry_ensure_key("Cryvantis"), 0);
    EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmorquist\\Cryvantis"));
    uint32_t type = REG_SZ, size = 2;
    // The error of the start that failed is passed on to the caller, in contrast to
    // ERROR_GEN_FAILURE when the command ran and returned a failure.
    EXPECT_EQ(registry_access_value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmorquist\\Other", KEY_SET_VALUE, "V", &type,
                                    (void *)"1", &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmorquist\\Other"));
    /* The marker is taken back, so that the next change tries the commit again. */
    EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, EWF_KEY));
    EXPECT_TRUE(ewf_log().empty());
    // Windows keeps a process's current directory open, so it must be left before it can be
    // removed.
    SetCurrentDirectoryA(cwd);
    DeleteFileA(decoy.c_str());
    RemoveDirectoryA(decoy_dir.c_str());

    // The failed attempts have not settled the guard for this process: with the program back, the
    // next change runs both commands.
    restore();
    EXPECT_EQ(registry_ensure_key("Cryvantis"), 1);
    const std::vector<std::string> expected = {"ewfmgr c: -commitanddisable -live", "ewfmgr c: -enable"};
    EXPECT_EQ(ewf_log(), expected);
}

/* The stand-in is told to fail one of its commands (exit code 5). */
class RegistryEwfFails : public Registry {
protected:
    void TearDown() override
    {
        SetEnvironmentVariableA("CRYVA_EWF_FAIL", NULL);
        Registry::TearDown();
    }
};

TEST_F(RegistryEwfFails, FailedCommitFailsTheChangeAndLeavesTheCommitToALaterProcess)
{
    sdk_stub_install();
    ASSERT_TRUE(SetEnvironmentVariableA("CRYVA_EWF_FAIL", "commit"));
    // The commit failed, so the change is not attempted and the key is not created. The enable
    // command is not run either, which is why the log below has a single line.
    EXPECT_EQ(write_sz(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmorquist\\Other", "V", "1"), ERROR_GEN_FAILURE);
    EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmorquist\\Other"));
    EXPECT_FALSE(reg_key_exists(HKEY_LOCAL_MACHINE, EWF_KEY)) << "the claim is given back";
    EXPECT_EQ(ewf_log(), std::vector<std::string>{"ewfmgr c: -commitanddisable -live"});

    /* Still undecided: the next change claims and commits again. */
    ASSERT_TRUE(SetEnvironmentVariableA("CRYVA_EWF_FAIL", NULL));
    EXPECT_EQ(write_sz(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmorquist\\Other", "V", "1"), ERROR_SUCCESS);
    const std::vector<std::string> expected = {"ewfmgr c: -commitanddisable -live",
                                               "ewfmgr c: -commitanddisable -live", "ewfmgr c: -enable"};
    EXPECT_EQ(ewf_log(), expected);
    EXPECT_TRUE(reg_key_exists(HKEY_LOCAL_MACHINE, EWF_KEY));
}

TEST_F(RegistryEwfFails, FailedEnableReportsTheChangeAsFailedAndClosesTheKey)
{
    sdk_stub_install();
    ASSERT_TRUE(SetEnvironmentVariableA("CRYVA_EWF_FAIL", "enable"));
    // Starts as a value that is not NULL, so finding NULL afterwards proves that the function
    // stored it.
    HKEY key = (HKEY)INVALID_HANDLE_VALUE;
    EXPECT_EQ(ewf_reg_create_key(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmorquist\\Other", 0, NULL, 0, KEY_QUERY_VALUE,
                                 NULL, &key, NULL),
              ERROR_GEN_FAILURE);
    EXPECT_EQ(key, (HKEY)NULL) << "the created key is closed, not handed to a caller that saw a failure";
    const std::vector<std::string> expected = {"ewfmgr c: -commitanddisable -live", "ewfmgr c: -enable"};
    EXPECT_EQ(ewf_log(), expected);

    /* The filter still has to be enabled: the next change tries again. */
    ASSERT_TRUE(SetEnvironmentVariableA("CRYVA_EWF_FAIL", NULL));
    EXPECT_EQ(registry_ensure_key("Cryvantis"), 1);
    // The third line is an enable without another commit: the guard remembers that the commit was
    // done and repeats just the step that failed.
    const std::vector<std::string> again = {"ewfmgr c: -commitanddisable -live", "ewfmgr c: -enable",
                                            "ewfmgr c: -enable"};
    EXPECT_EQ(ewf_log(), again);
}

TEST_F(Registry, SdkReleaseFreesWhatTheProbeLoaded)
{
    // Releasing before any probe reports success and does not use up the probe, which still loads
    // the library below.
    EXPECT_EQ(sdk_release(), 1); /* nothing probed yet */
    sdk_stub_install();
    HMODULE h = platform_sdk_probe();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(platform_sdk_probe(), h);
    // GetModuleHandleA takes no reference, so looking does not keep the library loaded.
    EXPECT_EQ(GetModuleHandleA(SDK_STUB_INSTALLED), h);
    EXPECT_EQ(sdk_release(), 1);
    // Although the probe was called twice, a single release unloads the library.
    EXPECT_EQ(GetModuleHandleA(SDK_STUB_INSTALLED), nullptr);
    EXPECT_EQ(sdk_release(), 1); /* not loaded any more */
    EXPECT_EQ(platform_sdk_probe(), nullptr); /* and not loaded again */
    EXPECT_EQ(GetModuleHandleA(SDK_STUB_INSTALLED), nullptr);
}

} // namespace
