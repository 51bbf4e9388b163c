/* The primitive families: every text form both ways with the limits that matter, and
 * the byte-exact binary forms. */
#include "typed_test.h"

#include <errno.h>
#include <math.h>
#include <string.h>

#include "structs_type_boolean.h"
#include "structs_type_fixeddata.h"
#include "structs_type_float.h"
#include "structs_type_id.h"
#include "structs_type_int.h"
#include "structs_type_string.h"

namespace {

using FamiliesTest = TypedTest;

/* The outcome of a binify: the text of the stored value, or the message (or errno). */
std::string parse(const struct structs_type *type, const char *text)
{
    // Large enough for the biggest type parsed here, the 24-byte string; a larger type would need
    // a larger buffer.
    unsigned char value[32];
    memset(value, 0, sizeof(value));
    char ebuf[80] = "";
    if (type->init(type, value) == -1)
        return "<init failed>";
    errno = 0;
    // The message wins if there is one. "12abc" is refused without a message, so it shows up as "!
    // errno 22" in the table.
    if (type->binify(type, text, value, ebuf, sizeof(ebuf)) == -1) {
        type->uninit(type, value);
        return ebuf[0] != '\0' ? std::string("! ") + ebuf : "! errno " + std::to_string(errno);
    }
    char *shown = type->ascify(type, "test_text", value);
    std::string r = shown != NULL ? shown : "<ascify failed>";
    typed_mem_free("test_text", shown);
    type->uninit(type, value);
    return r;
}

// Shows a value the caller owns, with no init or uninit. A failing ascify gives "<errno N>", which
// IntegerBinaryIsBigEndian relies on for its bad type.
std::string show(const struct structs_type *type, const void *value)
{
    char *text = type->ascify(type, "test_text", value);
    std::string r = text != NULL ? text : "<errno " + std::to_string(errno) + ">";
    typed_mem_free("test_text", text);
    return r;
}

// Calls the type's own encode without going through structs_get_binary, so the hex is the bare
// form of the primitive.
std::string encoding(const struct structs_type *type, const void *value)
{
    struct structs_encoding code;
    if (type->encode(type, "test_code", &code, value) == -1)
        return "<encode failed>";
    std::string hex;
    char byte[4];
    for (uint32_t i = 0; i < code.length; i++) {
        snprintf(byte, sizeof(byte), i == 0 ? "%02x" : " %02x", code.data[i]);
        hex += byte;
    }
    typed_mem_free("test_code", code.data);
    return hex;
}

struct TextCase {
    const struct structs_type *type;
    const char *text;
    const char *result; /* the stored value shown again, or "! message" */
};

// EXPECT rather than ASSERT lets the remaining rows run after a mismatch. The size is printed
// because colour8, colour16 and colour32 differ only in it.
void run_text_cases(const TextCase *cases, size_t n)
{
    for (size_t i = 0; i < n; i++)
        EXPECT_EQ(parse(cases[i].type, cases[i].text), cases[i].result)
            << cases[i].type->name << " size " << cases[i].type->size << " from \"" << cases[i].text << "\"";
}

const char OUT_OF_RANGE[] = "! integer value is out of range";

// Signed types of up to 32 bits also accept the unsigned range of their width, and the upper half
// wraps: "65535" as int16 is 65535 - 65536 = -1, and "200" as int8 is 200 - 256 = -56. Unsigned
// types do not return the favour: they refuse "-1".
TEST_F(FamiliesTest, IntegerText)
{
    // A leading 0x means hex and a leading 0 octal, so "010" is 8. Blanks around the number are
    // ignored. Input stops at 9223372036854775807 even for uint64.
    const TextCase cases[] = {
        {&structs_type_uint16, " 0x1F ", "31"},
        {&structs_type_uint16, "65535", "65535"},
        {&structs_type_uint16, "65536", OUT_OF_RANGE},
        {&structs_type_uint16, "12abc", "! errno 22"},
        {&structs_type_uint16, "", "! invalid integer value"},
        {&structs_type_uint16, "  ", "! invalid integer value"},
        {&structs_type_int16, "-32768", "-32768"},
        {&structs_type_int16, "-32769", OUT_OF_RANGE},
        {&structs_type_int16, "65535", "-1"},
        {&structs_type_int8, "200", "-56"},
        {&structs_type_uint8, "255", "255"},
        {&structs_type_uint8, "-1", OUT_OF_RANGE},
        {&structs_type_hint8, "-128", "0x80"},
        {&structs_type_hint8, "5", "0x05"},
        {&structs_type_char, "-128", "-128"},
        {&structs_type_uchar, "256", OUT_OF_RANGE},
        {&structs_type_int32, "010", "8"},
        {&structs_type_int32, "-2147483648", "-2147483648"},
        {&structs_type_int32, "4294967295", "-1"},
        {&structs_type_int32, "4294967296", OUT_OF_RANGE},
        {&structs_type_uint32, "4294967295", "4294967295"},
        {&structs_type_hint32, "255", "0xff"},
        {&structs_type_hint32, "0XAbC", "0xabc"},
        {&structs_type_ulong, "4294967295", "4294967295"},
        {&structs_type_long, "-5", "-5"},
        {&structs_type_hlong, "-1", "0xffffffff"},
        {&structs_type_int, "-7", "-7"},
        {&structs_type_hshort, "-1", "0xffff"},
        {&structs_type_int64, "-1", "-1"},
        {&structs_type_int64, "-9223372036854775808", "-9223372036854775808"},
        {&structs_type_hint64, "4096", "0x1000"},
        {&structs_type_uint64, "9223372036854775807", "9223372036854775807"},
        {&structs_type_uint64, "9223372036854775808", OUT_OF_RANGE},
        {&structs_type_uint64, "18446744073709551615", OUT_OF_RANGE},
        {&structs_type_int64, "99999999999999999999", OUT_OF_RANGE},
    };
    run_text_cases(cases, sizeof(cases) / sizeof(cases[0]));
    // A uint64 above the signed maximum can be shown but, as the table has it, not parsed back, so
    // such a value does not survive a trip through text.
    uint64_t max = UINT64_MAX;
    EXPECT_EQ(show(&structs_type_uint64, &max), "18446744073709551615");
}

TEST_F(FamiliesTest, IntegerBinaryIsBigEndian)
{
    int32_t one = 1;
    EXPECT_EQ(encoding(&structs_type_int32, &one), "00 00 00 01");
    int16_t s = 0x1234;
    EXPECT_EQ(encoding(&structs_type_int16, &s), "12 34");
    int64_t big = 0x0102030405060708LL;
    EXPECT_EQ(encoding(&structs_type_int64, &big), "01 02 03 04 05 06 07 08");
    const unsigned char bytes[] = {0x00, 0x00, 0x01, 0x02};
    int32_t v = 0;
    char ebuf[64] = "";
    // Decode returns the number of bytes it used and needs the full width: 00 00 01 02 gives
    // 0x102, while the first three bytes alone are refused as truncated.
    EXPECT_EQ(structs_type_int32.decode(&structs_type_int32, bytes, 4, &v, ebuf, sizeof(ebuf)), 4);
    EXPECT_EQ(v, 0x102);
    EXPECT_EQ(structs_type_int32.decode(&structs_type_int32, bytes, 3, &v, ebuf, sizeof(ebuf)), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_STREQ(ebuf, "encoded data is truncated");
    static const struct structs_type too_wide = STRUCTS_INT_TYPE("int", 17, 7, 1);
    unsigned char wide[17];
    // Four bytes are also too few for a 17-byte type, yet ERANGE is expected rather than EINVAL,
    // so the width must be checked before the length.
    EXPECT_EQ(structs_bytes_decode_reversed(&too_wide, bytes, 4, wide, ebuf, sizeof(ebuf)), -1);
    EXPECT_EQ(errno, ERANGE);
    static const struct structs_type bad_class = STRUCTS_INT_TYPE("int", 4, 8, 1);
    // The failure comes from the type, not from v, which holds an ordinary number. Error 33 is
    // EDOM.
    EXPECT_EQ(show(&bad_class, &v), "<errno 33>");
}

// Input words are not tied to the type: the On/Off type takes YES and a 0/1 type takes On. Case
// and surrounding blanks are ignored. The type decides the words shown and the storage size.
TEST_F(FamiliesTest, BooleanWordPairs)
{
    const TextCase cases[] = {
        {&structs_type_boolean_char_onoff, " YES ", "On"},
        {&structs_type_boolean_char_onoff, "enabled", "On"},
        {&structs_type_boolean_char_onoff, "off", "Off"},
        {&structs_type_boolean_char_onoff, "maybe", "! invalid Boolean value"},
        {&structs_type_boolean_char, "1", "True"},
        {&structs_type_boolean_char, "No", "False"},
        {&structs_type_boolean_int, "DISABLED", "False"},
        {&structs_type_boolean_int, "true", "True"},
        {&structs_type_boolean_int_01, "On", "1"},
        {&structs_type_boolean_char_01, "False", "0"},
        {&structs_type_boolean_int_onoff, "", "! invalid Boolean value"},
    };
    run_text_cases(cases, sizeof(cases) / sizeof(cases[0]));
    uint8_t zero = 0, five = 5;
    EXPECT_EQ(show(&structs_type_boolean_char_onoff, &zero), "Off");
    EXPECT_EQ(show(&structs_type_boolean_char, &five), "True") << "any nonzero byte is true";
    int32_t yes = 0;
    ASSERT_EQ(structs_type_boolean_int.binify(&structs_type_boolean_int, "yes", &yes, NULL, 0), 0);
    EXPECT_EQ(yes, 1);
    EXPECT_EQ(encoding(&structs_type_boolean_int, &yes), "00 00 00 01");
}

// Values are shown with up to 16 significant digits, so a float 0.1 reveals its rounding while a
// double 0.1 does not. "1e-40" could be held as a subnormal float but is refused as underflow,
// being below the smallest normal float, about 1.18e-38.
TEST_F(FamiliesTest, FloatingPoint)
{
    const TextCase cases[] = {
        {&structs_type_float, "0.1", "0.1000000014901161"},
        {&structs_type_double, "0.1", "0.1"},
        {&structs_type_double, " 2.5 ", "2.5"},
        {&structs_type_float, "1e39", "! floating point value overflow"},
        {&structs_type_float, "1e-40", "! floating point value underflow"},
        {&structs_type_float, "3.4028234663852886e+38", "3.402823466385289e+38"},
        {&structs_type_double, "1e-400", "! floating point value underflow"},
        {&structs_type_double, "1e400", "! floating point value overflow"},
        {&structs_type_double, "abc", "! invalid floating point value"},
        {&structs_type_double, "1.5x", "! invalid floating point value"},
        {&structs_type_double, "", "! invalid floating point value"},
    };
    run_text_cases(cases, sizeof(cases) / sizeof(cases[0]));
    float f = 1;
    ASSERT_EQ(structs_type_float.binify(&structs_type_float, "-0", &f, NULL, 0), 0);
    EXPECT_EQ(f, 0.0f);
    // The comparison above is true for -0 as well, so the sign bit is needed to tell the two
    // apart.
    EXPECT_FALSE(signbit(f)) << "-0 is stored as +0";
    // Equality follows the == operator, not the bytes: the two zeros differ in their sign bit yet
    // are equal, and a NaN with identical bytes is not equal to itself.
    float pz = 0.0f, nz = -0.0f, nan1 = NAN;
    EXPECT_EQ(structs_type_float.equal(&structs_type_float, &pz, &nz), 1);
    EXPECT_EQ(structs_type_float.equal(&structs_type_float, &nan1, &nan1), 0);
    double d = 1;
    EXPECT_EQ(encoding(&structs_type_double, &d), "3f f0 00 00 00 00 00 00");
}

// Each entry is a name, a value and a flag. Flag 1 makes the name match in either case, so "GREEN"
// finds green while "red" does not find Red. The value 300 needs two bytes, which matters for the
// one-byte type below.
const struct structs_id colours[] = {
    {"Red", 1, 0},
    {"green", 2, 1},
    {"Blue", 300, 0},
    STRUCTS_ID_END,
};
const struct structs_type colour8 = STRUCTS_ID_TYPE(colours, 1);
const struct structs_type colour16 = STRUCTS_ID_TYPE(colours, 2);
const struct structs_type colour32 = STRUCTS_ID_TYPE(colours, 4);

// Names are matched without trimming, unlike the numbers: " Red" fails. Storing Blue in a byte is
// not refused; the loss shows only on reading back, as INVALID.
TEST_F(FamiliesTest, IdLists)
{
    const TextCase cases[] = {
        {&colour32, "Red", "Red"},
        {&colour32, "GREEN", "green"},
        {&colour32, "red", "! invalid value \"red\""},
        {&colour32, " Red", "! invalid value \" Red\""},
        {&colour16, "Blue", "Blue"},
        {&colour8, "Blue", "INVALID"}, /* 300 does not fit in a byte */
    };
    run_text_cases(cases, sizeof(cases) / sizeof(cases[0]));
    // 0 is not a value in the list, so the check on init cannot pass by v being left alone.
    uint32_t v = 0;
    ASSERT_EQ(colour32.init(&colour32, &v), 0);
    EXPECT_EQ(v, 1u) << "the first entry's value";
    v = 5;
    EXPECT_EQ(show(&colour32, &v), "INVALID");
    uint16_t w = 300;
    EXPECT_EQ(encoding(&colour16, &w), "01 2c");
}

// The stored value is the char pointer itself, so the functions take its address. The _null type
// treats a null pointer and an empty text as the same; the plain type keeps an allocated empty
// string.
TEST_F(FamiliesTest, HeapStrings)
{
    char *s = NULL;
    EXPECT_EQ(show(&structs_type_string_null, &s), "");
    ASSERT_EQ(structs_type_string_null.binify(&structs_type_string_null, "", &s, NULL, 0), 0);
    EXPECT_EQ(s, nullptr) << "empty as null";
    ASSERT_EQ(structs_type_string.binify(&structs_type_string, "", &s, NULL, 0), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "");
    structs_type_string.uninit(&structs_type_string, &s);
    EXPECT_EQ(s, nullptr);

    char *abc = (char *)"abc", *empty = (char *)"", *null = NULL;
    EXPECT_EQ(encoding(&structs_type_string, &abc), "61 62 63 00");
    EXPECT_EQ(structs_type_string_null.equal(&structs_type_string_null, &null, &empty), 1);
    EXPECT_EQ(structs_type_string_null.equal(&structs_type_string_null, &null, &abc), 0);
    EXPECT_EQ(structs_type_string.equal(&structs_type_string, &abc, &abc), 1);

    char ebuf[64] = "";
    char *decoded = NULL;
    const unsigned char no_nul[] = {'a', 'b', 'c'};
    EXPECT_EQ(structs_type_string.decode(&structs_type_string, no_nul, 3, &decoded, ebuf, sizeof(ebuf)), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_STREQ(ebuf, "encoded string is truncated");
    const unsigned char with_nul[] = {'h', 'i', 0, 'x'};
    // Decoding stops after the first NUL and returns 3, for "hi" plus its NUL; the x is left for
    // whatever reads the input next.
    EXPECT_EQ(structs_type_string.decode(&structs_type_string, with_nul, 4, &decoded, ebuf, sizeof(ebuf)), 3);
    EXPECT_STREQ(decoded, "hi");

    char *copy = NULL;
    ASSERT_EQ(structs_type_string.copy(&structs_type_string, &decoded, &copy), 0);
    EXPECT_STREQ(copy, "hi");
    EXPECT_NE(copy, decoded);
    char label[TYPED_MEM_TYPELEN];
    // The copy has its own storage, labelled with the type's name, and so needs its own uninit.
    EXPECT_STREQ(typed_mem_type(copy, label), "structs_type_string");
    structs_type_string.uninit(&structs_type_string, &copy);
    structs_type_string.uninit(&structs_type_string, &decoded);
}

TEST_F(FamiliesTest, BoundedStrings)
{
    const struct structs_type *t = &structs_type_fixedstring24;
    // The 24-byte buffer includes the NUL, so 23 characters is the longest text that fits and 24
    // the shortest refused.
    const std::string t23(23, 'x'), t24(24, 'x');
    EXPECT_EQ(parse(t, t23.c_str()), t23);
    EXPECT_EQ(parse(t, t24.c_str()), "! string is too long for bounded length buffer");
    char a[24] = "same", b[24] = "same";
    b[10] = 'z'; /* past the NUL: not part of the text */
    EXPECT_EQ(t->equal(t, a, b), 1);
    EXPECT_EQ(encoding(t, a), "73 61 6d 65 00");
    char ebuf[64];
    // The explicit NUL ends the text properly, so the refusal is about its length and not a
    // missing terminator.
    const std::string long_code = t24 + std::string(1, '\0');
    EXPECT_EQ(t->decode(t, (const unsigned char *)long_code.data(), long_code.size(), a, ebuf, sizeof(ebuf)), -1);
    EXPECT_STREQ(ebuf, "string is too long for bounded length buffer");
}

TEST_F(FamiliesTest, FixedData)
{
    static const struct structs_type two = STRUCTS_FIXEDDATA_TYPE(2);
    // Two bytes need exactly four hex digits. Blanks are skipped, even between the digits of one
    // byte, and the output is lower-case without blanks. A 0x prefix is not understood: the x
    // counts as a non-hex character.
    const TextCase cases[] = {
        {&two, "0A0b", "0a0b"},
        {&two, "0 a 0 b ", "0a0b"},
        {&two, "0a0", "! hex string is too short"},
        {&two, "0a0b0c", "! hex string is too long"},
        {&two, "0x0b", "! non-hex character seen"},
    };
    run_text_cases(cases, sizeof(cases) / sizeof(cases[0]));
    unsigned char v[2] = {0xde, 0x01};
    EXPECT_EQ(encoding(&two, v), "de 01") << "bytes unchanged, not reversed";
    // "ff" fills v[0] before the g is met, so a caller must not expect the old value to survive a
    // failed parse.
    EXPECT_EQ(two.binify(&two, "ffg", v, NULL, 0), -1);
    EXPECT_EQ(v[0], 0xff) << "bytes parsed before the error stay written";
}

// These functions fail whatever they are given: structs_type_int32 can parse and "1" is a valid
// number, and still the result is ENOSYS with a message naming the operation.
TEST_F(FamiliesTest, UnsupportedOperations)
{
    char ebuf[80];
    int v = 0;
    EXPECT_EQ(structs_unsupported_binify(&structs_type_int32, "1", &v, ebuf, sizeof(ebuf)), -1);
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_STREQ(ebuf, "parsing from ASCII is not supported by this structs type");
    EXPECT_EQ(structs_unsupported_decode(&structs_type_int32, NULL, 0, &v, ebuf, sizeof(ebuf)), -1);
    EXPECT_STREQ(ebuf, "binary decoding is not supported by this structs type");
    EXPECT_EQ(structs_unsupported_ascify(&structs_type_int32, "x", &v), nullptr);
    EXPECT_EQ(errno, ENOSYS);
    // Five bytes hold four characters and the NUL, so "long message" is cut to "long".
    char small[5];
    structs_message(small, sizeof(small), "long message");
    EXPECT_STREQ(small, "long") << "bounded and terminated";
}

} // namespace
