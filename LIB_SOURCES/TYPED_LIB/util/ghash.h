/* ghash: an unordered set of opaque item pointers (separate chaining).
 *
 * The bucket array grows when the load passes a percentage and shrinks when the table
 * empties out; hash and equality are the creator's; callbacks run when items enter and
 * leave, and a table refuses changes from inside them. Items are visited by iterators
 * (allocated, may remove the item they stand on) or walks (no allocation). The stream
 * layer keeps its tables of open streams in it. Allocations go through the typed
 * allocator under labels formed from the creator's. Not thread-safe: its user
 * serialises all calls. */
#ifndef TYPED_LIB_GHASH_H
#define TYPED_LIB_GHASH_H

#include <stdint.h>

struct ghash;
struct ghash_iter;

typedef uint32_t ghash_hash_t(struct ghash *g, const void *item);
typedef int ghash_equal_t(struct ghash *g, const void *item1, const void *item2);
typedef void ghash_add_t(struct ghash *g, void *item);
typedef void ghash_del_t(struct ghash *g, void *item);

struct ghash_entry;

/* A walk over the items, in the caller's storage (12 bytes on the product platform). */
struct ghash_walk {
    uint32_t mods;
    uint32_t bucket;
    struct ghash_entry *e;
};

struct ghash *ghash_create(void *arg, uint32_t isize, uint32_t maxload, const char *mtype, ghash_hash_t *hash,
                           ghash_equal_t *equal, ghash_add_t *add, ghash_del_t *del);
void ghash_destroy(struct ghash **gp);
void *ghash_arg(struct ghash *g);
void *ghash_get(struct ghash *g, const void *item);
int ghash_put(struct ghash *g, const void *item);
int ghash_remove(struct ghash *g, const void *item);
uint32_t ghash_size(struct ghash *g);
int ghash_dump(struct ghash *g, void ***listp, const char *mtype);

struct ghash_iter *ghash_iter_create(struct ghash *g);
void ghash_iter_destroy(struct ghash_iter **iterp);
int ghash_iter_has_next(struct ghash_iter *iter);
void *ghash_iter_next(struct ghash_iter *iter);
int ghash_iter_remove(struct ghash_iter *iter);

void ghash_walk_init(struct ghash *g, struct ghash_walk *walk);
void *ghash_walk_next(struct ghash *g, struct ghash_walk *walk);

/* For tests of the growth rule: the current bucket count and thresholds. */
uint32_t ghash_nbuckets(struct ghash *g);
uint32_t ghash_maxsize(struct ghash *g);
uint32_t ghash_minsize(struct ghash *g);

#endif
