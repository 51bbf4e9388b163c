/* Structures and arrays: the bitmap binary form byte for byte, undoing on failure,
 * and length changes through paths. */
#include "typed_test.h"

#include <errno.h>
#include <string.h>

#include <vector>

#include "fixture_types.h"
#include "structs_type_float.h"

namespace {

using CompositesTest = TypedTest;

std::string hex(const struct structs_encoding &code)
{
    std::string text;
    char byte[4];
    for (uint32_t i = 0; i < code.length; i++) {
        snprintf(byte, sizeof(byte), i == 0 ? "%02x" : " %02x", code.data[i]);
        text += byte;
    }
    return text;
}

// Turns a value into the hex text of its binary form. A failure becomes "<errno N>" text, so
// callers compare one string and a mismatch shows the cause.
std::string encode(const struct structs_type *type, const void *value)
{
    struct structs_encoding code;
    if (structs_get_binary(type, NULL, value, "test_code", &code) == -1)
        return "<errno " + std::to_string(errno) + ">";
    std::string r = hex(code);
    typed_mem_free("test_code", code.data);
    return r;
}

// Nine fields need nine bitmap bits, one more than a byte holds, so this struct shows which byte
// and bit the ninth field takes.
struct Nine {
    int8_t f[9];
};
const struct structs_field nine_fields[] = {
    {"f0", &structs_type_int8, 1, 0}, {"f1", &structs_type_int8, 1, 1}, {"f2", &structs_type_int8, 1, 2},
    {"f3", &structs_type_int8, 1, 3}, {"f4", &structs_type_int8, 1, 4}, {"f5", &structs_type_int8, 1, 5},
    {"f6", &structs_type_int8, 1, 6}, {"f7", &structs_type_int8, 1, 7}, {"f8", &structs_type_int8, 1, 8},
    STRUCTS_FIELD_END,
};
const struct structs_type nine_type = STRUCTS_STRUCT_TYPE(Nine, nine_fields);

struct One {
    int32_t v;
};
const struct structs_field one_fields[] = {STRUCTS_FIELD(One, v, &structs_type_int32), STRUCTS_FIELD_END};
const struct structs_type one_type = STRUCTS_STRUCT_TYPE(One, one_fields);
const struct structs_type ints_type = STRUCTS_ARRAY_TYPE(&structs_type_int32, "test_ints", "int");
const struct structs_type int64s_type = STRUCTS_ARRAY_TYPE(&structs_type_int64, "test_ints", "int");
const struct structs_type three_type = STRUCTS_FIXEDARRAY_TYPE(&structs_type_int16, sizeof(int16_t), 3);

// A bitmap comes first, with a bit set for each field or element that differs from its default,
// then the values of just those. Field i uses bit i % 8 of byte i / 8, counted from the low end.
TEST_F(CompositesTest, BitmapEncodingsByteForByte)
{
    Nine nine;
    ASSERT_EQ(structs_init(&nine_type, NULL, &nine), 0);
    EXPECT_EQ(encode(&nine_type, &nine), "00 00");
    // Field 8 falls in byte 8 / 8 = 1 at bit 0, hence "00 01" and then the value 03.
    nine.f[8] = 3;
    EXPECT_EQ(encode(&nine_type, &nine), "00 01 03");
    nine.f[0] = -1;
    EXPECT_EQ(encode(&nine_type, &nine), "01 01 ff 03");

    One one = {1};
    EXPECT_EQ(encode(&one_type, &one), "01 00 00 00 01");
    one.v = 0;
    EXPECT_EQ(encode(&one_type, &one), "00");

    // A variable array puts a four-byte big-endian count before the bitmap. Only element 1 is
    // nonzero, so the bitmap is 1 << 1 = 02 and one value follows.
    int32_t values[] = {0, 5, 0};
    struct structs_array ary = {3, values};
    EXPECT_EQ(encode(&ints_type, &ary), "00 00 00 03 02 00 00 00 05");
    struct structs_array empty = {0, NULL};
    EXPECT_EQ(encode(&ints_type, &empty), "00 00 00 00");

    // No count is written for a fixed array, as the type holds it. Element 2 sets 1 << 2 = 04, and
    // 0x102 follows as 01 02.
    int16_t fixed[3] = {0, 0, 0x102};
    EXPECT_EQ(encode(&three_type, fixed), "04 01 02");
}

TEST_F(CompositesTest, DecodingRebuildsTheValue)
{
    char ebuf[64];
    // The consumed count may be smaller than the input: the second row carries a trailing 0xee
    // that decoding must leave alone, using one bitmap byte and four value bytes.
    struct Case {
        const struct structs_type *type;
        std::vector<unsigned char> bytes;
        int consumed;
    } cases[] = {
        {&one_type, {0x00}, 1},
        {&one_type, {0x01, 0, 0, 0, 7, 0xee}, 5},
        {&nine_type, {0x01, 0x01, 0xff, 0x03}, 4},
        {&ints_type, {0, 0, 0, 3, 0x02, 0, 0, 0, 5}, 9},
        {&ints_type, {0, 0, 0, 0}, 4},
        {&three_type, {0x04, 0x01, 0x02}, 3},
    };
    for (const Case &c : cases) {
        // One raw buffer serves every type in the table, so a row with a larger type may need a
        // larger buffer.
        unsigned char value[64];
        struct structs_encoding code = {(uint32_t)c.bytes.size(), (unsigned char *)c.bytes.data()};
        ASSERT_EQ(structs_init(c.type, NULL, value), 0);
        ASSERT_EQ(structs_set_binary(c.type, NULL, &code, value, ebuf, sizeof(ebuf)), c.consumed) << ebuf;
        std::vector<unsigned char> again(c.bytes.begin(), c.bytes.begin() + c.consumed);
        struct structs_encoding back = {(uint32_t)again.size(), again.data()};
        EXPECT_EQ(encode(c.type, value), hex(back)) << c.type->name;
        structs_free(c.type, NULL, value);
    }
    // The round trip above would also pass if encoding and decoding shared the same mistake, so
    // here the decoded memory itself is compared with the expected elements.
    int32_t elems[3] = {0, 5, 0};
    struct structs_array ary = {0, NULL};
    const unsigned char bytes[] = {0, 0, 0, 3, 0x02, 0, 0, 0, 5};
    struct structs_encoding code = {sizeof(bytes), (unsigned char *)bytes};
    ASSERT_EQ(structs_set_binary(&ints_type, NULL, &code, &ary, ebuf, sizeof(ebuf)), 9);
    ASSERT_EQ(ary.length, 3u);
    EXPECT_EQ(memcmp(ary.elems, elems, sizeof(elems)), 0);
    structs_free(&ints_type, NULL, &ary);
}

// The message tells which part ran out: the structure's bitmap, the array's count or bitmap, or
// the bytes of a value. Nine elements need two bitmap bytes, so a count of 9 with a single 0xff is
// a truncated array.
TEST_F(CompositesTest, TruncatedInputIsRefused)
{
    char ebuf[64];
    struct Case {
        const struct structs_type *type;
        std::vector<unsigned char> bytes;
        const char *message;
    } cases[] = {
        {&one_type, {}, "encoded structure is truncated"},
        {&nine_type, {0x00}, "encoded structure is truncated"},
        {&one_type, {0x01, 0, 0}, "encoded data is truncated"},
        {&ints_type, {0, 0, 0}, "encoded array is truncated"},
        {&ints_type, {0, 0, 0, 9, 0xff}, "encoded array is truncated"},
        {&ints_type, {0, 0, 0, 2, 0x01, 0, 0}, "encoded data is truncated"},
        /* a count near 2^32: its bitmap is about 512 MB, not the 0 bytes that a 32-bit
         * sum would give */
        {&ints_type, {0xff, 0xff, 0xff, 0xf9}, "encoded array is truncated"},
        {&three_type, {}, "encoded array is truncated"},
    };
    for (const Case &c : cases) {
        unsigned char value[64];
        ASSERT_EQ(structs_init(c.type, NULL, value), 0);
        struct structs_encoding code = {(uint32_t)c.bytes.size(), (unsigned char *)c.bytes.data()};
        // data() of an empty vector may be null. A non-null pointer with length 0 keeps the case
        // about missing bytes rather than a missing buffer.
        if (c.bytes.empty())
            code.data = (unsigned char *)"";
        EXPECT_EQ(structs_set_binary(c.type, NULL, &code, value, ebuf, sizeof(ebuf)), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_STREQ(ebuf, c.message);
        // The value stays initialised after a failed decode, so it still has to be freed.
        structs_free(c.type, NULL, value);
    }
}

/* Elements at their default take no input, so a huge count of defaults needs only its
 * bitmap; its storage (count x element size) must then fail cleanly, not wrap. */
TEST_F(CompositesTest, HugeCountFailsCleanly)
{
    const uint32_t count = 0x20000000; /* x 8 bytes = 2^32 */
    // Four count bytes and one bitmap bit per element: 0x20000000 / 8 is 64 MB of zero bits, and
    // each zero bit means an element at its default.
    std::vector<unsigned char> bytes(4 + count / 8, 0);
    bytes[0] = 0x20;
    struct structs_encoding code = {(uint32_t)bytes.size(), bytes.data()};
    struct structs_array ary = {0, NULL};
    char ebuf[64];
    EXPECT_EQ(structs_set_binary(&int64s_type, NULL, &code, &ary, ebuf, sizeof(ebuf)), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(ary.length, 0u);
}

/* A primitive whose copy fails, or whose init fails, to show what is undone. */
const struct structs_type failing_copy = {
    4, "failing", STRUCTS_TYPE_PRIMITIVE, structs_bytes_init, structs_unsupported_copy, structs_bytes_equal,
    structs_unsupported_ascify, structs_unsupported_binify, structs_bytes_encode, structs_bytes_decode,
    structs_nothing_free, {{NULL}, {NULL}, {NULL}}};
const struct structs_type failing_init = {
    4, "failing", STRUCTS_TYPE_PRIMITIVE, structs_unsupported_init, structs_bytes_copy, structs_bytes_equal,
    structs_unsupported_ascify, structs_unsupported_binify, structs_bytes_encode, structs_bytes_decode,
    structs_nothing_free, {{NULL}, {NULL}, {NULL}}};

// The string must stay the first field: it is handled before bad fails, so there is an earlier
// step to undo.
struct Pair {
    char *s;
    int32_t bad;
};
const struct structs_field bad_copy_fields[] = {
    STRUCTS_FIELD(Pair, s, &structs_type_string), STRUCTS_FIELD(Pair, bad, &failing_copy), STRUCTS_FIELD_END};
const struct structs_type bad_copy_type = STRUCTS_STRUCT_TYPE(Pair, bad_copy_fields);
const struct structs_field bad_init_fields[] = {
    STRUCTS_FIELD(Pair, s, &structs_type_string), STRUCTS_FIELD(Pair, bad, &failing_init), STRUCTS_FIELD_END};
const struct structs_type bad_init_type = STRUCTS_STRUCT_TYPE(Pair, bad_init_fields);
const struct structs_type bad_copies_type = STRUCTS_ARRAY_TYPE(&bad_copy_type, "test_pairs", "pair");
const struct structs_type bad_inits_type = STRUCTS_ARRAY_TYPE(&bad_init_type, "test_pairs", "pair");

TEST_F(CompositesTest, FailuresUndoWhatWasDone)
{
    Pair src = {(char *)"text", 1}, dst;
    // The 0x55 fill gives the later null and 0 their meaning, as they cannot be left over from
    // before the call.
    memset(&dst, 0x55, sizeof(dst));
    EXPECT_EQ(bad_copy_type.copy(&bad_copy_type, &src, &dst), -1);
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_EQ(dst.s, nullptr) << "zero-filled, the first field's copy released";
    EXPECT_EQ(dst.bad, 0);
    memset(&dst, 0x55, sizeof(dst));
    EXPECT_EQ(structs_init(&bad_init_type, NULL, &dst), -1);
    EXPECT_EQ(dst.s, nullptr);

    Pair elems[2] = {{(char *)"a", 0}, {(char *)"b", 0}};
    // Length 7 and the pointer value 1 are rubbish on purpose: copy must treat its target as
    // uninitialised memory and overwrite it, since following or freeing that pointer would go
    // wrong.
    struct structs_array from = {2, elems}, to = {7, (void *)1};
    EXPECT_EQ(bad_copies_type.copy(&bad_copies_type, &from, &to), -1);
    EXPECT_EQ(to.length, 0u);
    EXPECT_EQ(to.elems, nullptr);

    struct structs_array ary = {0, NULL};
    EXPECT_EQ(structs_array_insert(&bad_inits_type, NULL, 0, &ary), -1);
    EXPECT_EQ(ary.length, 0u) << "a failing element init leaves the count";
    // The last argument 1 asks for the new elements to be initialised, which is what fails here;
    // with 0 they are only zero-filled, as LengthChangesThroughPaths shows.
    EXPECT_EQ(structs_array_set_length(&bad_inits_type, NULL, 3, &ary, 1), -1);
    EXPECT_EQ(ary.length, 0u);
    structs_free(&bad_inits_type, NULL, &ary); /* the enlarged storage stays with the value */
    EXPECT_EQ(ary.elems, nullptr);

    /* Every heap failure while decoding releases what was built (the leak check). */
    Top top;
    ASSERT_EQ(structs_init(&top_type, NULL, &top), 0);
    ASSERT_EQ(structs_array_set_length(&top_type, "items", 2, &top, 1), 0);
    ASSERT_EQ(structs_set_string(&top_type, "items.1.s", "second", &top, NULL, 0), 0);
    ASSERT_EQ(structs_set_string(&top_type, "Name", "name", &top, NULL, 0), 0);
    struct structs_encoding code;
    ASSERT_EQ(structs_get_binary(&top_type, NULL, &top, "test_code", &code), 0);
    std::string before = snapshot(&top_type, &top);
    // Allocation 1 fails on the first pass, allocation 2 on the second, and so on. Once nth passes
    // the number of allocations a decode makes, the decode succeeds and the loop ends; with 12
    // allocations that would be pass 13.
    for (unsigned nth = 1;; nth++) {
        ASSERT_LT(nth, 60u);
        typed_mem_seam_fail_nth(nth);
        int r = structs_set_binary(&top_type, NULL, &code, &top, NULL, 0);
        // Switched off at once, so that the snapshot and later calls do not meet the injected
        // failure.
        typed_mem_seam_fail_nth(0);
        if (r != -1) {
            EXPECT_EQ(r, (int)code.length);
            break;
        }
        // A failed decode must leave the old contents of its target, which also lets the next pass
        // start from the same state.
        EXPECT_EQ(snapshot(&top_type, &top), before);
    }
    EXPECT_EQ(snapshot(&top_type, &top), before) << "the round trip";
    typed_mem_free("test_code", code.data);
    structs_free(&top_type, NULL, &top);
}

using CompositesDeathTest = TypedTest;

// The field claims 2 bytes while an int32 has 4. EXPECT_DEATH runs the init in a child process and
// matches its error output, so the test process itself carries on.
TEST_F(CompositesDeathTest, FieldSizeMismatchStopsInit)
{
    static const struct structs_field wrong_fields[] = {{"v", &structs_type_int32, 2, 0}, STRUCTS_FIELD_END};
    static const struct structs_type wrong_type = STRUCTS_STRUCT_TYPE(One, wrong_fields);
    One one;
    EXPECT_DEATH(structs_init(&wrong_type, NULL, &one), "field->size == field->type->size");
}

// Insert accepts an index from 0 to the count, delete only from 0 to the count minus 1; outside
// that both fail with EDOM.
TEST_F(CompositesTest, LengthChangesThroughPaths)
{
    Top top;
    ASSERT_EQ(structs_init(&top_type, NULL, &top), 0);
    EXPECT_EQ(structs_array_length(&top_type, "items", &top), 0);
    EXPECT_EQ(structs_array_insert(&top_type, "items", 1, &top), -1);
    EXPECT_EQ(errno, EDOM);
    ASSERT_EQ(structs_array_insert(&top_type, "items", 0, &top), 0);
    ASSERT_EQ(structs_set_string(&top_type, "items.0.x", "1", &top, NULL, 0), 0);
    ASSERT_EQ(structs_array_insert(&top_type, "items", 1, &top), 0) << "at the count: appends";
    // The front insert moves the element with x 1 from index 0 to 1 and the appended one to 2.
    // Setting the outer two to 0 and 2 then gives 0, 1, 2, packed below as 0 * 100 + 1 * 10 + 2 =
    // 12.
    ASSERT_EQ(structs_array_insert(&top_type, "items", 0, &top), 0);
    ASSERT_EQ(structs_set_string(&top_type, "items.0.x", "0", &top, NULL, 0), 0);
    ASSERT_EQ(structs_set_string(&top_type, "items.2.x", "2", &top, NULL, 0), 0);
    EXPECT_EQ(structs_array_length(&top_type, "items", &top), 3);
    const Inner *items = (const Inner *)top.items.elems;
    EXPECT_EQ(items[0].x * 100 + items[1].x * 10 + items[2].x, 12);
    EXPECT_EQ(structs_array_delete(&top_type, "items", 3, &top), -1);
    EXPECT_EQ(errno, EDOM);
    ASSERT_EQ(structs_array_delete(&top_type, "items", 0, &top), 0);
    // Changing the length may move the storage, so the pointer is fetched again rather than
    // reused.
    items = (const Inner *)top.items.elems;
    EXPECT_EQ(items[0].x * 10 + items[1].x, 12);
    EXPECT_EQ(structs_array_length(&top_type, "Gain", &top), -1);
    EXPECT_EQ(errno, EINVAL);

    // Growth appends one element when the path's index equals the count: index 2 with two elements
    // makes three. An index below the count changes nothing, and one above it fails with ENOENT.
    EXPECT_EQ(structs_array_grow_for_path(&top_type, "items.2.x", &top), 0);
    EXPECT_EQ(structs_array_length(&top_type, "items", &top), 3);
    EXPECT_EQ(structs_array_grow_for_path(&top_type, "items.1.x", &top), 0) << "an existing element";
    EXPECT_EQ(structs_array_grow_for_path(&top_type, "items.4.x", &top), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(structs_array_grow_for_path(&top_type, "items.x", &top), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(structs_array_length(&top_type, "items", &top), 3) << "nothing appended";
    EXPECT_EQ(structs_array_grow_for_path(&top_type, "", &top), 0);

    ASSERT_EQ(structs_array_reset(&top_type, "items", &top), 0);
    EXPECT_EQ(top.items.length, 0u);
    EXPECT_EQ(top.items.elems, nullptr);
    ASSERT_EQ(structs_array_set_length(&top_type, "items", 2, &top, 0), 0);
    EXPECT_EQ(((const Inner *)top.items.elems)[1].s, nullptr) << "new slots zero-filled, not initialised";
    ASSERT_EQ(structs_array_set_length(&top_type, "items", 1, &top, 0), 0);
    EXPECT_EQ(structs_array_length(&top_type, "items", &top), 1);
    structs_free(&top_type, NULL, &top);
}

// typed_mem_usage fills an ordinary structs value, so its rows are read with the same paths as
// other data: "0.type" is a member of element 0 and "length" is the array's count.
TEST_F(CompositesTest, UsageReportIsATypedValue)
{
    void *a = typed_mem_realloc("alpha", NULL, 5);
    struct typed_mem_stats stats;
    // The report is taken once here, so the test_text strings allocated afterwards add no row to
    // it.
    ASSERT_EQ(typed_mem_usage(&stats), 0);
    char *text = structs_get_string(&typed_mem_stats_type, "0.type", &stats, "test_text");
    EXPECT_STREQ(text, "alpha");
    typed_mem_free("test_text", text);
    text = structs_get_string(&typed_mem_stats_type, "0.bytes", &stats, "test_text");
    EXPECT_STREQ(text, "5");
    typed_mem_free("test_text", text);
    text = structs_get_string(&typed_mem_stats_type, "length", &stats, "test_text");
    EXPECT_STREQ(text, "2") << "alpha and the report's own label";
    typed_mem_free("test_text", text);
    structs_free(&typed_mem_stats_type, NULL, &stats);
    typed_mem_free("alpha", a);
}

} // namespace
