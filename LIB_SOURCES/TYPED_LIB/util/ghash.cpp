/* ghash: chained hash set; see ghash.h.
 *
 * An iterator stands on the link that holds its current entry. After it removes that
 * entry the same link holds the successor, so the iterator marks the link (its low
 * bit; links are word-aligned) as "already advanced". When that removal shrinks the
 * table, every entry moves into a new array and the iterator's link would be lost: the
 * iterator first takes a list of the items it has still to visit (in its own order)
 * and goes on from that list, so that it still returns every remaining item exactly
 * once. Without memory for the list the shrink is left out, as a rehash without memory
 * would leave it. */
#include "ghash.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "lib_assert.h"
#include "typed_mem.h"

#define MIN_BUCKETS 31
#define DEFAULT_MAXLOAD 75
#define LABEL_MAX (TYPED_MEM_TYPELEN - 1)

struct ghash_entry {
    const void *item;
    struct ghash_entry *next;
};

struct ghash {
    void *arg;
    ghash_hash_t *hash;
    ghash_equal_t *equal;
    ghash_add_t *add;
    ghash_del_t *del;
    uint32_t maxload;
    uint32_t mods;
    uint32_t size;
    uint32_t maxsize;
    uint32_t minsize;
    uint32_t nbuckets;
    uint32_t iter_count;
    struct ghash_entry **buckets;
    const char *mtype, *mtype_gent, *mtype_iter, *mtype_buckets; /* all null without a label */
    char labels[4][TYPED_MEM_TYPELEN];
    uint8_t locked;
};

struct ghash_iter {
    struct ghash *g;
    uint32_t mods;
    uint32_t bucket;
    uint32_t count;
    /* Null before the first item; else the link that holds the current entry, or, once
     * the table has shrunk under the iterator, its list of items still to visit (bucket
     * then counts the list's items returned). Low bits: ADVANCED, LISTED. */
    struct ghash_entry **where;
};

#ifndef _WIN64
static_assert(sizeof(struct ghash_entry) == 8, "hash entry layout");
static_assert(sizeof(struct ghash_iter) == 20, "hash iterator layout");
static_assert(sizeof(struct ghash_walk) == 12, "hash walk layout");
#endif

static uint32_t default_hash(struct ghash *, const void *item) { return (uint32_t)(uintptr_t)item; }
static int default_equal(struct ghash *, const void *a, const void *b) { return a == b; }
static void default_add_del(struct ghash *, void *) {}

static void set_thresholds(struct ghash *g, uint32_t nbuckets)
{
    g->nbuckets = nbuckets;
    g->maxsize = (uint32_t)((uint64_t)nbuckets * g->maxload / 100);
    if (g->maxsize < 1)
        g->maxsize = 1;
    g->minsize = nbuckets / 20;
}

struct ghash *ghash_create(void *arg, uint32_t isize, uint32_t maxload, const char *mtype, ghash_hash_t *hash,
                           ghash_equal_t *equal, ghash_add_t *add, ghash_del_t *del)
{
    struct ghash *g = (struct ghash *)typed_mem_calloc(mtype, 1, sizeof(*g));
    if (g == NULL)
        return NULL;
    if (mtype != NULL) {
        snprintf(g->labels[0], sizeof(g->labels[0]), "%s", mtype);
        snprintf(g->labels[1], sizeof(g->labels[1]), "%.*s.gent", LABEL_MAX, mtype);
        snprintf(g->labels[2], sizeof(g->labels[2]), "%.*s.iter", LABEL_MAX, mtype);
        snprintf(g->labels[3], sizeof(g->labels[3]), "%.*s.buckets", LABEL_MAX, mtype);
        g->mtype = g->labels[0];
        g->mtype_gent = g->labels[1];
        g->mtype_iter = g->labels[2];
        g->mtype_buckets = g->labels[3];
    }
    g->arg = arg;
    g->hash = hash != NULL ? hash : default_hash;
    g->equal = equal != NULL ? equal : default_equal;
    g->add = add != NULL ? add : default_add_del;
    g->del = del != NULL ? del : default_add_del;
    g->maxload = maxload != 0 ? maxload : DEFAULT_MAXLOAD;
    set_thresholds(g, isize < MIN_BUCKETS ? MIN_BUCKETS : isize);
    if ((g->buckets = (struct ghash_entry **)typed_mem_calloc(g->mtype_buckets, g->nbuckets, sizeof(*g->buckets))) ==
        NULL) {
        int saved = errno;
        typed_mem_free(mtype, g);
        errno = saved;
        return NULL;
    }
    return g;
}

void *ghash_arg(struct ghash *g) { return g->arg; }
uint32_t ghash_size(struct ghash *g) { return g->size; }
uint32_t ghash_nbuckets(struct ghash *g) { return g->nbuckets; }
uint32_t ghash_maxsize(struct ghash *g) { return g->maxsize; }
uint32_t ghash_minsize(struct ghash *g) { return g->minsize; }

static uint32_t bucket_of(struct ghash *g, const void *item) { return g->hash(g, item) % g->nbuckets; }

/* Moves every entry into a new array of n buckets; a failed allocation keeps the old. */
static void rehash(struct ghash *g, uint32_t n)
{
    LIB_ASSERT(n > 0);
    struct ghash_entry **buckets = (struct ghash_entry **)typed_mem_calloc(g->mtype_buckets, n, sizeof(*buckets));
    if (buckets == NULL)
        return;
    for (uint32_t i = 0; i < g->nbuckets; i++) {
        while (g->buckets[i] != NULL) {
            struct ghash_entry *e = g->buckets[i];
            g->buckets[i] = e->next;
            uint32_t b = g->hash(g, e->item) % n;
            e->next = buckets[b];
            buckets[b] = e;
        }
    }
    typed_mem_free(g->mtype_buckets, g->buckets);
    g->buckets = buckets;
    set_thresholds(g, n);
}

/* After a removal: an emptied-out table gives back buckets. The new count keeps the
 * load at about a quarter of the limit, so that the next insertions do not grow it
 * again at once, and never goes below the creation minimum. */
static void shrink_to_fit(struct ghash *g)
{
    uint64_t want = (uint64_t)g->size * 100 * 4 / g->maxload;
    uint32_t n = want < MIN_BUCKETS ? MIN_BUCKETS : (uint32_t)want;
    if (n < g->nbuckets)
        rehash(g, n);
}

static bool shrink_due(struct ghash *g) { return g->size < g->minsize && g->size > MIN_BUCKETS; }

static void shrink_rule(struct ghash *g)
{
    if (shrink_due(g))
        shrink_to_fit(g);
}

/* Locks the table for a change; EBUSY when a change (from a callback) is under way. */
static int begin_change(struct ghash *g)
{
    if (g->locked) {
        errno = EBUSY;
        return -1;
    }
    g->locked = 1;
    return 0;
}

void *ghash_get(struct ghash *g, const void *item)
{
    if (item == NULL)
        return NULL;
    for (struct ghash_entry *e = g->buckets[bucket_of(g, item)]; e != NULL; e = e->next)
        if (e->item == item || g->equal(g, item, e->item))
            return (void *)e->item;
    return NULL;
}

int ghash_put(struct ghash *g, const void *item)
{
    if (item == NULL) {
        errno = EINVAL;
        return -1;
    }
    if (begin_change(g) == -1)
        return -1;
    uint32_t b = bucket_of(g, item);
    for (struct ghash_entry *e = g->buckets[b]; e != NULL; e = e->next) {
        if (g->equal(g, item, e->item)) {
            g->del(g, (void *)e->item);
            e->item = item;
            g->add(g, (void *)item);
            g->mods++;
            g->locked = 0;
            return 1;
        }
    }
    if (g->size + 1 > g->maxsize) {
        rehash(g, 2 * g->nbuckets - 1);
        b = bucket_of(g, item);
    }
    /* Counted before the allocation: open iterators and walks see a change either way. */
    g->mods++;
    struct ghash_entry *e = (struct ghash_entry *)typed_mem_realloc(g->mtype_gent, NULL, sizeof(*e));
    if (e == NULL) {
        g->locked = 0;
        return -1;
    }
    g->add(g, (void *)item);
    e->item = item;
    e->next = g->buckets[b];
    g->buckets[b] = e;
    g->size++;
    g->locked = 0;
    return 0;
}

int ghash_remove(struct ghash *g, const void *item)
{
    if (item == NULL)
        return 0;
    if (begin_change(g) == -1)
        return -1;
    for (struct ghash_entry **link = &g->buckets[bucket_of(g, item)]; *link != NULL; link = &(*link)->next) {
        struct ghash_entry *e = *link;
        if (!g->equal(g, item, e->item))
            continue;
        *link = e->next;
        const void *stored = e->item;
        typed_mem_free(g->mtype_gent, e);
        g->size--;
        g->del(g, (void *)stored);
        g->mods++;
        shrink_rule(g);
        g->locked = 0;
        return 1;
    }
    g->locked = 0;
    return 0;
}

void ghash_destroy(struct ghash **gp)
{
    struct ghash *g = *gp;
    if (g == NULL)
        return;
    LIB_ASSERT(!g->locked);
    LIB_ASSERT(g->iter_count == 0);
    g->locked = 1;
    for (uint32_t i = 0; i < g->nbuckets; i++) {
        while (g->buckets[i] != NULL) {
            struct ghash_entry *e = g->buckets[i];
            g->buckets[i] = e->next;
            const void *item = e->item;
            typed_mem_free(g->mtype_gent, e);
            g->del(g, (void *)item);
        }
    }
    typed_mem_free(g->mtype_buckets, g->buckets);
    typed_mem_free(g->mtype, g);
    *gp = NULL;
}

int ghash_dump(struct ghash *g, void ***listp, const char *mtype)
{
    void **list = (void **)typed_mem_realloc(mtype, NULL, (g->size != 0 ? g->size : 1) * sizeof(*list));
    if (list == NULL)
        return -1;
    uint32_t num = 0;
    for (uint32_t i = 0; i < g->nbuckets; i++)
        for (struct ghash_entry *e = g->buckets[i]; e != NULL; e = e->next)
            list[num++] = (void *)e->item;
    LIB_ASSERT(num == g->size);
    *listp = list;
    return (int)num;
}

/* ---- iterators ---- */

#define ADVANCED ((uintptr_t)1) /* the current item was removed; the next one is in place */
#define LISTED ((uintptr_t)2)   /* going on from a list of the items still to visit */
#define TAGS (ADVANCED | LISTED)

static bool tagged(const struct ghash_iter *iter, uintptr_t tag) { return ((uintptr_t)iter->where & tag) != 0; }
static void *untagged(const struct ghash_iter *iter) { return (void *)((uintptr_t)iter->where & ~TAGS); }
static void set_where(struct ghash_iter *iter, void *p, uintptr_t tags)
{
    iter->where = (struct ghash_entry **)((uintptr_t)p | tags);
}

struct ghash_iter *ghash_iter_create(struct ghash *g)
{
    if (g == NULL) {
        errno = EINVAL;
        return NULL;
    }
    struct ghash_iter *iter = (struct ghash_iter *)typed_mem_calloc(g->mtype_iter, 1, sizeof(*iter));
    if (iter == NULL)
        return NULL;
    iter->g = g;
    iter->mods = g->mods;
    g->iter_count++;
    return iter;
}

void ghash_iter_destroy(struct ghash_iter **iterp)
{
    struct ghash_iter *iter = *iterp;
    if (iter == NULL)
        return;
    struct ghash *g = iter->g;
    if (tagged(iter, LISTED))
        typed_mem_free(g->mtype_iter, untagged(iter));
    g->iter_count--;
    typed_mem_free(g->mtype_iter, iter);
    *iterp = NULL;
}

int ghash_iter_has_next(struct ghash_iter *iter)
{
    return iter->mods != iter->g->mods || iter->count < iter->g->size;
}

void *ghash_iter_next(struct ghash_iter *iter)
{
    struct ghash *g = iter->g;
    if (iter->mods != g->mods || iter->count >= g->size) {
        errno = EINVAL;
        return NULL;
    }
    iter->count++;
    if (tagged(iter, LISTED)) {
        void **list = (void **)untagged(iter);
        set_where(iter, list, LISTED);
        return list[iter->bucket++];
    }
    struct ghash_entry **link;
    uint32_t b = iter->bucket;
    if (iter->where == NULL)
        link = &g->buckets[b = 0];
    else if (tagged(iter, ADVANCED))
        link = (struct ghash_entry **)untagged(iter);
    else
        link = &(*iter->where)->next;
    while (*link == NULL) {
        LIB_ASSERT(b + 1 < g->nbuckets);
        link = &g->buckets[++b];
    }
    iter->bucket = b;
    iter->where = link;
    return (void *)(*link)->item;
}

/* Before a shrink moves every entry: the items still to visit, from the link that now
 * holds the next one to the end of the array, into a list the iterator goes on from.
 * False when there is no memory for it. */
static bool list_the_rest(struct ghash_iter *iter)
{
    struct ghash *g = iter->g;
    uint32_t rest = g->size - iter->count;
    void **list = (void **)typed_mem_realloc(g->mtype_iter, NULL, (rest != 0 ? rest : 1) * sizeof(*list));
    if (list == NULL)
        return false;
    uint32_t n = 0;
    for (struct ghash_entry *e = *(struct ghash_entry **)untagged(iter); e != NULL; e = e->next)
        list[n++] = (void *)e->item;
    for (uint32_t b = iter->bucket + 1; b < g->nbuckets; b++)
        for (struct ghash_entry *e = g->buckets[b]; e != NULL; e = e->next)
            list[n++] = (void *)e->item;
    LIB_ASSERT(n == rest);
    set_where(iter, list, LISTED | ADVANCED);
    iter->bucket = 0;
    return true;
}

/* The link that holds an item's entry in the current array. */
static struct ghash_entry **link_to(struct ghash *g, const void *item)
{
    struct ghash_entry **link = &g->buckets[bucket_of(g, item)];
    while ((*link)->item != item)
        link = &(*link)->next;
    return link;
}

int ghash_iter_remove(struct ghash_iter *iter)
{
    struct ghash *g = iter->g;
    if (iter->where == NULL || tagged(iter, ADVANCED) || iter->mods != g->mods) {
        errno = EINVAL;
        return -1;
    }
    if (begin_change(g) == -1)
        return -1;
    bool listed = tagged(iter, LISTED);
    struct ghash_entry **link =
        listed ? link_to(g, ((void **)untagged(iter))[iter->bucket - 1]) : iter->where;
    struct ghash_entry *e = *link;
    *link = e->next;
    const void *item = e->item;
    typed_mem_free(g->mtype_gent, e);
    if (listed)
        set_where(iter, untagged(iter), LISTED | ADVANCED);
    else
        set_where(iter, link, ADVANCED);
    g->size--;
    iter->count--;
    g->mods++;
    iter->mods++;
    g->del(g, (void *)item);
    if (shrink_due(g) && (listed || list_the_rest(iter)))
        shrink_to_fit(g);
    g->locked = 0;
    return 0;
}

/* ---- walks ---- */

void ghash_walk_init(struct ghash *g, struct ghash_walk *walk)
{
    walk->mods = g->mods;
    walk->bucket = 0;
    walk->e = NULL;
}

void *ghash_walk_next(struct ghash *g, struct ghash_walk *walk)
{
    if (walk->mods != g->mods) {
        errno = EINVAL;
        return NULL;
    }
    while (walk->e == NULL) {
        if (walk->bucket >= g->nbuckets) {
            errno = ENOENT;
            return NULL;
        }
        walk->e = g->buckets[walk->bucket++];
    }
    const void *item = walk->e->item;
    walk->e = walk->e->next;
    return (void *)item;
}
