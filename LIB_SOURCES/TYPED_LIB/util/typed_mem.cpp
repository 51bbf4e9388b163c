/* typed_mem: labelled allocation with optional accounting; see typed_mem.h.
 *
 * Accounted block: [head guard 8][user bytes][tail guard 8]; the caller's pointer is
 * the real start plus 8. Blocks are recorded by real start in one tree, labels with
 * their counts in another; both trees and their nodes are plain (unlabelled)
 * allocations, so the bookkeeping never accounts itself. */
#include "typed_mem.h"

#include <windows.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "gtree.h"
#include "lib_assert.h"
#include "stream_format.h"
#include "stdio_map.h"

#define GUARD_SIZE 8
#define GUARD_WORD 0x5ca1ab1eU
// Leaves the last byte of a label buffer for the NUL: 24 - 1 = 23.
#define LABEL_MAX (TYPED_MEM_TYPELEN - 1)

// One entry per label that has live blocks; it is created with the label's first block and freed
// with its last. total sums the sizes asked for, without the 16 guard bytes per block.
struct mem_label {
    char label[TYPED_MEM_TYPELEN];
    uint32_t count;
    uint32_t total;
};

// real is the key in the block tree, so it must not change while the record is in the tree. size
// excludes the guards and places the tail guard. label points at the shared entry, which stays
// alive as long as its count is above 0.
struct mem_block {
    uint8_t *real;
    uint32_t size;
    struct mem_label *label;
};

#ifndef _WIN64
static_assert(sizeof(struct mem_block) == 12, "block record layout");
#endif
static_assert(sizeof(struct mem_label) == 32, "label record layout");
static_assert(sizeof(struct typed_mem_typestats) == 32, "usage row layout");

/* Module state: one per process. The flags are plain bytes: accounting is switched on
 * before other threads use the library. */
static uint8_t mem_used;
static uint8_t mem_enabled;
static struct gtree *mem_blocks;
static struct gtree *mem_labels;
// Set once when the trees are created; a resize uses it to allocate a tree node in advance.
static uint32_t mem_node_size;
static uint8_t mem_guard[GUARD_SIZE];
static pthread_mutex_t mem_mutex;
// Shared by successive calls of block_print, so a printed address lasts until the next one.
static char mem_print_buf[32];

static unsigned seam_fail_at, seam_calls;           /* system heap calls */
static unsigned seam_alloc_fail_at, seam_alloc_calls; /* allocations and resizes asked for */
static unsigned mem_depth; /* inside an accounted operation: the bookkeeping's own calls */

// Turns a relative count into an absolute call number: after 5 counted calls, n = 1 sets 6, which
// the next counted call reaches.
void typed_mem_seam_fail_nth(unsigned n) { seam_alloc_fail_at = n == 0 ? 0 : seam_alloc_calls + n; }
void typed_mem_seam_fail_heap_nth(unsigned n) { seam_fail_at = n == 0 ? 0 : seam_calls + n; }

static bool seam_refuses_alloc(void)
{
    // Calls made while the module holds its own lock are not counted, so n counts requests from
    // outside. The row array that typed_mem_usage allocates is one such nested call.
    if (mem_depth > 0)
        return false;
    seam_alloc_calls++;
    if (seam_alloc_fail_at != 0 && seam_alloc_calls == seam_alloc_fail_at) {
        // Clearing the target makes the injected failure happen once; later calls succeed again.
        seam_alloc_fail_at = 0;
        return true;
    }
    return false;
}

/* ---- the system heap ---- */

static bool seam_refuses(void)
{
    // Unlike seam_refuses_alloc, this also counts the heap calls for records, labels and spare
    // nodes, so a test can fail an accounted operation at each of its steps.
    seam_calls++;
    if (seam_fail_at != 0 && seam_calls == seam_fail_at) {
        seam_fail_at = 0;
        return true;
    }
    return false;
}

static void *sys_realloc(void *mem, size_t size)
{
    if (seam_refuses()) {
        errno = ENOMEM;
        return NULL;
    }
    // HeapReAlloc needs an existing block, so a null mem goes to HeapAlloc. When a resize fails
    // the old block stays valid, and accounted_resize relies on that.
    void *r = mem == NULL ? HeapAlloc(GetProcessHeap(), 0, size) : HeapReAlloc(GetProcessHeap(), 0, mem, size);
    if (r == NULL)
        errno = ENOMEM; /* HeapAlloc keeps no error of its own without HEAP_GENERATE_EXCEPTIONS */
    return r;
}

static void sys_free(void *mem)
{
    if (mem != NULL && !HeapFree(GetProcessHeap(), 0, mem))
        lib_assert_fail("HeapFree(GetProcessHeap(), 0, mem)", __FILE__, __LINE__);
}

/* ---- the trees ---- */

static int block_cmp(struct gtree *g, const void *a, const void *b)
{
    (void)g;
    // Addresses are compared as integers because ordering pointers to unrelated blocks is not
    // defined, and their difference might not fit the int result.
    uintptr_t ra = (uintptr_t)((const struct mem_block *)a)->real;
    uintptr_t rb = (uintptr_t)((const struct mem_block *)b)->real;
    return ra < rb ? -1 : ra > rb ? 1 : 0;
}

static const char *block_print(struct gtree *g, const void *item)
{
    (void)g;
    snprintf(mem_print_buf, sizeof(mem_print_buf), "%p", (const void *)((const struct mem_block *)item)->real);
    return mem_print_buf;
}

static int label_cmp(struct gtree *g, const void *a, const void *b)
{
    (void)g;
    return strcmp(((const struct mem_label *)a)->label, ((const struct mem_label *)b)->label);
}

static const char *label_print(struct gtree *g, const void *item)
{
    (void)g;
    return ((const struct mem_label *)item)->label;
}

// Takes the recursive mutex, so a thread that already holds it may come in again. The depth
// changes only while the mutex is held, which is why it is raised after locking and lowered before
// unlocking.
static void mem_lock(void)
{
    int r = pthread_mutex_lock(&mem_mutex);
    LIB_ASSERT(r == 0);
    mem_depth++;
}

static void mem_unlock(void)
{
    mem_depth--;
    int r = pthread_mutex_unlock(&mem_mutex);
    LIB_ASSERT(r == 0);
}

static int trees_ready(void)
{
    // The block tree is created last, so when it exists the label tree does too. If its creation
    // fails the label tree is destroyed again, and the next allocation starts over.
    if (mem_blocks != NULL)
        return 0;
    if ((mem_labels = gtree_create(NULL, NULL, label_cmp, NULL, NULL, label_print)) == NULL)
        return -1;
    if ((mem_blocks = gtree_create(NULL, NULL, block_cmp, NULL, NULL, block_print)) == NULL) {
        gtree_destroy(&mem_labels);
        return -1;
    }
    mem_node_size = gtree_node_size();
    return 0;
}

// Builds the search key in the same truncated form as stored labels. Zeroing first and copying at
// most 23 characters keeps the NUL, so two longer labels that agree in their first 23 characters
// share one entry.
static void label_key(struct mem_label *key, const char *mtype)
{
    memset(key, 0, sizeof(*key));
    strncpy(key->label, mtype, LABEL_MAX);
}

/* The record of an accounted block, or null (no guard check). */
static struct mem_block *block_find(const void *mem)
{
    if (mem_blocks == NULL)
        return NULL;
    // Only real takes part in the comparison, so the other fields can stay empty. The match is
    // exact: a pointer into the middle of a block is not found.
    struct mem_block key = {(uint8_t *)mem - GUARD_SIZE, 0, NULL};
    return (struct mem_block *)gtree_get(mem_blocks, &key);
}

[[noreturn]] __attribute__((format(gnu_printf, 1, 2))) static void misuse(const char *line, ...)
{
    va_list args;
    va_start(args, line);
    vfprintf(stderr, line, args);
    va_end(args);
    // abort does not promise to flush streams, so the message is pushed out first.
    fflush(stderr);
    abort();
}

/* The record of a block being resized or released under a label; any misuse stops
 * the process, because going on would hand the heap a wrong address. */
static struct mem_block *block_check(const char *func, const char *mtype, const void *mem)
{
    const char *given = mtype != NULL ? mtype : "(null)";
    struct mem_block *blk = block_find(mem);
    // The lookup comes before any read through the pointer: an unknown address has no guards to
    // inspect and might not be readable.
    if (blk == NULL)
        misuse("%s() of unallocated block: ptr=%p type=\"%s\"\n", func, mem, given);
    // A null label on a recorded block also counts as a wrong type. The comparison stops at 23
    // characters because the stored label was cut there.
    if (mtype == NULL || strncmp(blk->label->label, mtype, LABEL_MAX) != 0)
        misuse("%s() with wrong type: ptr=%p \"%s\" != \"%s\"\n", func, mem, given, blk->label->label);
    if (memcmp(blk->real, mem_guard, GUARD_SIZE) != 0)
        misuse("%s(): %s guard violated ptr=%p type=\"%s\"\n", func, "head", mem, given);
    // The tail guard follows the user bytes directly, without padding: for size 5 it starts at
    // real + 13. That is why guards are compared and copied as bytes.
    if (memcmp(blk->real + GUARD_SIZE + blk->size, mem_guard, GUARD_SIZE) != 0)
        misuse("%s(): %s guard violated ptr=%p type=\"%s\"\n", func, "tail", mem, given);
    LIB_ASSERT(blk->label->count > 0);
    return blk;
}

// Needs real and size to be current, because the tail position is computed from both.
static void guards_write(struct mem_block *blk)
{
    memcpy(blk->real, mem_guard, GUARD_SIZE);
    memcpy(blk->real + GUARD_SIZE + blk->size, mem_guard, GUARD_SIZE);
}

/* ---- accounted operations (under the mutex) ---- */

static void *accounted_alloc(const char *mtype, size_t size)
{
    // Everything that can fail happens before the counts are touched, and each failure path undoes
    // the earlier steps in reverse. A failed allocation therefore leaves the existing blocks and
    // labels as they were.
    if (trees_ready() == -1)
        return NULL;
    struct mem_block *blk = (struct mem_block *)sys_realloc(NULL, sizeof(*blk));
    if (blk == NULL)
        return NULL;
    if ((blk->real = (uint8_t *)sys_realloc(NULL, size + 2 * GUARD_SIZE)) == NULL) {
        // Cleanup may change errno, so the cause of the failure is kept across it.
        int saved = errno;
        sys_free(blk);
        errno = saved;
        return NULL;
    }
    blk->size = (uint32_t)size;
    struct mem_label key;
    label_key(&key, mtype);
    struct mem_label *label = (struct mem_label *)gtree_get(mem_labels, &key);
    bool created = false;
    if (label == NULL) {
        // The comma expression fills the entry before gtree_put, which has to compare its label.
        // If the allocation itself failed, label is null and sys_free below ignores it.
        if ((label = (struct mem_label *)sys_realloc(NULL, sizeof(*label))) == NULL || (*label = key, gtree_put(mem_labels, label) == -1)) {
            int saved = errno;
            sys_free(label);
            sys_free(blk->real);
            sys_free(blk);
            errno = saved;
            return NULL;
        }
        created = true;
    }
    blk->label = label;
    if (gtree_put(mem_blocks, blk) == -1) {
        int saved = errno;
        // A label entry made by this call has no blocks and must go again. One that was already
        // there belongs to other blocks and stays.
        if (created) {
            int removed = gtree_remove(mem_labels, label);
            LIB_ASSERT(removed);
            sys_free(label);
        }
        sys_free(blk->real);
        sys_free(blk);
        errno = saved;
        return NULL;
    }
    label->total += (uint32_t)size;
    label->count++;
    guards_write(blk);
    return blk->real + GUARD_SIZE;
}

static void *accounted_resize(const char *mtype, void *mem, size_t size)
{
    struct mem_block *blk = block_check("REALLOC", mtype, mem);
    /* The node for re-recording a moved block comes first: once the heap has moved the
     * block nothing may fail any more. */
    void *node = sys_realloc(NULL, mem_node_size);
    if (node == NULL)
        return NULL;
    // On failure the heap keeps the old block, and the record, counts and guards have not been
    // changed yet, so the caller's pointer remains usable.
    uint8_t *real = (uint8_t *)sys_realloc(blk->real, size + 2 * GUARD_SIZE);
    if (real == NULL) {
        int saved = errno;
        sys_free(node);
        errno = saved;
        return NULL;
    }
    // The old size leaves the total here and the new one joins it below: with 300 bytes under the
    // label, resizing a block from 100 to 40 gives 200, then 240.
    blk->label->total -= blk->size;
    blk->label->count--;
    blk->size = (uint32_t)size;
    if (real != blk->real) {
        // The record must leave the tree while real still holds the old address; changing the key
        // first would make it impossible to find. It goes back in under the new address using the
        // node allocated above.
        int removed = gtree_remove(mem_blocks, blk);
        LIB_ASSERT(removed);
        blk->real = real;
        int r = gtree_put_prealloc(mem_blocks, blk, node);
        LIB_ASSERT(r == 0);
    } else {
        sys_free(node);
    }
    blk->label->total += blk->size;
    blk->label->count++;
    // The tail guard has to be written at its new place. After growing from 10 to 20 bytes, the
    // old tail guard lies in user bytes 10 to 17, so the added bytes hold no defined content.
    guards_write(blk);
    return blk->real + GUARD_SIZE;
}

static void accounted_free(const char *mtype, void *mem)
{
    struct mem_block *blk = block_check("FREE", mtype, mem);
    // Kept in a local because the label entry may be freed before the block record is.
    struct mem_label *label = blk->label;
    label->total -= blk->size;
    label->count--;
    if (label->count == 0) {
        LIB_ASSERT(label->total == 0);
        // The tree compares entries by their text, so the entry is taken out before its memory is
        // released. The block record below follows the same order.
        int removed = gtree_remove(mem_labels, label);
        LIB_ASSERT(removed);
        sys_free(label);
    }
    int removed = gtree_remove(mem_blocks, blk);
    LIB_ASSERT(removed);
    sys_free(blk->real);
    sys_free(blk);
}

/* ---- interface ---- */

int typed_mem_enable(void)
{
    if (mem_enabled)
        return 0;
    // Blocks handed out earlier have neither guards nor a record, so releasing one with its label
    // would later be reported as unallocated. Accounting is refused once the allocator has been
    // used.
    if (mem_used) {
        errno = EBUSY;
        return -1;
    }
    pthread_mutexattr_t attr;
    int r = pthread_mutexattr_init(&attr);
    if (r != 0) {
        errno = r;
        return -1;
    }
    // It must be recursive: typed_mem_usage calls typed_mem_realloc while it already holds the
    // mutex.
    if ((r = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE)) != 0 ||
        (r = pthread_mutex_init(&mem_mutex, &attr)) != 0) {
        pthread_mutexattr_destroy(&attr);
        errno = r;
        return -1;
    }
    pthread_mutexattr_destroy(&attr);
    const uint32_t word = GUARD_WORD;
    memcpy(mem_guard, &word, 4);
    memcpy(mem_guard + 4, &word, 4);
    // Set last, once the mutex and guard pattern are ready, because the other functions use both
    // as soon as they see this flag.
    mem_enabled = 1;
    return 0;
}

// Allocates when mem is null and resizes otherwise. Without accounting the request goes straight
// to the heap; with it, labelled requests and recorded blocks take the accounted path. On failure
// it returns null with errno set to ENOMEM and leaves mem allocated.
void *typed_mem_realloc(const char *mtype, void *mem, size_t size)
{
    mem_used = 1;
    /* Size 0 is taken as 1 everywhere, so a resize to 0 never releases the block
     * behind the caller's back (the caller would free it a second time). */
    if (size == 0)
        size = 1;
    /* The guards add 16 bytes; a size that close to the top would wrap. */
    if (size > SIZE_MAX - 2 * GUARD_SIZE || size > UINT32_MAX - 2 * GUARD_SIZE) {
        // The largest size accepted is 4294967279, which plus 16 is exactly UINT32_MAX. The limit
        // also holds without accounting and keeps the casts to the 32-bit size fields lossless.
        errno = ENOMEM;
        return NULL;
    }
    if (seam_refuses_alloc()) {
        errno = ENOMEM;
        return NULL;
    }
    if (!mem_enabled)
        return sys_realloc(mem, size);
    // A new block without a label touches no shared state, so it needs no lock.
    if (mtype == NULL && mem == NULL)
        return sys_realloc(NULL, size);
    mem_lock();
    void *r;
    if (mem == NULL)
        r = accounted_alloc(mtype, size);
    else if (mtype == NULL && block_find(mem) == NULL)
        r = sys_realloc(mem, size); /* a plain block: not ours to check */
    else
        r = accounted_resize(mtype, mem, size);
    int saved = errno;
    mem_unlock();
    errno = saved;
    return r;
}

// Releases the original block when the resize fails, so a caller can assign the result over its
// only pointer without leaking. errno still reports the failed resize.
void *typed_mem_reallocf(const char *mtype, void *mem, size_t size)
{
    void *r = typed_mem_realloc(mtype, mem, size);
    if (r == NULL && mem != NULL) {
        int saved = errno;
        typed_mem_free(mtype, mem);
        errno = saved;
    }
    return r;
}

void *typed_mem_calloc(const char *mtype, size_t num, size_t size)
{
    uint64_t total = (uint64_t)num * (uint64_t)size;
    // Dividing back detects a product that wrapped in 64 bits. A zero num skips the division and
    // ends as a one-byte block.
    if ((num != 0 && total / num != size) || total > UINT32_MAX) {
        errno = ENOMEM;
        return NULL;
    }
    void *r = typed_mem_realloc(mtype, NULL, (size_t)total);
    if (r != NULL)
        memset(r, 0, (size_t)total);
    return r;
}

void typed_mem_free(const char *mtype, void *mem)
{
    if (mem == NULL)
        return;
    // Releasing leaves errno unchanged, so it can be called on an error path before errno is read.
    int saved = errno;
    mem_used = 1;
    if (!mem_enabled) {
        sys_free(mem);
    } else {
        mem_lock();
        // A null label on a recorded block still goes to accounted_free, which stops the process
        // with the wrong type message.
        if (mtype == NULL && block_find(mem) == NULL)
            sys_free(mem);
        else
            accounted_free(mtype, mem);
        mem_unlock();
    }
    errno = saved;
}

char *typed_mem_strdup(const char *mtype, const char *s)
{
    size_t len = strlen(s);
    char *r = (char *)typed_mem_realloc(mtype, NULL, len + 1);
    if (r != NULL)
        memcpy(r, s, len + 1);
    return r;
}

int typed_mem_vasprintf(const char *mtype, char **ret, const char *fmt, va_list args)
{
    char *plain;
    int len = stream_vasprintf(&plain, fmt, args);
    // On either failure *ret is set to null, so the caller has nothing to release.
    if (len == -1) {
        *ret = NULL;
        return -1;
    }
    /* Always copied: the formatter's block lives on the C runtime's heap, which is not
     * the process heap that typed_mem_free releases to. */
    char *r = (char *)typed_mem_realloc(mtype, NULL, (size_t)len + 1);
    if (r == NULL) {
        int saved = errno;
        free(plain);
        *ret = NULL;
        errno = saved;
        return -1;
    }
    memcpy(r, plain, (size_t)len + 1);
    free(plain);
    *ret = r;
    return len;
}

int typed_mem_asprintf(const char *mtype, char **ret, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int r = typed_mem_vasprintf(mtype, ret, fmt, args);
    va_end(args);
    return r;
}

char *typed_mem_type(const void *mem, char typebuf[TYPED_MEM_TYPELEN])
{
    if (!mem_enabled) {
        errno = ENXIO;
        return NULL;
    }
    // The label is copied out under the lock because another thread could free the block, and its
    // label entry with it, once the lock is released. After that blk is only tested for null.
    mem_lock();
    struct mem_block *blk = block_find(mem);
    if (blk != NULL)
        snprintf(typebuf, TYPED_MEM_TYPELEN, "%s", blk->label->label);
    mem_unlock();
    if (blk == NULL) {
        errno = ENOENT;
        return NULL;
    }
    return typebuf;
}

int typed_mem_usage(struct typed_mem_stats *stats)
{
    if (!mem_enabled) {
        errno = ENXIO;
        return -1;
    }
    mem_lock();
    // Cleared before the allocation, so a failure for want of memory leaves an empty report.
    stats->length = 0;
    stats->elems = NULL;
    /* One row more than there are labels: this very allocation may add its own. */
    uint32_t rows = (mem_labels != NULL ? gtree_size(mem_labels) : 0) + 1;
    // This takes the mutex a second time, and the new block appears in its own report. With 3
    // other labels there are 4 rows, so it counts itself with 4 * 32 = 128 bytes. The caller owns
    // the array and releases it under the same label.
    struct typed_mem_typestats *elems =
        (struct typed_mem_typestats *)typed_mem_realloc("typed_mem_stats", NULL, rows * sizeof(*elems));
    if (elems == NULL) {
        int saved = errno;
        mem_unlock();
        errno = saved;
        return -1;
    }
    uint32_t n = 0;
    for (struct mem_label *l = (struct mem_label *)gtree_first(mem_labels); l != NULL && n < rows;
         l = (struct mem_label *)gtree_next(mem_labels, l)) {
        memset(&elems[n], 0, sizeof(elems[n]));
        snprintf(elems[n].type, sizeof(elems[n].type), "%s", l->label);
        elems[n].allocs = l->count;
        elems[n].bytes = l->total;
        n++;
    }
    // One less than rows when an earlier report is still allocated, since its label was already
    // counted.
    stats->length = n;
    stats->elems = elems;
    mem_unlock();
    return 0;
}

void typed_mem_dump(FILE *fp)
{
    if (!mem_enabled) {
        fprintf(fp, "Typed memory is not enabled.\n");
        return;
    }
    fprintf(fp, "   %-28s %10s %10s\n", "Type", "Count", "Total");
    fprintf(fp, "   %-28s %10s %10s\n", "----", "-----", "-----");
    unsigned long count = 0, total = 0;
    mem_lock();
    // The label tree does not exist before the first accounted allocation; the table then shows
    // zero totals.
    if (mem_labels != NULL) {
        for (struct mem_label *l = (struct mem_label *)gtree_first(mem_labels); l != NULL;
             l = (struct mem_label *)gtree_next(mem_labels, l)) {
            fprintf(fp, "   %-28s %10u %10lu\n", l->label, (unsigned)l->count, (unsigned long)l->total);
            count += l->count;
            total += l->total;
        }
    }
    mem_unlock();
    fprintf(fp, "   %-28s %10s %10s\n", "", "-----", "-----");
    fprintf(fp, "   %-28s %10lu %10lu\n", "Totals", count, total);
}
