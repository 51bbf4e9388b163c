/* The ordered container: order, balance and callbacks against a plain std::set. */
#include "typed_test.h"

#include <errno.h>
#include <stdint.h>

#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "gtree.h"

namespace {

/* Items are small integers carried in the pointer; 0 is never used (null item). */
void *item(uintptr_t v) { return (void *)v; }
// A null pointer gives 0, which lets a failed lookup be compared as a number.
uintptr_t value(const void *p) { return (uintptr_t)p; }

// Compares instead of subtracting, because a difference of two unsigned pointer-sized values would
// wrap or lose bits when turned into an int.
int int_cmp(struct gtree *, const void *a, const void *b)
{
    return value(a) < value(b) ? -1 : value(a) > value(b) ? 1 : 0;
}

// The text lies in one static buffer, so it holds until the next call and must be used before
// then.
const char *int_print(struct gtree *, const void *p)
{
    static char buf[32];
    snprintf(buf, sizeof(buf), "%u", (unsigned)value(p));
    return buf;
}

/* The tree as gtree_print shows it, rebuilt so that its shape can be checked. */
struct Shape {
    // Children are indexes into the node list, with -1 for none. Pointers would go stale when the
    // vector grows.
    struct Node {
        unsigned value;
        bool red;
        int left = -1, right = -1;
    };
    // Kept in printed order, a parent before its children, so the root is at index 0.
    std::vector<Node> nodes;
    std::string error;

    // Reads one node per line, with the depth given by the indentation. In "  LEFT: 1 RED" two
    // spaces mean depth 1, so the node hangs under the last one seen at depth 0.
    explicit Shape(const std::string &picture)
    {
        std::istringstream in(picture);
        std::string line;
        std::vector<int> stack; /* node index at each depth */
        while (std::getline(in, line)) {
            if (line == "ROOT: NIL")
                continue;
            size_t indent = line.find_first_not_of(' ');
            int depth = (int)indent / 2;
            std::istringstream words(line.substr(indent));
            std::string label, color;
            unsigned v;
            words >> label >> v >> color;
            Node node{v, color == "RED"};
            int index = (int)nodes.size();
            nodes.push_back(node);
            // Drops the nodes of a finished subtree so that the entry below is the parent. For 2
            // with children 1 and 3, the stack holds 2 and 1 when 3 arrives at depth 1, and
            // cutting it to one entry leaves 2.
            stack.resize(depth);
            if (depth > 0) {
                // The reference is taken after the push, which may move the nodes.
                Node &parent = nodes[stack[depth - 1]];
                (label == "LEFT:" ? parent.left : parent.right) = index;
            }
            stack.push_back(index);
        }
    }

    /* Black height of a subtree; sets error on a red-black violation. */
    int check(int n, unsigned *lo, unsigned *hi, int depth, int *minleaf, int *maxleaf)
    {
        // A missing child counts as a black leaf of height 1, and its depth goes into the shortest
        // and longest path found so far.
        if (n == -1) {
            *minleaf = std::min(*minleaf, depth);
            *maxleaf = std::max(*maxleaf, depth);
            return 1;
        }
        const Node &node = nodes[n];
        for (int child : {node.left, node.right})
            if (node.red && child != -1 && nodes[child].red)
                error = "red node with red child";
        // The bounds are the values of the nearest ancestors on either side, null where there is
        // none. They are exclusive, so a duplicate value counts as an error too.
        if ((lo != NULL && node.value <= *lo) || (hi != NULL && node.value >= *hi))
            error = "order violated";
        // This copy is the upper bound for the left subtree and the lower bound for the right one.
        unsigned v = node.value;
        int l = check(node.left, lo, &v, depth + 1, minleaf, maxleaf);
        int r = check(node.right, &v, hi, depth + 1, minleaf, maxleaf);
        if (l != r)
            error = "black heights differ";
        // Only a black node adds to the height. When the sides differ the left one is returned,
        // since the error is already recorded.
        return l + (node.red ? 0 : 1);
    }
};

// The printed text is how these tests see the nodes' positions and colours.
std::string picture(struct gtree *g)
{
    return capture_stream([&](FILE *fp) { gtree_print(g, fp); });
}

// Needs a tree created with int_print, because Shape reads each node's number from the picture.
void expect_balanced(struct gtree *g)
{
    Shape shape(picture(g));
    // A node lost or printed twice shows here, before the shape is examined.
    ASSERT_EQ(shape.nodes.size(), gtree_size(g));
    if (shape.nodes.empty())
        return;
    EXPECT_FALSE(shape.nodes[0].red) << "red root";
    // Starts above any real depth, so the first leaf reached replaces it.
    int minleaf = 1 << 30, maxleaf = 0;
    shape.check(0, NULL, NULL, 0, &minleaf, &maxleaf);
    EXPECT_EQ(shape.error, "");
    // Follows from equal black heights with no red node under a red one: the shortest path may be
    // all black, and the longest can at most put one red node after each black one.
    EXPECT_LE(maxleaf, 2 * minleaf);
}

using GtreeTest = TypedTest;

// The return values are compared at each step, while order and lookups are compared in full at the
// end.
TEST_F(GtreeTest, RandomInsertsAndRemovalsAgreeWithAPlainSet)
{
    struct gtree *g = gtree_create(NULL, "test_tree", int_cmp, NULL, NULL, int_print);
    ASSERT_NE(g, nullptr);
    std::set<uintptr_t> model;
    std::mt19937 rng(12345);
    for (int step = 0; step < 20000; step++) {
        uintptr_t v = 1 + rng() % 2000;
        // Two steps in three insert, so the tree stays well filled while removals keep forcing it
        // to rebalance.
        if (rng() % 3 != 0) {
            int r = gtree_put(g, item(v));
            ASSERT_EQ(r, model.count(v) ? 1 : 0) << "step " << step;
            model.insert(v);
        } else {
            ASSERT_EQ(gtree_remove(g, item(v)), (int)model.erase(v)) << "step " << step;
        }
        ASSERT_EQ(gtree_size(g), model.size());
        // Checking the shape prints and parses the whole tree, so it is done at every 2000th step
        // and once more after the loop.
        if (step % 2000 == 0)
            expect_balanced(g);
    }
    expect_balanced(g);
    void **list;
    ASSERT_EQ(gtree_dump(g, &list, "test_list"), (int)model.size());
    // Vectors, not sets, so that the order of the dump and of the walk is compared as well as the
    // contents.
    std::vector<uintptr_t> dumped, walked;
    for (size_t i = 0; i < model.size(); i++)
        dumped.push_back(value(list[i]));
    typed_mem_free("test_list", list);
    for (void *p = gtree_first(g); p != NULL; p = gtree_next(g, p))
        walked.push_back(value(p));
    std::vector<uintptr_t> expected(model.begin(), model.end());
    EXPECT_EQ(dumped, expected);
    EXPECT_EQ(walked, expected);
    // Each item is put in front, which turns the descending walk into ascending order for the same
    // comparison.
    std::vector<uintptr_t> backwards;
    for (void *p = gtree_last(g); p != NULL; p = gtree_prev(g, p))
        backwards.insert(backwards.begin(), value(p));
    EXPECT_EQ(backwards, expected);
    // A missing item comes back as null and so as 0, which is no valid item here.
    for (uintptr_t v = 1; v <= 2000; v++)
        EXPECT_EQ(value(gtree_get(g, item(v))), model.count(v) ? v : 0);
    gtree_destroy(&g);
    EXPECT_EQ(g, nullptr);
}

// Ascending order is the worst input for a tree that does not rebalance: it would become a chain
// 1000 nodes deep.
TEST_F(GtreeTest, AscendingInsertsStayBalanced)
{
    struct gtree *g = gtree_create(NULL, "test_tree", int_cmp, NULL, NULL, int_print);
    for (uintptr_t v = 1; v <= 1000; v++)
        ASSERT_EQ(gtree_put(g, item(v)), 0);
    expect_balanced(g);
    gtree_destroy(&g);
}

TEST_F(GtreeTest, EmptyTree)
{
    // The label and the four functions may all be null; the tree still works and prints.
    struct gtree *g = gtree_create(NULL, NULL, NULL, NULL, NULL, NULL);
    EXPECT_EQ(picture(g), "ROOT: NIL\n");
    EXPECT_EQ(gtree_first(g), nullptr);
    EXPECT_EQ(gtree_last(g), nullptr);
    // Removing from an empty tree reports 0, nothing found, while putting a null item is an error.
    EXPECT_EQ(gtree_remove(g, item(1)), 0);
    EXPECT_EQ(gtree_put(g, NULL), -1);
    EXPECT_EQ(errno, EINVAL);
    gtree_destroy(&g);
    gtree_destroy(&g); /* a null tree does nothing */
}

TEST_F(GtreeTest, PrintShowsLabelsDepthAndColours)
{
    struct gtree *g = gtree_create(NULL, NULL, int_cmp, NULL, NULL, int_print);
    // Inserting 2 first makes it the root, and 1 and 3 become its red children without any
    // rotation, so the expected picture is simple.
    for (uintptr_t v : {2, 1, 3})
        gtree_put(g, item(v));
    EXPECT_EQ(picture(g), "ROOT: 2 BLACK\n  LEFT: 1 RED\n  RIGHT: 3 RED\n");
    gtree_destroy(&g);
}

TEST_F(GtreeTest, DefaultComparatorOrdersByAddress)
{
    // Addresses within one array rise with the index, so the expected order is known.
    static char objects[5];
    struct gtree *g = gtree_create(NULL, "test_tree", NULL, NULL, NULL, NULL);
    // Inserted out of order, so the sorted walk must come from the comparison.
    for (int i : {3, 0, 4, 1, 2})
        ASSERT_EQ(gtree_put(g, &objects[i]), 0);
    int i = 0;
    for (void *p = gtree_first(g); p != NULL; p = gtree_next(g, p))
        EXPECT_EQ(p, &objects[i++]);
    EXPECT_EQ(i, 5);
    EXPECT_EQ(gtree_get(g, &objects[2]), &objects[2]);
    EXPECT_EQ(gtree_remove(g, &objects[2]), 1);
    EXPECT_EQ(gtree_get(g, &objects[2]), nullptr);
    EXPECT_EQ(gtree_next(g, &objects[4]), nullptr) << "largest";
    // An item that is not stored has no successor, even though a larger one remains. A loop that
    // removes its current item must therefore fetch the next one first.
    EXPECT_EQ(gtree_next(g, &objects[2]), nullptr) << "not stored";
    EXPECT_EQ(gtree_prev(g, &objects[0]), nullptr);
    gtree_destroy(&g);
}

/* Items compare by value / 10, so two distinct items can be "equal". */
std::vector<std::string> events;
// While this names a tree, log_del calls back into that tree during a deletion; null switches it
// off.
struct gtree *reentry_tree;
int reentry_put, reentry_remove, reentry_errno;
void *reentry_got;

// Plain subtraction is enough for the small values used here. The casts come before it so that a
// smaller first item gives a negative result.
int tens_cmp(struct gtree *, const void *a, const void *b) { return (int)(value(a) / 10) - (int)(value(b) / 10); }
void log_add(struct gtree *, void *p) { events.push_back("add " + std::to_string(value(p))); }
// Tries a put, a removal and a lookup from inside the deletion. The results are stored for the
// test to check, with errno taken before the next call could change it.
void log_del(struct gtree *g, void *p)
{
    events.push_back("del " + std::to_string(value(p)));
    if (g == reentry_tree) {
        reentry_put = gtree_put(g, item(99));
        reentry_errno = errno;
        reentry_remove = gtree_remove(g, item(10));
        reentry_got = gtree_get(g, item(10));
    }
}

TEST_F(GtreeTest, ReplacingAnEqualItemCallsDelThenAdd)
{
    events.clear();
    struct gtree *g = gtree_create(NULL, "test_tree", tens_cmp, log_add, log_del, NULL);
    EXPECT_EQ(gtree_put(g, item(10)), 0);
    // 11 replaces the equal 10, so the size stays 1 and a lookup with 15 returns the stored 11.
    EXPECT_EQ(gtree_put(g, item(11)), 1);
    EXPECT_EQ(gtree_size(g), 1u);
    EXPECT_EQ(value(gtree_get(g, item(15))), 11u);
    gtree_destroy(&g);
    // The final deletion comes from gtree_destroy, which also calls the callback for what is still
    // stored.
    EXPECT_EQ(events, (std::vector<std::string>{"add 10", "del 10", "add 11", "del 11"}));
}

TEST_F(GtreeTest, CallbacksCannotChangeTheirTree)
{
    struct gtree *g = gtree_create(NULL, "test_tree", tens_cmp, NULL, log_del, NULL);
    gtree_put(g, item(10));
    gtree_put(g, item(20));
    reentry_tree = g;
    // Removing 20 leaves 10 stored while log_del runs, so the inner removal of 10 fails because
    // the tree is locked and not because the item is missing. The result -1 says so, where not
    // found would be 0.
    EXPECT_EQ(gtree_remove(g, item(20)), 1);
    EXPECT_EQ(reentry_put, -1);
    EXPECT_EQ(reentry_errno, EBUSY);
    EXPECT_EQ(reentry_remove, -1);
    EXPECT_EQ(value(reentry_got), 10u) << "lookups work inside callbacks";
    EXPECT_EQ(gtree_size(g), 1u);
    // Must be cleared before the destroy, which calls log_del again for the remaining 10.
    reentry_tree = NULL;
    gtree_destroy(&g);
}

int visits;
int stop_at_third(struct gtree *, void *) { return ++visits == 3 ? -1 : 0; }
// Starts a second traverse and returns 0 if it is refused with EBUSY. The counter already stands
// at 3 by then, so stop_at_third would not return -1 in a walk that really ran, and the -1 can
// only be the refusal.
int put_inside(struct gtree *g, void *) { return gtree_traverse(g, stop_at_third) == -1 && errno == EBUSY ? 0 : -1; }

TEST_F(GtreeTest, TraverseStopsWhenTheFunctionSaysSoAndUnlocks)
{
    struct gtree *g = gtree_create(NULL, "test_tree", int_cmp, NULL, NULL, NULL);
    for (uintptr_t v = 1; v <= 6; v++)
        gtree_put(g, item(v));
    visits = 0;
    // Of the six items three are visited, and the function's -1 becomes the result of the
    // traverse.
    EXPECT_EQ(gtree_traverse(g, stop_at_third), -1);
    EXPECT_EQ(visits, 3);
    EXPECT_EQ(gtree_put(g, item(7)), 0) << "unlocked after the walk";
    EXPECT_EQ(gtree_traverse(g, put_inside), 0) << "a traverse inside a traverse is refused";
    gtree_destroy(&g);
}

TEST_F(GtreeTest, FailedAllocationLeavesTheTreeUnchanged)
{
    struct gtree *g = gtree_create(NULL, "test_tree", int_cmp, NULL, NULL, int_print);
    for (uintptr_t v = 1; v <= 10; v++)
        gtree_put(g, item(v));
    // The picture holds values, positions and colours, so comparing it shows that no rebalancing
    // was begun either.
    std::string before = picture(g);
    typed_mem_seam_fail_nth(1);
    EXPECT_EQ(gtree_put(g, item(11)), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(picture(g), before);
    // The failure setting was used up by the put before, so the same item now goes in without a
    // reset.
    EXPECT_EQ(gtree_put(g, item(11)), 0) << "unlocked after the failure";
    void **list;
    typed_mem_seam_fail_nth(1);
    EXPECT_EQ(gtree_dump(g, &list, "test_list"), -1);
    typed_mem_seam_fail_nth(1);
    EXPECT_EQ(gtree_create(NULL, "test_tree", NULL, NULL, NULL, NULL), nullptr);
    gtree_destroy(&g);
}

TEST(GtreeLayout, NodeSize)
{
    // Either size equals five pointers: 5 times 4 is 20 and 5 times 8 is 40. A change to the
    // node's fields that alters its size fails here.
    EXPECT_EQ(gtree_node_size(), sizeof(void *) == 4 ? 20u : 40u);
}

} // namespace
