/* The labelled allocator: accounting, the usage report and table, misuse reports,
 * and that a failure leaves every counter as it was. */
#include "typed_test.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <map>

#include "typed_mem.h"

namespace {

/* label -> {count, bytes} from the usage report, the report's own row included. */
std::map<std::string, std::pair<uint32_t, uint32_t>> usage()
{
    struct typed_mem_stats stats;
    EXPECT_EQ(typed_mem_usage(&stats), 0);
    std::map<std::string, std::pair<uint32_t, uint32_t>> rows;
    for (uint32_t i = 0; i < stats.length; i++)
        rows[stats.elems[i].type] = {stats.elems[i].allocs, stats.elems[i].bytes};
    // Released under the label the report was allocated with; otherwise the next usage() would
    // count this block too.
    typed_mem_free("typed_mem_stats", stats.elems);
    return rows;
}

using Row = std::pair<uint32_t, uint32_t>;

// A plain TEST, because the TypedTest fixture would switch accounting on in SetUp. It also needs a
// process in which accounting is still off.
TEST(TypedMemOff, WithoutAccountingLabelsAreIgnored)
{
    EXPECT_EQ(capture_stream(typed_mem_dump), "Typed memory is not enabled.\n");
    struct typed_mem_stats stats;
    EXPECT_EQ(typed_mem_usage(&stats), -1);
    EXPECT_EQ(errno, ENXIO);
    char buf[TYPED_MEM_TYPELEN];
    // Any address would do here: with accounting off the query fails before the pointer matters.
    EXPECT_EQ(typed_mem_type(&stats, buf), nullptr);
    EXPECT_EQ(errno, ENXIO);
    char *p = (char *)typed_mem_realloc("one", NULL, 10);
    ASSERT_NE(p, nullptr);
    typed_mem_free("another", p); /* not checked while accounting is off */
    EXPECT_EQ(typed_mem_enable(), -1) << "too late after a labelled call";
    EXPECT_EQ(errno, EBUSY);
}

using TypedMemTest = TypedTest;

TEST_F(TypedMemTest, CountsBlocksAndBytesPerLabel)
{
    EXPECT_EQ(typed_mem_enable(), 0) << "enabling twice is fine";
    void *a = typed_mem_realloc("alpha", NULL, 10);
    void *b = typed_mem_calloc("alpha", 3, 5);
    void *c = typed_mem_strdup("beta", "hello");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(memcmp(b, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 15), 0);
    EXPECT_STREQ((char *)c, "hello");
    auto rows = usage();
    // Blocks of one label are summed: 10 bytes plus 3 x 5 make 25. The string under beta counts
    // its terminator, so "hello" takes 6.
    EXPECT_EQ(rows["alpha"], Row(2, 25));
    EXPECT_EQ(rows["beta"], Row(1, 6));
    /* The report's own storage: one row more than the labels there were before it. */
    EXPECT_EQ(rows["typed_mem_stats"], Row(1, 32 * 3));
    EXPECT_EQ(rows.size(), 3u);
    char buf[TYPED_MEM_TYPELEN];
    EXPECT_STREQ(typed_mem_type(c, buf), "beta");
    // buf lies on the stack and was never handed out by the allocator, so the lookup finds no
    // block.
    EXPECT_EQ(typed_mem_type(buf, buf), nullptr);
    EXPECT_EQ(errno, ENOENT);

    // Unlike the usage report, the table has no row for itself: 2 + 1 blocks and 25 + 6 bytes give
    // the totals.
    EXPECT_EQ(capture_stream(typed_mem_dump),
              "   Type                              Count      Total\n"
              "   ----                              -----      -----\n"
              "   alpha                                 2         25\n"
              "   beta                                  1          6\n"
              "                                     -----      -----\n"
              "   Totals                                3         31\n");
    typed_mem_free("alpha", a);
    typed_mem_free("alpha", b);
    typed_mem_free("beta", c);
    EXPECT_EQ(usage().count("alpha"), 0u) << "the last block's release removes its label";
}

TEST_F(TypedMemTest, OnlyTheFirst23CharactersOfALabelCount)
{
    // Both labels share their first 23 characters and differ only after them, so the two blocks
    // fall into one row of 4 + 4 bytes.
    void *p = typed_mem_realloc("abcdefghijklmnopqrstuvw_one", NULL, 4);
    void *q = typed_mem_realloc("abcdefghijklmnopqrstuvw_two", NULL, 4);
    EXPECT_EQ(usage()["abcdefghijklmnopqrstuvw"], Row(2, 8));
    // Frees p under the other block's label and q under the bare prefix. Both match after
    // truncation; a real mismatch would stop the process.
    typed_mem_free("abcdefghijklmnopqrstuvw_two", p);
    typed_mem_free("abcdefghijklmnopqrstuvw", q);
}

TEST_F(TypedMemTest, ResizeKeepsTheCountAndMovesTheTotal)
{
    char *p = (char *)typed_mem_realloc("grow", NULL, 8);
    memcpy(p, "12345678", 8);
    void *blocker = typed_mem_realloc("other", NULL, 8); /* makes the growth move p */
    p = (char *)typed_mem_realloc("grow", p, 100000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(memcmp(p, "12345678", 8), 0);
    // A resize replaces the block's share of the total instead of adding to it: 8 becomes 100000
    // and later 20, always as one block.
    EXPECT_EQ(usage()["grow"], Row(1, 100000));
    p[99999] = 'x'; /* the whole new size is usable: its guards moved along */
    p = (char *)typed_mem_realloc("grow", p, 20);
    EXPECT_EQ(usage()["grow"], Row(1, 20));
    typed_mem_free("grow", p);
    typed_mem_free("other", blocker);
}

TEST_F(TypedMemTest, FailuresChangeNoCounter)
{
    char *p = (char *)typed_mem_strdup("keep", "kept");
    auto before = usage();
    /* Every heap call of an allocation, a resize and a first-label allocation. */
    for (unsigned nth = 1; nth <= 3; nth++) {
        // One labelled allocation may take several heap calls, so each is made to fail in turn. An
        // attempt that needs fewer than nth calls succeeds, and its block is released at once.
        typed_mem_seam_fail_heap_nth(nth);
        void *q = typed_mem_realloc("fresh", NULL, 10);
        if (q != NULL) {
            typed_mem_free("fresh", q);
            continue;
        }
        EXPECT_EQ(errno, ENOMEM);
        EXPECT_EQ(usage(), before) << "allocation, heap call " << nth;
    }
    for (unsigned nth = 1; nth <= 2; nth++) {
        typed_mem_seam_fail_heap_nth(nth);
        // The result is not assigned to p: on failure the old block still belongs to the caller,
        // and the next round resizes it again.
        EXPECT_EQ(typed_mem_realloc("keep", p, 5000), nullptr);
        EXPECT_EQ(errno, ENOMEM);
        EXPECT_EQ(usage(), before) << "resize, heap call " << nth;
        EXPECT_STREQ(p, "kept") << "the old block stays valid";
    }
    typed_mem_seam_fail_nth(1);
    // Starts non-null so that the check below proves a failed asprintf clears the pointer.
    char *out = (char *)"untouched";
    EXPECT_EQ(typed_mem_asprintf("fmt", &out, "%d", 5), -1);
    EXPECT_EQ(out, nullptr);
    typed_mem_seam_fail_nth(1);
    // p is invalid from here on, so the case ends without freeing it, and the label disappears
    // with its last block.
    EXPECT_EQ(typed_mem_reallocf("keep", p, 5000), nullptr) << "reallocf frees the block on failure";
    EXPECT_EQ(usage().count("keep"), 0u);
}

TEST_F(TypedMemTest, FormattingAndHugeRequests)
{
    char *text;
    // Returns the text length without the terminator, 5 for "a-007", while the accounting below
    // shows the full 6 bytes.
    EXPECT_EQ(typed_mem_asprintf("fmt", &text, "%s-%03d", "a", 7), 5);
    EXPECT_STREQ(text, "a-007");
    EXPECT_EQ(usage()["fmt"], Row(1, 6));
    typed_mem_free("fmt", text);
    // The product is 0x100010000. Cut to 32 bits it would be 0x10000, and the caller would get a
    // block far smaller than requested.
    EXPECT_EQ(typed_mem_calloc("big", 0x10000, 0x10001), nullptr) << "count x size beyond 32 bits";
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(usage().count("big"), 0u);
}

/* A size within 16 of the largest would wrap when the guards are added. */
TEST_F(TypedMemTest, SizesNearTheTopFailInsteadOfWrapping)
{
    // SIZE_MAX - 15 is the edge: adding 16 gives exactly 0 after wrapping. The other two wrap to
    // small sizes.
    for (size_t size : {SIZE_MAX, SIZE_MAX - 15, SIZE_MAX - 8}) {
        errno = 0;
        EXPECT_EQ(typed_mem_realloc("big", NULL, size), nullptr);
        EXPECT_EQ(errno, ENOMEM);
        void *p = typed_mem_realloc("big", NULL, 4);
        // A refused resize must leave p untouched, since p is freed right after it.
        EXPECT_EQ(typed_mem_realloc("big", p, size), nullptr);
        typed_mem_free("big", p);
    }
    EXPECT_EQ(usage().count("big"), 0u);
}

/* A resize to 0 keeps a block (size 1), so a caller's later free is no double free. */
TEST_F(TypedMemTest, ResizeToZeroKeepsABlock)
{
    void *p = typed_mem_realloc("zero", NULL, 8);
    p = typed_mem_realloc("zero", p, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(usage()["zero"], Row(1, 1));
    typed_mem_free("zero", p);
    // Unlabelled blocks follow the same rule, both for a new request of size 0 and for a resize to
    // 0.
    void *q = typed_mem_realloc(NULL, NULL, 0);
    ASSERT_NE(q, nullptr);
    q = typed_mem_realloc(NULL, q, 0);
    ASSERT_NE(q, nullptr);
    typed_mem_free(NULL, q);
}

TEST_F(TypedMemTest, FreeOfNullKeepsErrno)
{
    // An arbitrary value that shows any write to errno. Cleanup code can then free blocks, null or
    // not, between a failure and the report of its code.
    errno = 1234;
    typed_mem_free("x", NULL);
    EXPECT_EQ(errno, 1234);
    void *p = typed_mem_realloc("x", NULL, 3);
    errno = 4321;
    typed_mem_free("x", p);
    EXPECT_EQ(errno, 4321);
}

TEST_F(TypedMemTest, UnlabelledBlocksStayOutsideTheAccounting)
{
    void *p = typed_mem_realloc(NULL, NULL, 10);
    // The null label is used for every call on p; resizing must not bring the block into the
    // accounting either.
    p = typed_mem_realloc(NULL, p, 20);
    EXPECT_EQ(usage().size(), 1u) << "only the report's own label";
    typed_mem_free(NULL, p);
}

using TypedMemDeathTest = TypedTest;

TEST_F(TypedMemDeathTest, MisuseIsReportedAndStopsTheProcess)
{
    char *p = (char *)typed_mem_realloc("right", NULL, 4);
    // EXPECT_DEATH runs its statement in a child process. The parent's p therefore stays allocated
    // and unchanged through all the misuse below, including the overwritten guard bytes, and can
    // be freed normally near the end.
    EXPECT_DEATH(typed_mem_free("wrong", p), "FREE\\(\\) with wrong type: ptr=.* \"wrong\" != \"right\"");
    EXPECT_DEATH(typed_mem_realloc("wrong", p, 8), "REALLOC\\(\\) with wrong type");
    /* A labelled block released without its label must not reach the heap at the
     * caller's address (the real block starts 8 bytes earlier). */
    EXPECT_DEATH(typed_mem_free(NULL, p), "FREE\\(\\) with wrong type: ptr=.* \"\\(null\\)\" != \"right\"");
    EXPECT_DEATH(typed_mem_realloc(NULL, p, 8), "REALLOC\\(\\) with wrong type");
    char local[16];
    // The offset of 8 keeps the bytes just before the pointer inside local, where a block's head
    // guard would be.
    EXPECT_DEATH(typed_mem_free("right", local + 8), "FREE\\(\\) of unallocated block: ptr=.* type=\"right\"");
    EXPECT_DEATH(
        {
            p[4] = 'x';
            typed_mem_free("right", p);
        },
        "FREE\\(\\): tail guard violated ptr=.* type=\"right\"");
    EXPECT_DEATH(
        {
            p[-1] = 'x';
            typed_mem_realloc("right", p, 10);
        },
        "REALLOC\\(\\): head guard violated");
    typed_mem_free("right", p);
    // The first free removes the block from the accounting, so the second is reported as
    // unallocated and not as a wrong type.
    EXPECT_DEATH(
        {
            void *q = typed_mem_realloc("gone", NULL, 4);
            typed_mem_free("gone", q);
            typed_mem_free("gone", q);
        },
        "FREE\\(\\) of unallocated block");
}

} // namespace
