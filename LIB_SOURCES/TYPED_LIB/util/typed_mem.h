/* typed_mem: the typed-structure library's allocator with memory-type labels.
 *
 * Every allocation of the library, its containers and its callers' typed values goes
 * through here with a label ("TEMPORARY" for scratch values and so on). Labels are
 * ignored until a process switches accounting on (once, before its first labelled
 * call); from then on each labelled block is recorded with its label, fenced by guard
 * bytes and checked on every resize and release, and counted per label for the usage
 * report and the printed table. The system heap is the process heap, so a block may be
 * allocated in one module and freed in another whatever C runtime each one has.
 * Only the first 23 characters of a label count; a null label is never accounted. */
#ifndef TYPED_LIB_TYPED_MEM_H
#define TYPED_LIB_TYPED_MEM_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#define TYPED_MEM_TEMP "TEMPORARY"
#define TYPED_MEM_TYPELEN 24 /* a label's buffer: 23 characters and the NUL */

/* One row of the usage report (32 bytes). */
struct typed_mem_typestats {
    char type[TYPED_MEM_TYPELEN];
    uint32_t allocs;
    uint32_t bytes;
};

/* The usage report: a variable array whose elements are labelled "typed_mem_stats". */
struct typed_mem_stats {
    uint32_t length;
    struct typed_mem_typestats *elems;
};

/* The report's type: a variable array ("array") of structures {type, allocs, bytes}. */
struct structs_type;
extern const struct structs_type typed_mem_stats_type;

int typed_mem_enable(void);
void *typed_mem_realloc(const char *mtype, void *mem, size_t size);
void *typed_mem_reallocf(const char *mtype, void *mem, size_t size);
void *typed_mem_calloc(const char *mtype, size_t num, size_t size);
void typed_mem_free(const char *mtype, void *mem);
char *typed_mem_strdup(const char *mtype, const char *s);
int typed_mem_asprintf(const char *mtype, char **ret, const char *fmt, ...) __attribute__((format(gnu_printf, 3, 4)));
int typed_mem_vasprintf(const char *mtype, char **ret, const char *fmt, va_list args);
char *typed_mem_type(const void *mem, char typebuf[TYPED_MEM_TYPELEN]);
int typed_mem_usage(struct typed_mem_stats *stats);
void typed_mem_dump(FILE *fp);

/* Test seams: the nth allocation or resize asked of this allocator from now (1 = the
 * next one), or the nth call it makes of the system heap, fails with ENOMEM; 0 switches
 * the injection off. Tests use them to prove that an operation which fails for want of
 * memory changes nothing. */
void typed_mem_seam_fail_nth(unsigned n);
void typed_mem_seam_fail_heap_nth(unsigned n);

#endif
