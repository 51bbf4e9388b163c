/* gtree: an ordered container of opaque item pointers (a red-black tree).
 *
 * The creator supplies the order and callbacks for items entering and leaving;
 * a tree refuses to be changed from inside its own callbacks. Its users are the
 * typed allocator's block and label trees (typed_mem.cpp) and anyone who needs an
 * ordered set. Allocations go through the typed allocator under the creator's label.
 * A tree is not thread-safe: its user serialises all calls. Each tree has its own
 * leaf, so removals in different trees never share scratch state. */
#ifndef TYPED_LIB_GTREE_H
#define TYPED_LIB_GTREE_H

#include <stdint.h>
#include <stdio.h>

struct gtree;

typedef int gtree_cmp_t(struct gtree *g, const void *item1, const void *item2);
typedef void gtree_add_t(struct gtree *g, void *item);
typedef void gtree_del_t(struct gtree *g, void *item);
typedef const char *gtree_print_t(struct gtree *g, const void *item);

/* One node of the tree; 20 bytes on the product's 32-bit platform. */
struct gtree_node {
    uint32_t color; /* 1 red, 0 black */
    struct gtree_node *left;
    struct gtree_node *right;
    struct gtree_node *parent; /* null at the root */
    void *item;
};

struct gtree *gtree_create(void *arg, const char *mtype, gtree_cmp_t *cmp, gtree_add_t *add, gtree_del_t *del,
                           gtree_print_t *print);
void gtree_destroy(struct gtree **gp);
void *gtree_arg(struct gtree *g);
void *gtree_get(struct gtree *g, const void *item);
int gtree_put(struct gtree *g, const void *item);
int gtree_put_prealloc(struct gtree *g, const void *item, void *node);
int gtree_remove(struct gtree *g, const void *item);
uint32_t gtree_size(struct gtree *g);
void *gtree_first(struct gtree *g);
void *gtree_last(struct gtree *g);
void *gtree_next(struct gtree *g, const void *item);
void *gtree_prev(struct gtree *g, const void *item);
int gtree_traverse(struct gtree *g, int (*func)(struct gtree *g, void *item));
int gtree_dump(struct gtree *g, void ***listp, const char *mtype);
void gtree_print(struct gtree *g, FILE *fp);
uint32_t gtree_node_size(void);

#endif
