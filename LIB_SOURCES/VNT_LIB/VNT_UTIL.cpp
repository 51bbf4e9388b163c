/* VNT_UTIL: bit rows, float arithmetic by pointer and other small helpers. */
#include "VNT_UTIL.h"

#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <malloc.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

/* Bit n of a row: byte n >> 3, mask 0x80 >> (n & 7) (most significant bit first). */
void bits_set(unsigned char *row, int n) { row[n >> 3] |= (unsigned char)(0x80 >> (n & 7)); }
// For n = 10 the byte is row[1] and the mask 0x80 >> 2 = 0x20, so the byte is ANDed with 0xDF and
// its other bits stay. There is no range check; the row must reach byte n >> 3.
void bits_clear(unsigned char *row, int n) { row[n >> 3] &= (unsigned char)~(0x80 >> (n & 7)); }
int bits_test(const unsigned char *row, int n) { return (row[n >> 3] & (0x80 >> (n & 7))) ? 1 : 0; }

/* Single precision throughout: the evaluation's arithmetic must not depend on
 * whether the compiler keeps intermediates in wider registers. */
float float_add(const float *a, const float *b) { volatile float r = *a + *b; return r; }
float float_subtract(const float *a, const float *b) { volatile float r = *a - *b; return r; }
float float_multiply(const float *a, const float *b) { volatile float r = *a * *b; return r; }
float float_divide(const float *a, const float *b) { volatile float r = *a / *b; return r; }
float float_negate(const float *a) { volatile float r = *a * -1.0f; return r; }
float float_narrow(double x) { volatile float r = (float)x; return r; }

// The text is stored whole or not at all: with size 4, "abc" fits, but "abcd" leaves an empty
// string, sets errno to EINVAL and returns -1.
int text_format_bounded(char *out, size_t size, const char *format, ...)
{
    if (!out || size == 0) {
        errno = EINVAL;
        return -1;
    }
    va_list args;
    va_start(args, format);
    int n = vsnprintf(out, size, format, args);
    va_end(args);
    if (n < 0 || (size_t)n >= size) {
        out[0] = '\0';
        errno = EINVAL;
        return -1;
    }
    return 0;
}

char *text_upper_n(char *text, int n)
{
    for (int i = 0; i < n; i++) {
        // islower and toupper are undefined for negative values other than EOF, which a signed
        // char above 127 would give.
        unsigned char c = (unsigned char)text[i];
        if (islower(c))
            text[i] = (char)toupper(c);
    }
    return text;
}

char *text_append_flat(char *at, const char *text, const char *breaks)
{
    for (; *text; text++)
        *at++ = strchr(breaks, *text) ? ' ' : *text;
    return at;
}

int bytes_copy(const void *source, void *destination, int n)
{
    // memmove allows the two ranges to overlap. A zero or negative n copies nothing and still
    // returns 0.
    if (n > 0)
        memmove(destination, source, (size_t)n);
    return 0;
}

static void emit_debug(const char *line, void *context)
{
    (void)context;
    OutputDebugStringA(line);
}

void heap_dump(void) { heap_dump_to(emit_debug, NULL); }

// emit receives the same line buffer for each block, so it must copy any text it wants to keep. It
// also runs in the middle of the walk, where allocating or freeing would alter the heap being
// listed.
void heap_dump_to(void (*emit)(const char *line, void *context), void *context)
{
    char line[256];
    _HEAPINFO info;
    int used = 0, blocks = 0, status;

    // A null entry makes _heapwalk start at the first block; each call then advances info to the
    // next one.
    info._pentry = NULL;
    while ((status = _heapwalk(&info)) == _HEAPOK) {
        snprintf(line, sizeof line, "%6s block at %p of size %4.4lX\n", info._useflag == _USEDENTRY ? "USED" : "FREE",
                 (void *)info._pentry, (unsigned long)info._size);
        emit(line, context);
        if (info._useflag == _USEDENTRY)
            used++;
        // The cap bounds the output: after block 10000 has been emitted the function returns.
        if (++blocks >= 10000)
            return; /* the listing stops without a summary */
    }
    // The loop ends on the first status other than _HEAPOK, which tells a normal end from a
    // damaged heap.
    switch (status) {
    case _HEAPEMPTY: emit("OK - empty heap\n", context); break;
    case _HEAPEND:
        snprintf(line, sizeof line, "OK - end of heap %d Used\n", used);
        emit(line, context);
        break;
    case _HEAPBADBEGIN: emit("ERROR - bad start of heap\n", context); break;
    case _HEAPBADNODE: emit("ERROR - bad node in heap\n", context); break;
    case _HEAPBADPTR: emit("ERROR - bad pointer to heap\n", context); break;
    default: break;
    }
}
