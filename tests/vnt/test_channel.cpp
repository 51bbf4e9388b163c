/* Tests of the channel configuration record: the record's layout read from a raw
 * image, the joining and splitting of the piecewise texts checked at their byte
 * offsets, the registry length limits and the shortening of process names. */
#include <gtest/gtest.h>

#include <windows.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "VNT_CHANNEL.h"
#include "VNT_REGISTRY.h"
#include "test_support.h"

namespace {

// The key that put writes to. keys() compares it with the key built from registry_product_name(),
// so cleaning covers both when they differ.
const char kProductKey[] = "SOFTWARE\\Velmorquist\\Vantorel";

/* ---- layout ---------------------------------------------------------------- */

uint32_t le32(const unsigned char *p)
{
    // The casts widen the shifted bytes first; p[3] << 24 as a plain int would reach the sign bit
    // for values of 128 and above. The bytes 29, 30, 31, 32 at image + 28 give 0x201F1E1D.
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint32_t float_bits(float f)
{
    uint32_t bits;
    // Copying the bits lets a float be compared exactly with raw image bytes, even where the
    // pattern is not an ordinary number.
    memcpy(&bits, &f, sizeof bits);
    return bits;
}

/* Every byte holds its offset + 1, so each field shows where it was read from. */
TEST(ChannelLayout, RawImageReadsIntoBothLayouts)
{
    // 216 is the record's size, so offset + 1 runs from 1 to 216: it fits a byte without wrapping,
    // no two offsets share a value, and none is zero.
    unsigned char image[216];
    for (int i = 0; i < 216; i++)
        image[i] = (unsigned char)(i + 1);
    ChannelConfig c;
    // Fatal rather than an expectation, because the memcpy below takes its length from the record
    // and would read past the image if the record were larger.
    ASSERT_EQ(sizeof c, sizeof image);
    memcpy(&c, image, sizeof c);

    EXPECT_EQ(c.TagPiece1[0], 1);
    // A value of 25 puts Type at offset 24. reserved25[2] shows 28, so the reserved bytes fill 25
    // to 27 and the flags start at 28.
    EXPECT_EQ(c.Type, 25);
    EXPECT_EQ(c.reserved25[2], 28);
    EXPECT_EQ(c.ChannelFlags, le32(image + 28));

    // The analog and digital views overlay the same bytes, so one image checks both. Gain starts
    // at offset 36, while the digital view has its first text starting at 32.
    EXPECT_EQ(float_bits(c.analog.Gain), le32(image + 36));
    EXPECT_EQ(float_bits(c.analog.SigChangeValue), le32(image + 68));
    EXPECT_EQ(c.analog.HighAlarmPriority, 73);
    EXPECT_EQ(c.analog.LowAlarmPriority, 74);
    EXPECT_EQ((unsigned char)c.analog.LowAlarmText[0], 107);
    // The cast matters because plain char may be signed: 162 would otherwise read back as -94.
    EXPECT_EQ((unsigned char)c.analog.UnitsPiece2[0], 162);
    EXPECT_EQ(c.analog.ErrorAlarmPriority, 166);
    // Offsets 166 and 167 hold 0xA7 and 0xA8, and low byte first makes 0xA8A7. The other delays
    // are worked out the same way.
    EXPECT_EQ(c.analog.ErrorAlarmDelay, 0xA8A7);
    EXPECT_EQ(float_bits(c.analog.MaximumUnits), le32(image + 168));
    EXPECT_EQ(float_bits(c.analog.LowWarningLimit), le32(image + 180));
    EXPECT_EQ(c.analog.LowAlarmDelay, 0xBCBB);
    EXPECT_EQ(c.analog.Analogue[0], 189);
    EXPECT_EQ(c.analog.Analogue[15], 204);
    // This is offset 215, the record's last byte. Digital[23] below ends on the same byte, so both
    // views reach the end of the record.
    EXPECT_EQ(c.analog.reserved204[11], 216);

    EXPECT_EQ((unsigned char)c.digital.HighStateText[0], 33);
    EXPECT_EQ((unsigned char)c.digital.LowStateText[31], 96);
    EXPECT_EQ(c.digital.AlarmPriority, 97);
    EXPECT_EQ((unsigned char)c.digital.AlarmText[31], 129);
    EXPECT_EQ(c.digital.ErrorAlarmPriority, 187);
    EXPECT_EQ(c.digital.ErrorAlarmDelay, 0xBEBD);
    EXPECT_EQ(c.digital.AlarmDelay, 0xC0BF);
    EXPECT_EQ(c.digital.Digital[0], 193);
    EXPECT_EQ(c.digital.Digital[23], 216);

    /* Full pieces carry no NUL: each join must take exactly its own bytes. */
    auto bytes = [&](std::initializer_list<std::pair<int, int>> ranges) {
        // Each pair is an offset and a length, not two offsets: {138, 4} takes bytes 138 to 141.
        std::string s;
        for (auto r : ranges)
            s.append((const char *)image + r.first, r.second);
        return s;
    };
    // The lengths add up to 15, 32 and 8 characters, the same maxima the length limit cases
    // expect. The results are read as C strings, so the joined text must carry a terminator that
    // the pieces themselves lack.
    EXPECT_EQ(std::string(chan_tag_get(&c)), bytes({{0, 8}, {138, 4}, {158, 3}}));
    EXPECT_EQ(std::string(chan_description_get(&c)), bytes({{8, 16}, {142, 16}}));
    EXPECT_EQ(std::string(chan_units_get(&c)), bytes({{32, 4}, {161, 4}}));
}

/* ---- split texts ----------------------------------------------------------- */

/* An expected piece: the whole piece, or only its first byte when bytes has one. */
struct Piece {
    int offset;
    // The whole width counts as allowed to change, even when bytes names just the first byte.
    int width;
    std::string bytes;
};

// One row of the split table: set stores text in a record, pieces say what the record must then
// hold, and joined is what get must return, shorter than text when the text was cut.
struct SplitCase {
    const char *label;
    void (*set)(ChannelConfig *, const char *);
    const char *(*get)(const ChannelConfig *);
    std::string text;
    std::vector<Piece> pieces;
    std::string joined;
};

// Counted, so the zeros are kept: "ABC" + nul(5) is eight bytes long, whereas a literal with zeros
// inside would end at the first one on its way into a std::string.
std::string nul(int n) { return std::string((size_t)n, '\0'); }

// For a piece the text does not reach, a leading NUL is enough to end the join, so the bytes
// behind it are left unchecked. These must stay above kSplitCases, which copies them while the
// globals are initialised in order of definition.
const Piece kNoTag2{138, 4, nul(1)}, kNoTag3{158, 3, nul(1)}, kNoDesc2{142, 16, nul(1)}, kNoUnits2{161, 4, nul(1)};

// The lengths sit on and around the piece boundaries. A tag of 8 fills the first piece with no
// terminator in it, 9 spills one character into the second, 12 ends exactly with the second, and
// 20 loses its last five because the pieces hold 8 + 4 + 3 = 15.
const SplitCase kSplitCases[] = {
    {"Tag15", chan_tag_set, chan_tag_get, "ABCDEFGHIJKLMNO",
     {{0, 8, "ABCDEFGH"}, {138, 4, "IJKL"}, {158, 3, "MNO"}}, "ABCDEFGHIJKLMNO"},
    {"Tag9", chan_tag_set, chan_tag_get, "ABCDEFGHI",
     {{0, 8, "ABCDEFGH"}, {138, 4, "I" + nul(3)}, kNoTag3}, "ABCDEFGHI"},
    {"Tag20Cut", chan_tag_set, chan_tag_get, "ABCDEFGHIJKLMNOPQRST",
     {{0, 8, "ABCDEFGH"}, {138, 4, "IJKL"}, {158, 3, "MNO"}}, "ABCDEFGHIJKLMNO"},
    {"Tag8", chan_tag_set, chan_tag_get, "ABCDEFGH", {{0, 8, "ABCDEFGH"}, kNoTag2, kNoTag3}, "ABCDEFGH"},
    {"Tag12", chan_tag_set, chan_tag_get, "ABCDEFGHIJKL",
     {{0, 8, "ABCDEFGH"}, {138, 4, "IJKL"}, kNoTag3}, "ABCDEFGHIJKL"},
    {"Tag3", chan_tag_set, chan_tag_get, "ABC", {{0, 8, "ABC" + nul(5)}, kNoTag2, kNoTag3}, "ABC"},
    {"TagEmpty", chan_tag_set, chan_tag_get, "", {{0, 8, nul(8)}, kNoTag2, kNoTag3}, ""},
    {"Description16", chan_description_set, chan_description_get, "0123456789abcdef",
     {{8, 16, "0123456789abcdef"}, kNoDesc2}, "0123456789abcdef"},
    {"Description17", chan_description_set, chan_description_get, "0123456789abcdefg",
     {{8, 16, "0123456789abcdef"}, {142, 16, "g" + nul(15)}}, "0123456789abcdefg"},
    {"Description40Cut", chan_description_set, chan_description_get, "0123456789abcdefGHIJKLMNOPQRSTUVwxyz0123",
     {{8, 16, "0123456789abcdef"}, {142, 16, "GHIJKLMNOPQRSTUV"}}, "0123456789abcdefGHIJKLMNOPQRSTUV"},
    {"UnitsKelvin", chan_units_set, chan_units_get, "kelvin", {{32, 4, "kelv"}, {161, 4, "in" + nul(2)}}, "kelvin"},
    {"Units1", chan_units_set, chan_units_get, "K", {{32, 4, "K" + nul(3)}, kNoUnits2}, "K"},
    {"Units11Cut", chan_units_set, chan_units_get, "millikelvin", {{32, 4, "mill"}, {161, 4, "ikel"}}, "millikel"},
};

class SplitTexts : public ::testing::TestWithParam<SplitCase> {};

/* Split into a record of 0xAA bytes: the pieces hold what the case expects, no
 * other byte changes, and joining gives the stored text back. */
TEST_P(SplitTexts, PiecesAtTheirOffsetsAndJoinedBack)
{
    const SplitCase &t = GetParam();
    unsigned char raw[216];
    ChannelConfig c;
    // 0xAA occurs in no expected piece, so a pad byte that was not written shows up as well as a
    // stray write.
    memset(&c, 0xAA, sizeof c);
    t.set(&c, t.text.c_str());
    memcpy(raw, &c, sizeof raw);

    std::vector<bool> covered(216, false);
    for (const Piece &p : t.pieces) {
        // Guards the table itself: a bytes string of another length would leave part of its piece
        // unchecked without a word.
        ASSERT_TRUE(p.bytes.size() == (size_t)p.width || p.bytes.size() == 1) << p.offset;
        EXPECT_EQ(std::string((const char *)raw + p.offset, p.bytes.size()), p.bytes) << "piece at " << p.offset;
        for (int i = 0; i < p.width; i++)
            covered[p.offset + i] = true;
    }
    // This also covers the other texts' pieces: storing a tag must not disturb the description or
    // the units.
    for (int i = 0; i < 216; i++) {
        if (!covered[i]) {
            EXPECT_EQ(raw[i], 0xAA) << "byte " << i << " outside the pieces changed";
        }
    }
    EXPECT_EQ(std::string(t.get(&c)), t.joined);
}

// GoogleTest uses the labels as test names, so they must be unique within the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SplitTexts, ::testing::ValuesIn(kSplitCases),
                         [](const ::testing::TestParamInfo<SplitCase> &i) { return std::string(i.param.label); });

/* A short earlier piece ends the text even when later pieces still hold text. */
TEST(JoinTexts, EndAtTheFirstShortPiece)
{
    ChannelConfig c;
    // With Z in the later pieces, a join that ran past the first short piece would return AB
    // followed by Z's.
    memset(&c, 'Z', sizeof c);
    memcpy(c.TagPiece1, "AB\0\0\0\0\0\0", 8);
    memcpy(c.DescriptionPiece1, "desc\0\0\0\0\0\0\0\0\0\0\0\0", 16);
    memcpy(c.analog.UnitsPiece1, "mK\0\0", 4);
    EXPECT_STREQ(chan_tag_get(&c), "AB");
    EXPECT_STREQ(chan_description_get(&c), "desc");
    EXPECT_STREQ(chan_units_get(&c), "mK");
}

/* ---- registry length limits -------------------------------------------------- */

struct RegValue {
    bool present;
    // Type and data are stored as given, so a row can pair a type with bytes that do not suit it.
    DWORD type;
    std::vector<BYTE> data;
};

RegValue none() { return {false, REG_NONE, {}}; }
// Low byte first, as REG_DWORD is stored. dword(10) holds the same four bytes as the
// TagBinaryOfFour row, which therefore differs from TagValid in its type alone.
RegValue dword(uint32_t v) { return {true, REG_DWORD, {(BYTE)v, (BYTE)(v >> 8), (BYTE)(v >> 16), (BYTE)(v >> 24)}}; }
RegValue text(const char *s) { return {true, REG_SZ, std::vector<BYTE>(s, s + strlen(s) + 1)}; }
RegValue binary(std::vector<BYTE> b) { return {true, REG_BINARY, b}; }
// Claims to be a DWORD but carries two bytes, so a reader that checks the type and not the size is
// caught.
RegValue short_dword(BYTE v) { return {true, REG_DWORD, {v, 0}}; }

struct LimitCase {
    const char *label;
    int (*size)(void);
    // Must be one of kLimitNames, or remove_values would leave the value behind for later cases.
    const char *value_name;
    RegValue user;
    RegValue machine;
    int expected;
};

// A value counts when it is a four-byte REG_DWORD from 1 to the maximum; anything else gives the
// maximum of 15, 32 or 8. So 10 gives 10, while 0 and 16 both give 15 for a tag. The user's value
// wins over the machine's, 10 over 5.
const LimitCase kLimitCases[] = {
    {"TagMissing", chan_tag_size, "TagSize", none(), none(), 15},
    {"TagString", chan_tag_size, "TagSize", text("10"), none(), 15},
    {"TagZero", chan_tag_size, "TagSize", dword(0), none(), 15},
    {"TagAboveMaximum", chan_tag_size, "TagSize", dword(16), none(), 15},
    {"TagAllBitsSet", chan_tag_size, "TagSize", dword(0xFFFFFFFFu), none(), 15},
    {"TagBinaryOfFour", chan_tag_size, "TagSize", binary({10, 0, 0, 0}), none(), 15},
    {"TagTwoByteDword", chan_tag_size, "TagSize", short_dword(10), none(), 15},
    {"TagValid", chan_tag_size, "TagSize", dword(10), none(), 10},
    {"TagOne", chan_tag_size, "TagSize", dword(1), none(), 1},
    {"TagMachineOnly", chan_tag_size, "TagSize", none(), dword(7), 7},
    {"TagUserBeforeMachine", chan_tag_size, "TagSize", dword(10), dword(5), 10},
    {"DescriptionMissing", chan_description_size, "DescSize", none(), none(), 32},
    {"DescriptionValid", chan_description_size, "DescSize", dword(20), none(), 20},
    {"DescriptionMaximum", chan_description_size, "DescSize", dword(32), none(), 32},
    {"DescriptionAboveMaximum", chan_description_size, "DescSize", none(), dword(33), 32},
    {"UnitsMissing", chan_units_size, "UnitsSize", none(), none(), 8},
    {"UnitsValid", chan_units_size, "UnitsSize", none(), dword(3), 3},
    {"UnitsAboveMaximum", chan_units_size, "UnitsSize", dword(9), none(), 8},
};

const char *const kLimitNames[] = {"TagSize", "DescSize", "UnitsSize"};

class LengthLimits : public ::testing::TestWithParam<LimitCase> {
protected:
    // Cleaning comes before the test as well as after it, since a value left by an interrupted run
    // would upset the cases that expect none.
    void SetUp() override { remove_values(); }
    void TearDown() override { remove_values(); }

    /* The literal key and, when a ProductName is set, the key the library reads first. */
    static std::vector<std::string> keys()
    {
        std::vector<std::string> k{kProductKey};
        std::string product = std::string("SOFTWARE\\Velmorquist\\") + registry_product_name();
        // Registry key names ignore case, so a product name differing only in case is the same key
        // and is not listed twice.
        if (_stricmp(product.c_str(), kProductKey) != 0)
            k.push_back(product);
        return k;
    }

    static void remove_values()
    {
        // Both roots are cleared because a leftover under either one could decide a case meant for
        // the other.
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
            for (const std::string &name : keys())
                for (const char *value : kLimitNames)
                    reg_delete_value(root, name, value, false);
    }

    static void put(HKEY root, const char *value_name, const RegValue &v)
    {
        if (!v.present)
            return;
        reg_set_raw(root, kProductKey, value_name, v.type, v.data.data(), (DWORD)v.data.size());
    }
};

TEST_P(LengthLimits, ValueOrMaximum)
{
    const LimitCase &t = GetParam();
    put(HKEY_CURRENT_USER, t.value_name, t.user);
    put(HKEY_LOCAL_MACHINE, t.value_name, t.machine);
    EXPECT_EQ(t.size(), t.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LengthLimits, ::testing::ValuesIn(kLimitCases),
                         [](const ::testing::TestParamInfo<LimitCase> &i) { return std::string(i.param.label); });

/* ---- process names ----------------------------------------------------------- */

struct NameCase {
    const char *label;
    const char *type_name;
    std::string name;
    std::string expected;
};

/* A "wendo" name whose fifth '_' is the 130th character, beyond the part looked at. */
std::string beyond_copy_name() { return "X_AB_CD_EF_" + std::string(118, 'd') + "_Z"; }

// With four underscores, a "wendo" name loses its first part. The next two are joined, the third
// part cut to 12, and padded to 15 columns: AB and CDEFGHIJKLMNOP give AB_CDEFGHIJKLMN. The
// following two are cut to 15 characters, or to 14 when a fifth underscore is seen, and one
// character is kept from what follows it. An empty part among these shows as a space. Names with
// fewer underscores come back whole, and other types are cut at 47.
const NameCase kNameCases[] = {
    {"WendoExample", "wendo", "X_AB_CDEFGHIJKLMNOP_QRS_TUV", "AB_CDEFGHIJKLMN_QRS_TUV"},
    {"WendoAnyCase", "WenDo    ", "X_AB_CDEFGHIJKLMNOP_QRS_TUV", "AB_CDEFGHIJKLMN_QRS_TUV"},
    {"WendoFifthPart", "wendo", "X_AB_CDEFGHIJKLMNOP_QRS_TUV_W", "AB_CDEFGHIJKLMN_QRS_TUV_W"},
    {"WendoFifthPartCuts14", "wendo", "X_AB_CD_QRSTUVWXYZ0123456789_abcdefghijklmnopq_Wxyz",
     "AB_CD          _QRSTUVWXYZ0123_abcdefghijklmn_W"},
    {"WendoFourPartsCut15", "wendo", "X_A_B_QRSTUVWXYZ0123456789_abcdefghijklmnopq",
     "A_B            _QRSTUVWXYZ01234_abcdefghijklmno"},
    {"WendoFifthUnderscoreLast", "wendo", "X_AB_CDEFGH_IJ_KLMNO_", "AB_CDEFGH      _IJ_KLMNO"},
    {"WendoEmptyParts", "wendo", "X__CDEFGHIJKLMNOP__TUV", " _CDEFGHIJKLMN _ _TUV"},
    {"WendoNoFourthUnderscore", "wendo", "X_AB_CDEFGHIJKLMNOP_QRS", "X_AB_CDEFGHIJKLMNOP_QRS"},
    {"WendoNoThirdUnderscore", "wendo", "X_ABCDEFGHIJKLMNOPQRS_TUV", "X_ABCDEFGHIJKLMNOPQRS_TUV"},
    {"WendoNoUnderscore", "wendo", "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST"},
    {"WendoLookedAtPartOnly", "wendo", beyond_copy_name(), "AB_CD          _EF_ddddddddddddddd"},
    {"OtherType20", "other", "X_AB_CDEFGHIJKLMNOPQ", "X_AB_CDEFGHIJKLMNOPQ"},
    {"NearlyWendo", "wendy", "X_AB_CDEFGHIJKLMNOP_QRS_TUV", "X_AB_CDEFGHIJKLMNOP_QRS_TUV"},
    {"OtherType16", "other", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
    {"OtherTypeCut47", "other", "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ",
     "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJK"},
};

class ShortNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ShortNames, TagAndDescriptionParts)
{
    const NameCase &t = GetParam();
    const char *result = chan_short_name(t.type_name, t.name.c_str());
    // Compares addresses, so it also holds for rows whose text comes back unchanged.
    EXPECT_NE(result, t.name.c_str()); /* longer names come back in the module's buffer */
    EXPECT_EQ(std::string(result), t.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShortNames, ::testing::ValuesIn(kNameCases),
                         [](const ::testing::TestParamInfo<NameCase> &i) { return std::string(i.param.label); });

TEST(ShortNames, NamesOfAtMost15AreReturnedThemselves)
{
    const char twelve[] = "AB_CD_EF_GHI";
    // Exactly 15 characters with four underscores: it would be split if the length were not
    // checked first.
    const char fifteen[] = "X_AB_CDEF_GH_IJ";
    EXPECT_EQ(chan_short_name("wendo", twelve), twelve);
    EXPECT_EQ(chan_short_name("wendo", fifteen), fifteen);
    EXPECT_EQ(chan_short_name("other", ""), std::string(""));
}

/* The whole 48-byte buffer: "EXP ", the short name cut to 43, zeros to the end. */
TEST(ExportNames, PrefixAndShortNameCutTo43)
{
    // The first short name is 15 + 1 + 14 + 1 + 14 + 2 = 47 characters; cut to 43 and put behind
    // "EXP " it leaves one NUL in the 48 bytes. It runs before the shorter PROCESS_12, so
    // leftovers in a reused buffer would show.
    struct {
        const char *type_name;
        const char *name;
        std::string text;
    } cases[] = {
        {"wendo", "X_AB_CD_QRSTUVWXYZ0123456789_abcdefghijklmnopq_Wxyz",
         "EXP AB_CD          _QRSTUVWXYZ0123_abcdefghijkl"},
        {"other", "PROCESS_12", "EXP PROCESS_12"},
        {"wendo", "X_AB_CDEFGHIJKLMNOP_QRS_TUV", "EXP AB_CDEFGHIJKLMN_QRS_TUV"},
    };
    for (const auto &t : cases) {
        const char *result = chan_export_name(t.type_name, t.name);
        std::string expected = t.text + nul(48 - (int)t.text.size());
        EXPECT_EQ(std::string(result, 48), expected) << t.name;
    }
}

} // namespace
