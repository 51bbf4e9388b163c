/* ghash: chained hash set; see ghash.h.
 *
 * An iterator stands on the link that holds its current entry. After it removes that
 * entry the same link holds the successor, so the iterator marks the link (its low
 * bit; links are word-aligned) as "already advanced". A shrink that a removal through
 * an iterator calls for is held back while iterators live, as if its rehash had found
 * no memory: moving every entry into a new array under an iterator would lose its
 * place, and it must still visit every remaining item exactly once. When the last
 * iterator goes, the held-back shrink is made, to the count the rule gives for the
 * size then. */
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
    uint8_t shrink_held; /* an iterator removal called for a shrink */
};

struct ghash_iter {
    struct ghash *g;
    uint32_t mods;
    uint32_t bucket;
    uint32_t count;
    struct ghash_entry **where; /* null before the first item; low bit: already advanced */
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
    if (g->locked) {
        errno = EBUSY;
        return -1;
    }
    g->locked = 1;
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
    if (g->locked) {
        errno = EBUSY;
        return -1;
    }
    g->locked = 1;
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

#define ADVANCED ((uintptr_t)1)

static bool advanced(const struct ghash_iter *iter) { return ((uintptr_t)iter->where & ADVANCED) != 0; }
static struct ghash_entry **link_of(const struct ghash_iter *iter)
{
    return (struct ghash_entry **)((uintptr_t)iter->where & ~ADVANCED);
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
    g->iter_count--;
    if (g->iter_count == 0 && g->shrink_held && !g->locked) {
        g->shrink_held = 0;
        shrink_to_fit(g);
    }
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
    struct ghash_entry **link;
    uint32_t b = iter->bucket;
    if (iter->where == NULL)
        link = &g->buckets[b = 0];
    else if (advanced(iter))
        link = link_of(iter);
    else
        link = &(*iter->where)->next;
    while (*link == NULL) {
        LIB_ASSERT(b + 1 < g->nbuckets);
        link = &g->buckets[++b];
    }
    iter->bucket = b;
    iter->where = link;
    iter->count++;
    return (void *)(*link)->item;
}

int ghash_iter_remove(struct ghash_iter *iter)
{
    struct ghash *g = iter->g;
    if (iter->where == NULL || advanced(iter) || iter->mods != g->mods) {
        errno = EINVAL;
        return -1;
    }
    if (g->locked) {
        errno = EBUSY;
        return -1;
    }
    g->locked = 1;
    struct ghash_entry *e = *iter->where;
    *iter->where = e->next;
    iter->where = (struct ghash_entry **)((uintptr_t)iter->where | ADVANCED);
    const void *item = e->item;
    typed_mem_free(g->mtype_gent, e);
    g->size--;
    iter->count--;
    g->mods++;
    iter->mods++;
    g->del(g, (void *)item);
    if (shrink_due(g))
        g->shrink_held = 1;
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
