/* Path access: get and set by dotted path as text and bytes, union switching, the
 * pseudo leaves, each error with its code and message, and the leaf listing. */
#include "typed_test.h"

#include <errno.h>
#include <string.h>

#include <vector>

#include "fixture_types.h"

namespace {

// Exercises the structs library's path-based operations on one Top value that is built afresh for
// each case. SetUp lets the base fixture switch accounting on, then initialises top and gives
// items two elements; TearDown frees top before the base fixture checks that no labelled block is
// left. The cases write and read leaves mostly through set and get, which share top and the
// message buffer ebuf, and call the library directly where bytes, copies or resolved addresses
// matter. Cases about failures compare values or whole snapshots from before and after the failing
// call.
class StructsTest : public TypedTest {
protected:
    Top top;
    char ebuf[128];

    void SetUp() override
    {
        // Has to come before structs_init: typed_mem_enable fails with EBUSY once a labelled
        // allocation has been made.
        TypedTest::SetUp();
        ASSERT_EQ(structs_init(&top_type, NULL, &top), 0);
        // With two elements, items.0 and items.1 resolve and items.2 is the first index out of
        // range.
        ASSERT_EQ(structs_array_set_length(&top_type, "items", 2, &top, 1), 0);
    }
    void TearDown() override
    {
        structs_free(&top_type, NULL, &top);
        TypedTest::TearDown();
    }
    // Turns a failed read into text such as "<errno 2>", so that values and failures go through
    // the same string comparison. errno is read before the free, and typed_mem_free accepts the
    // null text of a failed read.
    std::string get(const char *path)
    {
        char *text = structs_get_string(&top_type, path, &top, "test_text");
        std::string r = text != NULL ? text : "<errno " + std::to_string(errno) + ">";
        typed_mem_free("test_text", text);
        return r;
    }
    // Returns 0 on success and -1 on failure, when errno holds the code and ebuf the message. A
    // later failing set overwrites ebuf, so check the message straight after the call.
    int set(const char *path, const char *text) { return structs_set_string(&top_type, path, text, &top, ebuf, sizeof(ebuf)); }
};

TEST_F(StructsTest, TextGoesInAndOutByPath)
{
    struct Case {
        // text goes in and shown comes back. They differ where the conversion normalises: 0x10
        // reads back as 16, " yes " as True, and hex digits come back in lower case.
        const char *path, *text, *shown;
    } cases[] = {
        {"Gain", "-17", "-17"},          {"Name", "probe A", "probe A"}, {"fixed.3", "0x10", "16"},
        {"fixed.03", "5", "5"},          {"items.1.x", "42", "42"},      {"items.0.s", "first", "first"},
        {"u.a.v", "9", "9"},             {"ptr.x", "3", "3"},            {"ptr.s", "behind", "behind"},
        {"flag", " yes ", "True"},       {"Key", "0A0b", "0a0b"},
    };
    // The rows run in order on the same top, so the fixed.03 row replaces the 16 that the fixed.3
    // row stored; the check after the loop relies on that.
    for (const Case &c : cases) {
        EXPECT_EQ(set(c.path, c.text), 0) << c.path << ": " << ebuf;
        EXPECT_EQ(get(c.path), c.shown) << c.path;
    }
    EXPECT_EQ(get("fixed.3"), "5") << "fixed.03 is element 3";
    /* The old text is released when a new one is set: the leak check at the end. */
    EXPECT_EQ(set("Name", "probe B"), 0);
    EXPECT_EQ(set("Name", NULL), 0) << "a null text sets the empty text";
    EXPECT_EQ(get("Name"), "");
}

TEST_F(StructsTest, EmptyPathIsTheValueItself)
{
    int32_t v = 77;
    // With the empty path the given type and value are themselves the target, so a bare int32_t
    // needs no enclosing struct.
    char *text = structs_get_string(&structs_type_int32, "", &v, "test_text");
    EXPECT_STREQ(text, "77");
    typed_mem_free("test_text", text);
    void *data = &top;
    // structs_find returns the type it resolves to and moves data to that value's address. A null
    // path takes no step, so both stay at the root.
    EXPECT_EQ(structs_find(&top_type, NULL, &data, 0), &top_type);
    EXPECT_EQ(data, &top);
}

TEST_F(StructsTest, PathErrors)
{
    // ptr has a target after SetUp, so ptr.nosuch below fails on the unknown name and not on a
    // null pointer.
    top.ptr->x = 1;
    struct Case {
        const char *path;
        // ENOENT covers names that do not match exactly, malformed indices, steps below a leaf and
        // the inactive union member b. EDOM means a well-formed index past the end, such as 8 in
        // the eight elements of fixed. 4294967297 is 2^32 + 1, which cut to 32 bits would become
        // the valid index 1.
        int err;
    } cases[] = {
        {"Ga", ENOENT},          {"GainX", ENOENT},      {"Gain.x", ENOENT},        {"nosuch", ENOENT},
        {"fixed.+3", ENOENT},    {"fixed.3x", ENOENT},   {"fixed.", ENOENT},        {"fixed.8", EDOM},
        {"fixed.length.x", ENOENT}, {"items.2", EDOM},   {"items.-1", ENOENT},      {"items.0.x.y", ENOENT},
        {"u.b.x", ENOENT},       {"u.c", ENOENT},        {"ptr.nosuch", ENOENT},
        /* an index beyond 32 bits must not wrap onto a valid element */
        {"fixed.4294967297", EDOM}, {"items.99999999999999999999", EDOM},
    };
    std::string before = snapshot(&top_type, &top);
    for (const Case &c : cases) {
        void *data = &top;
        // Cleared so that the code left by the previous row cannot satisfy this row's check.
        errno = 0;
        EXPECT_EQ(structs_find(&top_type, c.path, &data, 0), nullptr) << c.path;
        EXPECT_EQ(errno, c.err) << c.path;
        EXPECT_EQ(data, &top) << c.path << ": the value pointer stays";
        char *text = structs_get_string(&top_type, c.path, &top, "test_text");
        EXPECT_EQ(text, nullptr) << c.path;
    }
    EXPECT_EQ(snapshot(&top_type, &top), before);
    /* set_string reports the errno text when the family has no message of its own */
    EXPECT_EQ(set("Gain.x", "1"), -1);
    EXPECT_STREQ(ebuf, strerror(ENOENT));
    EXPECT_EQ(structs_set_string(&top_type, "Gain", "x", &top, NULL, 0), -1) << "no message buffer";
}

TEST_F(StructsTest, NullPointerIsNotFollowed)
{
    // Freeing through the path releases the target and also leaves ptr null, which is the state
    // the following calls must cope with.
    structs_free(&top_type, "ptr", &top);
    ASSERT_EQ(top.ptr, nullptr);
    void *data = &top;
    EXPECT_EQ(structs_find(&top_type, "ptr.x", &data, 0), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // A text set does not create the missing target; it fails just as the lookup does.
    EXPECT_EQ(set("ptr.s", "x"), -1);
    EXPECT_EQ(errno, ENOENT);
    char **names;
    // A null pointer fails the whole traversal instead of dropping the leaves behind it from the
    // list.
    EXPECT_EQ(structs_traverse(&top_type, &top, &names, "test_names"), -1);
    EXPECT_EQ(errno, ENOENT);
    // Gives ptr a target again, so that TearDown frees top in its initialised form.
    ASSERT_EQ(structs_init(&top_type, "ptr", &top), 0);
}

TEST_F(StructsTest, LengthPseudoLeaf)
{
    EXPECT_EQ(get("fixed.length"), "8");
    EXPECT_EQ(get("items.length"), "2");
    // The leaf resolves but has no parser, hence ENOSYS and not the ENOENT of an unknown path.
    EXPECT_EQ(set("items.length", "5"), -1);
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_STREQ(ebuf, "parsing from ASCII is not supported by this structs type");
    uint32_t five = 5;
    /* A fixed array's count lives in its constant type record and a variable array's
     * count must not change without its storage: neither is written as a leaf. */
    for (const char *path : {"items.length", "fixed.length"}) {
        errno = 0;
        EXPECT_EQ(structs_set(&top_type, &five, path, &top), -1) << path;
        EXPECT_EQ(errno, ENOSYS);
        EXPECT_EQ(structs_reset(&top_type, path, &top), -1) << path;
        EXPECT_EQ(errno, ENOSYS);
        EXPECT_EQ(structs_init(&top_type, path, &top), -1) << path;
        EXPECT_EQ(errno, ENOSYS);
    }
    EXPECT_EQ(get("items.length"), "2");
    EXPECT_EQ(get("fixed.length"), "8");
    struct structs_encoding code;
    ASSERT_EQ(structs_get_binary(&top_type, "items.length", &top, "test_code", &code), 0);
    // The count is encoded in four bytes, high byte first, so 2 becomes 00 00 00 02. The explicit
    // length is needed because the literal begins with a null byte.
    EXPECT_EQ(std::string((char *)code.data, code.length), std::string("\0\0\0\2", 4));
    // Even the bytes this leaf has just produced are refused on the way back in.
    EXPECT_EQ(structs_set_binary(&top_type, "items.length", &code, &top, ebuf, sizeof(ebuf)), -1);
    EXPECT_STREQ(ebuf, "binary decoding is not supported by this structs type");
    typed_mem_free("test_code", code.data);
}

TEST_F(StructsTest, UnionSwitchesOnlyThroughText)
{
    ASSERT_EQ(set("u.a.v", "4"), 0);
    EXPECT_EQ(get("u.field_name"), "a");
    int32_t seven = 7;
    // The union holds a, so u.b.x does not resolve here; structs_set does not switch members to
    // make it resolve.
    EXPECT_EQ(structs_set(&top_type, &seven, "u.b.x", &top), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(get("u.a.v"), "4") << "structs_set leaves the union as it was";
    // The path asks for member b, but its remainder names no field, so the set must end with a
    // still active.
    EXPECT_EQ(set("u.b.nosuch", "1"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(get("u.field_name"), "a") << "a rest that fails keeps member a";
    // Switching to b initialises the whole member before x is assigned, which is why y reads 0 and
    // s reads empty below.
    ASSERT_EQ(set("u.b.x", "7"), 0);
    EXPECT_EQ(get("u.field_name"), "b");
    EXPECT_EQ(get("u.b.x"), "7");
    EXPECT_EQ(get("u.b.y"), "0") << "the other fields at their defaults";
    EXPECT_EQ(get("u.b.s"), "");
    // With b active, a's leaf no longer resolves; 2 is ENOENT as get prints it.
    EXPECT_EQ(get("u.a.v"), "<errno 2>");
    // field_name reports the active member but cannot select one: the switch happens by setting a
    // leaf inside the wanted member.
    EXPECT_EQ(set("u.field_name", "a"), -1);
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_STREQ(ebuf, "parsing from ASCII is not supported by this structs type");
}

/* A text assignment through the union's other member switches the union only once
 * the text has been converted and stored: a refused text, or memory that runs out
 * at any allocation of the assignment, leaves member b and its value. */
TEST_F(StructsTest, ARefusedAssignmentThroughAnotherMemberKeepsTheUnion)
{
    ASSERT_EQ(set("u.b.x", "7"), 0);
    ASSERT_EQ(set("u.b.s", "kept"), 0);
    const std::string before = snapshot(&top_type, &top);
    ASSERT_NE(before.find("u.b.s=kept"), std::string::npos) << before;

    EXPECT_EQ(set("u.a.v", "not a number"), -1);
    EXPECT_EQ(snapshot(&top_type, &top), before) << "the refused text";

    unsigned failed = 0;
    for (unsigned nth = 1;; nth++) {
        ASSERT_LT(nth, 20u) << "the assignment never succeeded";
        typed_mem_seam_fail_nth(nth);
        int r = set("u.a.v", "12");
        int err = errno;
        typed_mem_seam_fail_nth(0);
        if (r == 0)
            break;
        EXPECT_EQ(err, ENOMEM) << "allocation " << nth;
        EXPECT_EQ(snapshot(&top_type, &top), before) << "allocation " << nth << " failing";
        failed++;
    }
    EXPECT_GE(failed, 2u) << "the new member and the copy of the old bytes";
    EXPECT_EQ(get("u.field_name"), "a");
    EXPECT_EQ(get("u.a.v"), "12");
}

/* A path through a union inside another union's other member switches both, and
 * both only when the text was stored: a refusal or a lack of memory at any step
 * leaves the outer union's old member, and nothing allocated behind. */
TEST_F(StructsTest, NestedUnionsSwitchTogetherOrNotAtAll)
{
    Nest nest;
    ASSERT_EQ(structs_init(&nest_type, NULL, &nest), 0);
    auto nest_set = [&](const char *path, const char *text) {
        return structs_set_string(&nest_type, path, text, &nest, ebuf, sizeof(ebuf));
    };
    ASSERT_EQ(nest_set("u.a.v", "3"), 0);
    const std::string before = snapshot(&nest_type, &nest);
    EXPECT_EQ(before, "u.a.v=3\n");

    EXPECT_EQ(nest_set("u.h.inner.b.x", "not a number"), -1);
    EXPECT_EQ(snapshot(&nest_type, &nest), before);
    for (unsigned nth = 1;; nth++) {
        ASSERT_LT(nth, 20u) << "the assignment never succeeded";
        typed_mem_seam_fail_nth(nth);
        int r = nest_set("u.h.inner.b.x", "5");
        typed_mem_seam_fail_nth(0);
        if (r == 0)
            break;
        EXPECT_EQ(snapshot(&nest_type, &nest), before) << "allocation " << nth << " failing";
    }
    EXPECT_EQ(snapshot(&nest_type, &nest), "u.h.inner.b.x=5\nu.h.inner.b.y=0\nu.h.inner.b.s=\n");
    structs_free(&nest_type, NULL, &nest);
}

TEST_F(StructsTest, FailedTextAssignmentKeepsTheOldValue)
{
    ASSERT_EQ(set("Key", "0a0b"), 0);
    // Key holds two bytes. "ff0" gives one whole byte and half of the second, so the conversion
    // fails after it has begun to write.
    EXPECT_EQ(set("Key", "ff0"), -1);
    EXPECT_STREQ(ebuf, "hex string is too short");
    EXPECT_EQ(get("Key"), "0a0b") << "the partly written bytes are undone";
    ASSERT_EQ(set("Name", "old"), 0);
    /* The string conversion's own allocation fails (the second heap call of the set:
     * the first keeps the old bytes aside). */
    typed_mem_seam_fail_nth(2);
    EXPECT_EQ(set("Name", "new"), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(get("Name"), "old");
}

TEST_F(StructsTest, BytesGoInAndOutByPath)
{
    ASSERT_EQ(set("Gain", "1"), 0);
    struct structs_encoding code;
    ASSERT_EQ(structs_get_binary(&top_type, "Gain", &top, "test_code", &code), 0);
    EXPECT_EQ(std::string((char *)code.data, code.length), std::string("\0\0\0\1", 4));
    // Changing the low byte turns the encoded 1 into 9. The bytes carry no path, so an encoding of
    // Gain can be stored in fixed.2, which has the same type.
    code.data[3] = 9;
    // Success returns the number of bytes consumed, 4 for an int32, where the text set returns 0.
    EXPECT_EQ(structs_set_binary(&top_type, "fixed.2", &code, &top, ebuf, sizeof(ebuf)), 4);
    EXPECT_EQ(get("fixed.2"), "9");
    // Only the stated length shrinks; the block itself is unchanged and is still freed below under
    // its label.
    code.length = 3;
    EXPECT_EQ(structs_set_binary(&top_type, "fixed.2", &code, &top, ebuf, sizeof(ebuf)), -1);
    EXPECT_STREQ(ebuf, "encoded data is truncated");
    EXPECT_EQ(get("fixed.2"), "9");
    typed_mem_free("test_code", code.data);

    // A length without data has to be rejected before anything is read through the null pointer.
    struct structs_encoding bad = {5, NULL};
    EXPECT_EQ(structs_set_binary(&top_type, "Gain", &bad, &top, ebuf, sizeof(ebuf)), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_STREQ(ebuf, strerror(EINVAL));
    // code still holds the pointer freed above. A failed get must overwrite it with an empty
    // result, so the caller has nothing to release.
    ASSERT_EQ(structs_get_binary(&top_type, "nosuch", &top, "test_code", &code), -1);
    EXPECT_EQ(code.length, 0u);
    EXPECT_EQ(code.data, nullptr);
}

TEST_F(StructsTest, ValueOperationsThroughPaths)
{
    ASSERT_EQ(set("items.1.s", "text"), 0);
    Inner copy;
    // copy needs no initialisation beforehand: structs_get fills it and duplicates the text, which
    // copy then owns until structs_free.
    ASSERT_EQ(structs_get(&top_type, "items.1", &top, &copy), 0);
    EXPECT_STREQ(copy.s, "text");
    EXPECT_NE(copy.s, ((Inner *)top.items.elems)[1].s) << "an independent copy";
    EXPECT_EQ(structs_equal(&top_type, "items.1", &top, &top), 1);
    ASSERT_EQ(structs_set(&top_type, &copy, "items.0", &top), 0);
    EXPECT_EQ(get("items.0.s"), "text");
    // items.0 received its own duplicate of the text, so releasing copy here leaves a valid block
    // for the reset below to free.
    structs_free(&inner_type, NULL, &copy);
    EXPECT_EQ(structs_reset(&top_type, "items.0", &top), 0);
    EXPECT_EQ(get("items.0.s"), "");
    // An unresolved path gives -1, apart from the 1 for equal values, so the result must not be
    // used as a plain truth value.
    EXPECT_EQ(structs_equal(&top_type, "nosuch", &top, &top), -1);
    errno = 1234;
    EXPECT_EQ(structs_free(&top_type, "items.1.s", &top), 0);
    EXPECT_EQ(errno, 1234) << "errno as before a resolving free";
    // Puts a value back into the freed leaf before TearDown frees the whole tree.
    EXPECT_EQ(structs_init(&top_type, "items.1.s", &top), 0);
}

TEST_F(StructsTest, ReplacementsChangeNothingWhenTheHeapFails)
{
    ASSERT_EQ(set("items.1.s", "keep"), 0);
    ASSERT_EQ(set("Gain", "3"), 0);
    // s points to a literal, so source is never passed to structs_free; structs_set stores a
    // duplicate of it.
    Inner source = {5, (char *)"from"};
    struct structs_encoding code;
    ASSERT_EQ(structs_get_binary(&top_type, "items.1", &top, "test_code", &code), 0);
    std::string before = snapshot(&top_type, &top);
    struct Op {
        const char *name;
        std::function<int()> run;
    } ops[] = {
        {"reset", [&] { return structs_reset(&top_type, "items.1", &top); }},
        {"set", [&] { return structs_set(&top_type, &source, "items.1", &top); }},
        {"set_binary", [&] { return structs_set_binary(&top_type, "items.0", &code, &top, NULL, 0); }},
        {"set_string", [&] { return set("items.1.s", "other"); }},
        {"insert", [&] { return structs_array_insert(&top_type, "items", 1, &top); }},
    };
    for (const Op &op : ops) {
        // Moves the failure point forward: nth = 1 fails the first heap call, 2 the second, until
        // an attempt makes fewer than nth calls and succeeds. The limit of 50 ends the loop if an
        // operation keeps failing.
        for (unsigned nth = 1;; nth++) {
            ASSERT_LT(nth, 50u) << op.name;
            typed_mem_seam_fail_nth(nth);
            int r = op.run();
            // Disarmed before the checks, because snapshot allocates as well.
            typed_mem_seam_fail_nth(0);
            // Compared with -1 and not with nonzero, since set_binary returns a byte count on
            // success.
            if (r != -1)
                break; /* succeeded: nth is past its last heap call */
            EXPECT_EQ(errno, ENOMEM) << op.name << " heap call " << nth;
            EXPECT_EQ(snapshot(&top_type, &top), before) << op.name << " heap call " << nth;
        }
        // The successful attempt changed top. Rebuilding the exact state that before describes
        // lets the next operation be compared with the same snapshot.
        structs_free(&top_type, NULL, &top);
        ASSERT_EQ(structs_init(&top_type, NULL, &top), 0);
        ASSERT_EQ(structs_array_set_length(&top_type, "items", 2, &top, 1), 0);
        ASSERT_EQ(set("items.1.s", "keep"), 0);
        ASSERT_EQ(set("Gain", "3"), 0);
    }
    typed_mem_free("test_code", code.data);
}

// One scalar, one fixed array and one variable array: enough to show each form of leaf name in a
// short list.
struct Plain {
    int32_t a;
    int32_t b[2];
    struct structs_array c;
};
const struct structs_type b_type = STRUCTS_FIXEDARRAY_TYPE(&structs_type_int32, sizeof(int32_t), 2);
// Lists only x of Inner. Operations through x_type therefore never touch s, and each element of c
// contributes a single leaf.
const struct structs_field x_fields[] = {STRUCTS_FIELD(Inner, x, &structs_type_int32), STRUCTS_FIELD_END};
const struct structs_type x_type = STRUCTS_STRUCT_TYPE(Inner, x_fields);
const struct structs_type c_type = STRUCTS_ARRAY_TYPE(&x_type, "test_c", "x");
const struct structs_field plain_fields[] = {
    STRUCTS_FIELD(Plain, a, &structs_type_int32),
    STRUCTS_FIELD(Plain, b, &b_type),
    STRUCTS_FIELD(Plain, c, &c_type),
    STRUCTS_FIELD_END,
};
const struct structs_type plain_type = STRUCTS_STRUCT_TYPE(Plain, plain_fields);

TEST_F(StructsTest, TraverseListsThePrimitiveLeavesInOrder)
{
    Plain plain;
    ASSERT_EQ(structs_init(&plain_type, NULL, &plain), 0);
    ASSERT_EQ(structs_array_insert(&plain_type, "c", 0, &plain), 0);
    char **names;
    // One leaf from a, two from b and one from the inserted element of c make 4; the length pseudo
    // leaves are not listed.
    ASSERT_EQ(structs_traverse(&plain_type, &plain, &names, "test_names"), 4);
    std::vector<std::string> got;
    for (int i = 0; i < 4; i++) {
        got.push_back(names[i]);
        // Each name is a block of its own under the caller's label, and so is the array, which
        // must outlive the loop that reads it.
        typed_mem_free("test_names", names[i]);
    }
    typed_mem_free("test_names", names);
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b.0", "b.1", "c.0.x"}));
    structs_free(&plain_type, NULL, &plain);

    struct structs_array empty = {0, NULL};
    // Without leaves the result is 0 and names becomes null, so there is nothing to free.
    EXPECT_EQ(structs_traverse(&c_type, &empty, &names, "test_names"), 0);
    EXPECT_EQ(names, nullptr);

    // Pointers are followed and only the union's active member appears, here a, the one active
    // after initialisation.
    EXPECT_EQ(snapshot(&top_type, &top),
              "Gain=0\nName=\nfixed.0=0\nfixed.1=0\nfixed.2=0\nfixed.3=0\nfixed.4=0\nfixed.5=0\nfixed.6=0\n"
              "fixed.7=0\nitems.0.x=0\nitems.0.s=\nitems.1.x=0\nitems.1.s=\nu.a.v=0\nptr.x=0\nptr.s=\n"
              "flag=False\nKey=0000\n");
    // top has 19 leaves with a block for each name, so all seven failure points fall inside the
    // traversal. The leak check in TearDown shows whether the names collected before the failure
    // were released.
    for (unsigned nth = 1; nth < 8; nth++) {
        typed_mem_seam_fail_nth(nth);
        EXPECT_EQ(structs_traverse(&top_type, &top, &names, "test_names"), -1) << "everything collected is freed";
    }
}

} // namespace
