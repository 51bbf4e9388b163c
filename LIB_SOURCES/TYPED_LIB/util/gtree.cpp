/* gtree: red-black tree of opaque item pointers; see gtree.h. */
#include "gtree.h"

#include <errno.h>
#include <string.h>

#include "lib_assert.h"
#include "stdio_map.h"
#include "typed_mem.h"

#ifndef _WIN64
static_assert(sizeof(struct gtree_node) == 20, "tree node layout");
#endif

enum { BLACK = 0, RED = 1 };

// The structure holds the tree's leaf inside itself, and real nodes point back at that leaf, so a
// tree must stay at the address where it was created and can't be copied by assignment.
struct gtree {
    void *arg;
    gtree_cmp_t *cmp;
    gtree_add_t *add;
    gtree_del_t *del;
    gtree_print_t *print;
    uint32_t size;
    struct gtree_node *root;
    const char *mtype; /* null, or mtype_buf */
    // Room for 23 characters and the terminator; a longer label is cut. The copy lets the
    // creator's string go away after creation.
    char mtype_buf[24];
    // Set while a put, remove or traverse runs its callbacks; gtree_put and gtree_remove called
    // from inside one then fail with EBUSY. Lookups don't test it.
    uint8_t locked;
    /* This tree's own leaf: every empty child and the root of an empty tree. Its
     * parent link is scratch state of a removal, so it must not be shared with
     * trees that other threads change. */
    struct gtree_node leaf;
};

#define NIL(g) (&(g)->leaf)

static int default_cmp(struct gtree *g, const void *a, const void *b)
{
    (void)g;
    // Compared rather than subtracted, because the difference of two addresses need not fit an
    // int.
    if ((uintptr_t)a < (uintptr_t)b)
        return -1;
    return (uintptr_t)a > (uintptr_t)b ? 1 : 0;
}

static void default_add_del(struct gtree *g, void *item)
{
    (void)g;
    (void)item;
}

struct gtree *gtree_create(void *arg, const char *mtype, gtree_cmp_t *cmp, gtree_add_t *add, gtree_del_t *del,
                           gtree_print_t *print)
{
    struct gtree *g = (struct gtree *)typed_mem_calloc(mtype, 1, sizeof(*g));
    if (g == NULL)
        return NULL;
    if (mtype != NULL) {
        // The terminator comes from the zeroed allocation, as strncpy writes at most 23 bytes and
        // adds none when the label fills them.
        strncpy(g->mtype_buf, mtype, sizeof(g->mtype_buf) - 1);
        g->mtype = g->mtype_buf;
    }
    g->arg = arg;
    g->cmp = cmp != NULL ? cmp : default_cmp;
    g->add = add != NULL ? add : default_add_del;
    g->del = del != NULL ? del : default_add_del;
    g->print = print;
    g->leaf.color = BLACK;
    // Pointing the leaf at itself lets code read the links and colour of an empty child without a
    // null test.
    g->leaf.left = g->leaf.right = g->leaf.parent = NIL(g);
    g->root = NIL(g);
    return g;
}

void *gtree_arg(struct gtree *g) { return g->arg; }
uint32_t gtree_size(struct gtree *g) { return g->size; }
uint32_t gtree_node_size(void) { return (uint32_t)sizeof(struct gtree_node); }

/* The node holding an item equal to the key, or null; *parentp gets the last node
 * visited (the parent a new node would hang from), null in an empty tree. */
static struct gtree_node *find(struct gtree *g, const void *item, struct gtree_node **parentp)
{
    struct gtree_node *parent = NULL;
    struct gtree_node *node = g->root;
    while (node != NIL(g)) {
        int diff = g->cmp(g, item, node->item);
        // Leaving before parent moves on means that a match reports the node above it, not the
        // match itself.
        if (diff == 0)
            break;
        parent = node;
        node = diff < 0 ? node->left : node->right;
    }
    if (parentp != NULL)
        *parentp = parent;
    return node != NIL(g) ? node : NULL;
}

void *gtree_get(struct gtree *g, const void *item)
{
    struct gtree_node *node = find(g, item, NULL);
    return node != NULL ? node->item : NULL;
}

/* The mirrored cases of the red-black rules are one code path over a direction:
 * LEFT or RIGHT, and !dir the other one. */
enum { LEFT = 0, RIGHT = 1 };

static struct gtree_node **child(struct gtree_node *node, int dir) { return dir == LEFT ? &node->left : &node->right; }

/* Rotation towards dir: x's child on the other side takes x's place. */
static void rotate(struct gtree *g, struct gtree_node *x, int dir)
{
    struct gtree_node *y = *child(x, !dir);
    *child(x, !dir) = *child(y, dir);
    // The leaf's parent link must stay untouched here: during a removal it tells remove_fixup
    // where the leaf x hangs, and a rotation at the sibling would otherwise redirect it.
    if (*child(y, dir) != NIL(g))
        (*child(y, dir))->parent = x;
    y->parent = x->parent;
    if (x->parent == NULL)
        g->root = y;
    else
        *child(x->parent, x == x->parent->left ? LEFT : RIGHT) = y;
    *child(y, dir) = x;
    x->parent = y;
}

// Repairs a red node under a red parent. With ascending items 1, 2, 3, node 3 lands under red 2
// and black 1; the uncle is the black leaf, so 2 turns black, 1 turns red, and a left rotation at
// 1 leaves 2 as root with two red children.
static void insert_fixup(struct gtree *g, struct gtree_node *x)
{
    while (x != g->root && x->parent->color == RED) {
        // The grandparent exists because a red parent can't be the root, which is black between
        // changes.
        struct gtree_node *grand = x->parent->parent;
        int dir = x->parent == grand->left ? LEFT : RIGHT; /* the parent's side */
        struct gtree_node *uncle = *child(grand, !dir);
        // A red uncle allows recolouring alone; black counts stay equal, but grand is now red and
        // may clash with its own parent, so the check resumes two levels up.
        if (uncle->color == RED) {
            x->parent->color = BLACK;
            uncle->color = BLACK;
            grand->color = RED;
            x = grand;
            continue;
        }
        // An inner child is first turned into an outer one, since the final rotation only
        // straightens a line. For 1, 3, 2 the rotation at 3 puts 2 between 1 and 3, and x becomes
        // 3.
        if (x == *child(x->parent, !dir)) {
            x = x->parent;
            rotate(g, x, dir);
        }
        x->parent->color = BLACK;
        x->parent->parent->color = RED;
        rotate(g, x->parent->parent, !dir);
    }
    g->root->color = BLACK;
}

int gtree_put(struct gtree *g, const void *item) { return gtree_put_prealloc(g, item, NULL); }

// Returns 0 for a new item, 1 for a replaced one and -1 on failure. On 0 or 1 the tree has taken
// new_node, which must come from the typed allocator under the tree's label and hold
// gtree_node_size() bytes; on -1 it still belongs to the caller.
int gtree_put_prealloc(struct gtree *g, const void *item, void *new_node)
{
    if (item == NULL) {
        errno = EINVAL;
        return -1;
    }
    if (g->locked) {
        errno = EBUSY;
        return -1;
    }
    g->locked = 1;
    struct gtree_node *parent;
    struct gtree_node *node = find(g, item, &parent);
    // An equal item takes over the old one's place, so neither shape nor size changes. Putting the
    // same pointer again also runs del and then add on it.
    if (node != NULL) {
        g->del(g, node->item);
        node->item = (void *)item;
        g->add(g, node->item);
        typed_mem_free(g->mtype, new_node);
        g->locked = 0;
        return 1;
    }
    node = (struct gtree_node *)new_node;
    // Allocation comes before any link changes, so a failure leaves the tree as it was.
    if (node == NULL && (node = (struct gtree_node *)typed_mem_realloc(g->mtype, NULL, sizeof(*node))) == NULL) {
        g->locked = 0;
        return -1;
    }
    node->color = RED;
    node->left = node->right = NIL(g);
    node->parent = parent;
    node->item = (void *)item;
    // The search found no equal item, so comparing with the parent again yields the side on which
    // the search ended.
    if (parent == NULL)
        g->root = node;
    else if (g->cmp(g, item, parent->item) < 0)
        parent->left = node;
    else
        parent->right = node;
    g->size++;
    insert_fixup(g, node);
    // Runs once the node is linked and counted, so the callback can already look the item up.
    g->add(g, node->item);
    g->locked = 0;
    return 0;
}

// The paths through x are one black node short. Each round either moves that shortage up a level
// or ends it with rotations; a red x absorbs it by turning black at the end.
static void remove_fixup(struct gtree *g, struct gtree_node *x)
{
    while (x != g->root && x->color == BLACK) {
        int dir = x == x->parent->left ? LEFT : RIGHT;
        struct gtree_node *w = *child(x->parent, !dir);
        // Rotating a red sibling up gives x a black sibling, which the cases below rely on.
        if (w->color == RED) {
            w->color = BLACK;
            x->parent->color = RED;
            rotate(g, x->parent, dir);
            w = *child(x->parent, !dir);
        }
        // Reddening the sibling shortens its side as well, so both sides agree and the shortage
        // passes to the parent.
        if (w->left->color == BLACK && w->right->color == BLACK) {
            w->color = RED;
            x = x->parent;
            continue;
        }
        // The outer child is black, so the inner one is red; this rotation moves the red to the
        // outside, where the last step needs it.
        if ((*child(w, !dir))->color == BLACK) {
            (*child(w, dir))->color = BLACK;
            w->color = RED;
            rotate(g, w, !dir);
            w = *child(x->parent, !dir);
        }
        w->color = x->parent->color;
        x->parent->color = BLACK;
        (*child(w, !dir))->color = BLACK;
        rotate(g, x->parent, dir);
        // The shortage is gone; x becomes the root to end the loop.
        x = g->root;
    }
    x->color = BLACK;
}

/* Unlinks the node of an item (whose del callback has run) and frees it. */
static void remove_node(struct gtree *g, struct gtree_node *z)
{
    /* A node with two children takes over its in-order successor's item, and the
     * successor's node, which has at most one child, is removed instead. */
    struct gtree_node *y = z;
    if (z->left != NIL(g) && z->right != NIL(g)) {
        y = z->right;
        while (y->left != NIL(g))
            y = y->left;
        // Items can therefore change nodes. Removing 2 from a root 2 with children 1 and 3 puts
        // item 3 in the root node and frees the node that held 3.
        z->item = y->item;
    }
    struct gtree_node *x = y->left != NIL(g) ? y->left : y->right;
    x->parent = y->parent; /* also when x is the leaf: the fix-up climbs from it */
    if (y->parent == NULL)
        g->root = x;
    else if (y == y->parent->left)
        y->parent->left = x;
    else
        y->parent->right = x;
    // Taking out a red node changes no path's black count, so only a black one needs repair.
    if (y->color == BLACK)
        remove_fixup(g, x);
    if (g->root == NIL(g))
        g->leaf.parent = NIL(g);
    else
        g->root->parent = NULL;
    typed_mem_free(g->mtype, y);
    g->size--;
}

int gtree_remove(struct gtree *g, const void *item)
{
    if (g->locked) {
        errno = EBUSY;
        return -1;
    }
    g->locked = 1;
    struct gtree_node *node = find(g, item, NULL);
    if (node == NULL) {
        g->locked = 0;
        return 0;
    }
    // The callback may release the item, because remove_node makes no comparisons and only moves
    // pointers.
    g->del(g, node->item);
    remove_node(g, node);
    g->locked = 0;
    return 1;
}

void gtree_destroy(struct gtree **gp)
{
    struct gtree *g = *gp;
    if (g == NULL)
        return;
    LIB_ASSERT(!g->locked);
    // The root is read afresh each round, since a removal may rotate another node into its place
    // or free the successor's node instead.
    while (g->root != NIL(g)) {
        g->locked = 1;
        g->del(g, g->root->item);
        remove_node(g, g->root);
        g->locked = 0;
    }
    typed_mem_free(g->mtype, g);
    *gp = NULL;
}

/* The last node on the dir side below node. */
static struct gtree_node *extreme(struct gtree *g, struct gtree_node *node, int dir)
{
    while (*child(node, dir) != NIL(g))
        node = *child(node, dir);
    return node;
}

static struct gtree_node *leftmost(struct gtree *g, struct gtree_node *node) { return extreme(g, node, LEFT); }

void *gtree_first(struct gtree *g) { return g->root != NIL(g) ? extreme(g, g->root, LEFT)->item : NULL; }
void *gtree_last(struct gtree *g) { return g->root != NIL(g) ? extreme(g, g->root, RIGHT)->item : NULL; }

/* The in-order neighbour towards dir (RIGHT: the successor), or null. */
static struct gtree_node *neighbour(struct gtree *g, struct gtree_node *node, int dir)
{
    if (*child(node, dir) != NIL(g))
        return extreme(g, *child(node, dir), !dir);
    // Climbs while node lies on the dir side of its parent. In a root 2 with children 1 and 3, the
    // successor of 1 is 2 at once, while 3 climbs to the root and yields null.
    while (node->parent != NULL && node == *child(node->parent, dir))
        node = node->parent;
    return node->parent;
}

static struct gtree_node *successor(struct gtree *g, struct gtree_node *node) { return neighbour(g, node, RIGHT); }

static void *stored_neighbour(struct gtree *g, const void *item, int dir)
{
    struct gtree_node *node = find(g, item, NULL);
    // Null means either that no equal item is stored or that the item is at that end of the order.
    if (node == NULL || (node = neighbour(g, node, dir)) == NULL)
        return NULL;
    return node->item;
}

void *gtree_next(struct gtree *g, const void *item) { return stored_neighbour(g, item, RIGHT); }
void *gtree_prev(struct gtree *g, const void *item) { return stored_neighbour(g, item, LEFT); }

int gtree_traverse(struct gtree *g, int (*func)(struct gtree *g, void *item))
{
    if (g->locked) {
        errno = EBUSY;
        return -1;
    }
    // The lock keeps func from removing the node whose successor is read next.
    g->locked = 1;
    int r = 0;
    for (struct gtree_node *node = g->root != NIL(g) ? leftmost(g, g->root) : NULL; node != NULL;
         node = successor(g, node)) {
        // Only -1 stops the traversal; other results are ignored.
        if (func(g, node->item) == -1) {
            r = -1;
            break;
        }
    }
    g->locked = 0;
    return r;
}

int gtree_dump(struct gtree *g, void ***listp, const char *mtype)
{
    // An empty tree still gets one slot, so success hands over a real allocation with a count of
    // 0. The caller owns the list, not the items.
    void **list = (void **)typed_mem_realloc(mtype, NULL, (g->size != 0 ? g->size : 1) * sizeof(*list));
    if (list == NULL)
        return -1;
    uint32_t i = 0;
    for (struct gtree_node *node = g->root != NIL(g) ? leftmost(g, g->root) : NULL; node != NULL;
         node = successor(g, node))
        list[i++] = node->item;
    LIB_ASSERT(i == g->size);
    *listp = list;
    return (int)i;
}

static void print_node(struct gtree *g, FILE *fp, const char *label, struct gtree_node *node, int depth)
{
    fprintf(fp, "%*s%s: ", depth * 2, "", label);
    // Reached only for the root of an empty tree, as the recursion below skips empty children.
    if (node == NIL(g)) {
        fprintf(fp, "NIL\n");
        return;
    }
    if (g->print != NULL)
        fprintf(fp, "%s", g->print(g, node->item));
    else
        fprintf(fp, "%p", (void *)node);
    fprintf(fp, " %s\n", node->color == RED ? "RED" : "BLACK");
    if (node->left != NIL(g))
        print_node(g, fp, "LEFT", node->left, depth + 1);
    if (node->right != NIL(g))
        print_node(g, fp, "RIGHT", node->right, depth + 1);
}

void gtree_print(struct gtree *g, FILE *fp) { print_node(g, fp, "ROOT", g->root, 0); }
