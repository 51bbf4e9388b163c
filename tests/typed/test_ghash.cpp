/* The hash set: contents against std::unordered_set over a long seeded sequence, the
 * growth and shrink rules, iterators across both, walks, callbacks and failures. */
#include "typed_test.h"

#include <errno.h>
#include <stdint.h>

#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "ghash.h"

namespace {

// The integer becomes the pointer itself and is not dereferenced in these tests. Zero would become
// a null item, which ghash_put refuses with EINVAL, so the stored values start above zero.
void *item(uintptr_t v) { return (void *)v; }
uintptr_t value(const void *p) { return (uintptr_t)p; }

/* Items are integers in the pointer; hash spreads them, equality is by value / 10 so
 * that two distinct items can be equal. */
uint32_t int_hash(struct ghash *, const void *p) { return (uint32_t)(value(p) / 10) * 2654435761u; }
// Must divide just as int_hash does: 10, 11 and 15 all give 1 and so share one hash. If the two
// functions differed, equal items could land in different buckets and a lookup would miss them.
int tens_equal(struct ghash *, const void *a, const void *b) { return value(a) / 10 == value(b) / 10; }

// Collects into a multiset, so an item returned twice shows up as a difference when the result is
// compared. The iterator has to be destroyed here, since a table may not be destroyed while one is
// alive.
std::multiset<uintptr_t> by_iterator(struct ghash *g)
{
    std::multiset<uintptr_t> seen;
    struct ghash_iter *it = ghash_iter_create(g);
    while (ghash_iter_has_next(it))
        seen.insert(value(ghash_iter_next(it)));
    ghash_iter_destroy(&it);
    return seen;
}

// The walk keeps its state in a struct on the caller's stack and needs no destroy call. A null
// item ends the loop both at the end and after a change to the table, so errno has to tell which
// it was.
std::multiset<uintptr_t> by_walk(struct ghash *g)
{
    std::multiset<uintptr_t> seen;
    struct ghash_walk walk;
    ghash_walk_init(g, &walk);
    void *p;
    while ((p = ghash_walk_next(g, &walk)) != NULL)
        seen.insert(value(p));
    EXPECT_EQ(errno, ENOENT);
    return seen;
}

using GhashTest = TypedTest;

// Six phases of 5000 steps alternate between filling and emptying. The model holds keys, not
// items, because the table treats the ten items that share a key as equal.
TEST_F(GhashTest, RandomPutsAndRemovalsAgreeWithAPlainSet)
{
    struct ghash *g = ghash_create(NULL, 0, 0, "test_hash", int_hash, tens_equal, NULL, NULL);
    ASSERT_NE(g, nullptr);
    std::unordered_set<uintptr_t> model; /* keys (value / 10) */
    std::mt19937 rng(4242);
    uint32_t most_buckets = 0;
    bool shrank = false;
    for (int step = 0; step < 30000; step++) {
        /* phases of growth and of emptying out, so both rules run */
        bool filling = (step / 5000) % 2 == 0;
        // Keys run from 1 to 3000, so the smallest item is 10 and none is null.
        uintptr_t key = 1 + rng() % 3000;
        bool put = rng() % 4 != 0;
        // While emptying, about seven steps in eight remove a key known to be present. Random keys
        // alone would often miss, and puts would outnumber removals three to one, so the table
        // would hardly shrink.
        if (!filling && !model.empty() && rng() % 8 != 0) {
            key = *model.begin(); /* empty out for real: a removal that hits */
            put = false;
        }
        if (put) {
            // The last digit is random, so key 12 may be stored as any of 120 to 129, and a second
            // put replaces an equal but different item. The result is compared before the model
            // learns the key, as it tells whether an equal item was already there.
            ASSERT_EQ(ghash_put(g, item(key * 10 + rng() % 10)), model.count(key) ? 1 : 0) << step;
            model.insert(key);
        } else {
            // A shrink happens inside the removal, so the bucket count has to be taken before it.
            uint32_t before = ghash_nbuckets(g);
            ASSERT_EQ(ghash_remove(g, item(key * 10)), (int)model.erase(key)) << step;
            shrank |= ghash_nbuckets(g) < before;
        }
        ASSERT_EQ(ghash_size(g), model.size());
        // Holds here because allocations are not made to fail. When a growth finds no memory the
        // table may go over this limit, as FailedAllocationsLeaveTheItems shows.
        ASSERT_LE(ghash_size(g), ghash_maxsize(g));
        most_buckets = std::max(most_buckets, ghash_nbuckets(g));
    }
    // These two checks guard the test itself: without them it could pass with the growth and
    // shrink rules hardly used.
    EXPECT_GT(most_buckets, 1000u);
    EXPECT_TRUE(shrank);
    // Items are cut back to keys for the comparison. As a multiset it would also reveal two equal
    // items stored side by side, such as 120 and 125.
    std::multiset<uintptr_t> keys;
    for (uintptr_t v : by_iterator(g))
        keys.insert(v / 10);
    EXPECT_EQ(keys, std::multiset<uintptr_t>(model.begin(), model.end()));
    EXPECT_EQ(by_walk(g), by_iterator(g));
    void **list;
    // The dump returns the number of items and hands over an array that the caller frees under the
    // same label it passed in.
    ASSERT_EQ(ghash_dump(g, &list, "test_list"), (int)model.size());
    std::multiset<uintptr_t> dumped;
    for (size_t i = 0; i < model.size(); i++)
        dumped.insert(value(list[i]));
    typed_mem_free("test_list", list);
    EXPECT_EQ(dumped, by_iterator(g));
    // The lookup item ends in 5 whatever digit was stored, so a hit depends on int_hash and
    // tens_equal and not on the pointer's value.
    for (uintptr_t key = 1; key <= 3000; key++)
        EXPECT_EQ(ghash_get(g, item(key * 10 + 5)) != NULL, model.count(key) == 1) << key;
    ghash_destroy(&g);
    EXPECT_EQ(g, nullptr);
}

// Pins the exact sizes at which the table grows. The limits 23 and 45 are three quarters of 31 and
// 61, rounded down.
TEST_F(GhashTest, GrowthThresholds)
{
    struct ghash *g = ghash_create(NULL, 0, 0, "test_hash", NULL, NULL, NULL, NULL);
    EXPECT_EQ(ghash_nbuckets(g), 31u);
    EXPECT_EQ(ghash_maxsize(g), 23u);
    EXPECT_EQ(ghash_minsize(g), 1u);
    // Gives 24 distinct addresses, one more than the first limit of 23. The contents are not read.
    static char objects[24];
    for (int i = 0; i < 23; i++)
        ghash_put(g, &objects[i]);
    EXPECT_EQ(ghash_nbuckets(g), 31u);
    // The 24th item goes over the limit of 23, so the array grows to 61 buckets. The 23rd only
    // reached the limit and left 31.
    ghash_put(g, &objects[23]);
    EXPECT_EQ(ghash_nbuckets(g), 61u);
    EXPECT_EQ(ghash_maxsize(g), 45u);
    ghash_destroy(&g);
    // With 100 and 50 in place of the two zeros the limits become 50 and 5, and a null label is
    // accepted.
    g = ghash_create(NULL, 100, 50, NULL, NULL, NULL, NULL, NULL);
    EXPECT_EQ(ghash_maxsize(g), 50u);
    EXPECT_EQ(ghash_minsize(g), 5u);
    ghash_destroy(&g);
    ghash_destroy(&g); /* a null table does nothing */
}

TEST_F(GhashTest, LabelsAreFormedFromTheCreators)
{
    struct ghash *g = ghash_create(NULL, 0, 0, "streams", NULL, NULL, NULL, NULL);
    ghash_put(g, item(8));
    struct ghash_iter *it = ghash_iter_create(g);
    char label[TYPED_MEM_TYPELEN];
    EXPECT_STREQ(typed_mem_type(g, label), "streams");
    EXPECT_STREQ(typed_mem_type(it, label), "streams.iter");
    std::string live = typed_live_labels();
    // One stored item means one live entry and one bucket array, each under the table's label with
    // its own suffix.
    EXPECT_NE(live.find("streams.gent:1"), std::string::npos) << live;
    EXPECT_NE(live.find("streams.buckets:1"), std::string::npos) << live;
    // The iterator goes first because ghash_destroy stops the program while one is alive. Both
    // destroy calls take the pointer's address and set it to null.
    ghash_iter_destroy(&it);
    EXPECT_EQ(it, nullptr);
    ghash_destroy(&g);
}

// The callbacks receive just the table and the item, so what they record has to live outside the
// test. The log is cleared at the start of the test that reads it.
std::vector<std::string> events;
// While this names a table, log_del tries a put on that table from inside its own deletion. Null
// switches the attempt off.
struct ghash *busy_table;
int busy_put, busy_errno;

void log_add(struct ghash *, void *p) { events.push_back("add " + std::to_string(value(p))); }
// Runs while the table is busy with a deletion. The result and errno of the inner put are saved at
// once and checked after the outer call has returned.
void log_del(struct ghash *g, void *p)
{
    events.push_back("del " + std::to_string(value(p)));
    if (g == busy_table) {
        busy_put = ghash_put(g, item(990));
        busy_errno = errno;
    }
}

TEST_F(GhashTest, ReplaceAndCallbacks)
{
    events.clear();
    struct ghash *g = ghash_create(NULL, 0, 0, "test_hash", int_hash, tens_equal, log_add, log_del);
    EXPECT_EQ(ghash_put(g, item(10)), 0);
    // 11 equals 10 by tens, so the put returns 1 and swaps the item while the size stays 1. The
    // lookup with 15 then yields the stored 11, not the item asked with.
    EXPECT_EQ(ghash_put(g, item(11)), 1);
    EXPECT_EQ(ghash_size(g), 1u);
    EXPECT_EQ(value(ghash_get(g, item(15))), 11u);
    // A null item is an error for a put, but a removal or lookup of null just reports that nothing
    // was found.
    EXPECT_EQ(ghash_put(g, NULL), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ghash_remove(g, NULL), 0);
    EXPECT_EQ(ghash_get(g, NULL), nullptr);
    busy_table = g;
    // Removes the stored 11 by asking with the equal 10. The deletion runs log_del, whose put of
    // 990 must be refused with EBUSY.
    EXPECT_EQ(ghash_remove(g, item(10)), 1);
    EXPECT_EQ(busy_put, -1);
    EXPECT_EQ(busy_errno, EBUSY);
    // Has to be cleared before the table is destroyed, because destroying calls log_del for the
    // item 20 still inside and that would try a put again.
    busy_table = NULL;
    EXPECT_EQ(ghash_remove(g, item(10)), 0);
    ghash_put(g, item(20));
    ghash_destroy(&g);
    // A replacement reports the old item's deletion before the new item's addition, and the last
    // deletion comes from ghash_destroy. The refused puts of null and 990 leave no event.
    EXPECT_EQ(events, (std::vector<std::string>{"add 10", "del 10", "add 11", "del 11", "add 20", "del 20"}));
}

TEST_F(GhashTest, IteratorsSeeChangesFromOutside)
{
    struct ghash *g = ghash_create(NULL, 0, 0, "test_hash", NULL, NULL, NULL, NULL);
    for (uintptr_t v : {8, 16, 24})
        ghash_put(g, item(v));
    EXPECT_EQ(by_iterator(g), (std::multiset<uintptr_t>{8, 16, 24}));
    struct ghash_iter *it = ghash_iter_create(g);
    EXPECT_EQ(ghash_iter_remove(it), -1) << "nothing returned yet";
    EXPECT_EQ(errno, EINVAL);
    ASSERT_NE(ghash_iter_next(it), nullptr);
    // A put made outside the iterator ends its usefulness, even though items are left to visit.
    ghash_put(g, item(32));
    // The answer stays 1 after the change, so a loop goes on to ghash_iter_next and learns of the
    // error there. A loop that may meet outside changes must therefore test that call for null.
    EXPECT_EQ(ghash_iter_has_next(it), 1);
    EXPECT_EQ(ghash_iter_next(it), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ghash_iter_remove(it), -1);
    ghash_iter_destroy(&it);
    EXPECT_EQ(ghash_iter_create(NULL), nullptr);
    EXPECT_EQ(errno, EINVAL);

    struct ghash_walk walk;
    ghash_walk_init(g, &walk);
    ASSERT_NE(ghash_walk_next(g, &walk), nullptr);
    ghash_remove(g, item(32));
    // EINVAL marks a table changed during the walk, where a normal end gives ENOENT.
    EXPECT_EQ(ghash_walk_next(g, &walk), nullptr);
    EXPECT_EQ(errno, EINVAL);
    ghash_destroy(&g);

    g = ghash_create(NULL, 0, 0, "test_hash", NULL, NULL, NULL, NULL);
    EXPECT_TRUE(by_walk(g).empty()) << "an empty walk ends at once with ENOENT";
    ghash_destroy(&g);
}

/* Removals through an iterator empty the table out far below its shrink threshold, so
 * the table shrinks under the iterator: every item must still come exactly once, and
 * the table must shrink just as the same removals by ghash_remove shrink a twin. */
TEST_F(GhashTest, IteratorRemovalsAcrossTheShrinkVisitEveryItemOnce)
{
    // Zero removes every item, 2 keeps 1500 of the 3000 and 3 keeps 1000, so the shrinks meet
    // different mixtures of kept and removed items.
    for (int keep_every : {0, 2, 3}) {
        struct ghash *g = ghash_create(NULL, 0, 0, "test_hash", NULL, NULL, NULL, NULL);
        // Gets the same puts and later the same removals through ghash_remove, so its bucket count
        // is the expected one at each step.
        struct ghash *twin = ghash_create(NULL, 0, 0, "test_hash", NULL, NULL, NULL, NULL);
        std::multiset<uintptr_t> all, kept;
        for (uintptr_t v = 1; v <= 3000; v++) {
            ASSERT_EQ(ghash_put(g, item(v * 4)), 0);
            ASSERT_EQ(ghash_put(twin, item(v * 4)), 0);
            all.insert(v * 4);
        }
        const uint32_t start = ghash_nbuckets(g);
        ASSERT_GT(start, 3000u);
        std::multiset<uintptr_t> seen;
        struct ghash_iter *it = ghash_iter_create(g);
        int n = 0;
        // Removing through the iterator does not invalidate it, unlike a change from outside, so
        // the loop may go on after each removal.
        while (ghash_iter_has_next(it)) {
            void *p = ghash_iter_next(it);
            ASSERT_NE(p, nullptr) << "errno " << errno;
            seen.insert(value(p));
            // The count advances only when something is to be kept. With 3, the third, sixth and
            // ninth items stay and the others are removed.
            if (keep_every != 0 && ++n % keep_every == 0) {
                kept.insert(value(p));
                continue;
            }
            ASSERT_EQ(ghash_iter_remove(it), 0);
            // The first call used up the current item, so another needs a ghash_iter_next before
            // it.
            ASSERT_EQ(ghash_iter_remove(it), -1) << "only once per item";
            ASSERT_EQ(ghash_remove(twin, p), 1);
            ASSERT_EQ(ghash_nbuckets(g), ghash_nbuckets(twin)) << "the shrink rule as for any removal";
        }
        ghash_iter_destroy(&it);
        EXPECT_EQ(seen, all) << "keep every " << keep_every;
        EXPECT_EQ(by_iterator(g), kept);
        EXPECT_EQ(ghash_size(g), kept.size());
        // The bound is asked only when everything is removed; the other passes keep 1000 or 1500
        // items and need not shrink that far.
        if (keep_every == 0) {
            EXPECT_LT(ghash_nbuckets(g), start / 4) << "the table shrank under the iterator";
        }
        ghash_destroy(&g);
        ghash_destroy(&twin);
    }
}

/* A shrink under an iterator needs memory for the iterator's list of what is left;
 * without it the shrink is left out, as a rehash without memory would leave it. */
TEST_F(GhashTest, ShrinkUnderAnIteratorWithoutMemoryKeepsTheArray)
{
    struct ghash *g = ghash_create(NULL, 0, 0, "test_hash", NULL, NULL, NULL, NULL);
    for (uintptr_t v = 1; v <= 1000; v++)
        ghash_put(g, item(v * 4));
    std::multiset<uintptr_t> seen;
    struct ghash_iter *it = ghash_iter_create(g);
    bool refused = false;
    while (ghash_iter_has_next(it)) {
        seen.insert(value(ghash_iter_next(it)));
        uint32_t before = ghash_nbuckets(g);
        // The next allocation fails, which matters only if this removal wants to shrink. The
        // setting is cleared right after, since an unused one would strike some later allocation.
        typed_mem_seam_fail_nth(1);
        ASSERT_EQ(ghash_iter_remove(it), 0);
        typed_mem_seam_fail_nth(0);
        // Records a shrink that was due but left out: same array, fewer items than the minimum.
        // Asking for more than 31 items keeps out the nearly empty table. The removal itself must
        // succeed all the same.
        refused |= ghash_nbuckets(g) == before && ghash_size(g) < ghash_minsize(g) && ghash_size(g) > 31;
    }
    ghash_iter_destroy(&it);
    EXPECT_TRUE(refused);
    EXPECT_EQ(seen.size(), 1000u);
    EXPECT_EQ(ghash_size(g), 0u);
    ghash_destroy(&g);
}

TEST_F(GhashTest, FailedAllocationsLeaveTheItems)
{
    struct ghash *g = ghash_create(NULL, 0, 0, "test_hash", NULL, NULL, NULL, NULL);
    static char objects[30];
    // Fills the table exactly to its limit, so the next put is the first that wants to grow.
    for (int i = 0; i < 23; i++)
        ghash_put(g, &objects[i]);
    struct ghash_iter *it = ghash_iter_create(g);
    typed_mem_seam_fail_nth(1); /* the rehash's array: the put still succeeds */
    EXPECT_EQ(ghash_put(g, &objects[23]), 0);
    EXPECT_EQ(ghash_nbuckets(g), 31u);
    typed_mem_seam_fail_nth(2); /* the rehash's array succeeds, the entry itself fails */
    // With 24 items the table is already over its limit of 23, so this put tries to grow again
    // before it makes its entry. That is why the entry is the second allocation.
    EXPECT_EQ(ghash_put(g, &objects[24]), -1);
    EXPECT_EQ(errno, ENOMEM);
    // The 23 first items plus the one whose growth failed; the refused item is not counted.
    EXPECT_EQ(ghash_size(g), 24u);
    EXPECT_EQ(ghash_get(g, &objects[24]), nullptr);
    EXPECT_EQ(ghash_iter_next(it), nullptr) << "the change count advanced all the same";
    ghash_iter_destroy(&it);
    typed_mem_seam_fail_nth(1);
    EXPECT_EQ(ghash_iter_create(g), nullptr);
    void **list;
    typed_mem_seam_fail_nth(1);
    EXPECT_EQ(ghash_dump(g, &list, "test_list"), -1);
    typed_mem_seam_fail_nth(2); /* the bucket array */
    EXPECT_EQ(ghash_create(NULL, 0, 0, "test_hash", NULL, NULL, NULL, NULL), nullptr);
    ghash_destroy(&g);
}

using GhashDeathTest = TypedTest;

// EXPECT_DEATH runs the statement in a child process, so the table and its iterator are still
// alive here afterwards and have to be destroyed in the right order.
TEST_F(GhashDeathTest, DestroyingWithALiveIteratorStops)
{
    struct ghash *g = ghash_create(NULL, 0, 0, "test_hash", NULL, NULL, NULL, NULL);
    struct ghash_iter *it = ghash_iter_create(g);
    EXPECT_DEATH(ghash_destroy(&g), "g->iter_count == 0");
    ghash_iter_destroy(&it);
    ghash_destroy(&g);
}

} // namespace
