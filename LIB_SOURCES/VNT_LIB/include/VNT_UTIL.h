/* VNT_UTIL: bit rows (most significant bit first), single-precision arithmetic on
 * floats given by pointer, counted upper-casing, flattening of a text into one line,
 * bounded formatting, a source-first byte copy and a diagnostic heap listing to the
 * debugger stream. */
#ifndef VNT_UTIL_H
#define VNT_UTIL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void bits_set(unsigned char *row, int n);
void bits_clear(unsigned char *row, int n);
int bits_test(const unsigned char *row, int n);

float float_add(const float *a, const float *b);
float float_subtract(const float *a, const float *b);
float float_multiply(const float *a, const float *b);
float float_divide(const float *a, const float *b);
float float_negate(const float *a);
float float_narrow(double x);

char *text_upper_n(char *text, int n);
/* Copies text to at with each character of breaks replaced by a blank, so that a
 * value put into a line of a text file ends no line there ("\r\n") nor opens a
 * column ("\t" too). Writes no terminator; returns the new end. */
char *text_append_flat(char *at, const char *text, const char *breaks);
/* snprintf that refuses a cut result, so a cut path or name is never used as a
 * whole one: 0, or -1 with errno EINVAL and out emptied (also for no room at all). */
int text_format_bounded(char *out, size_t size, const char *format, ...) __attribute__((format(gnu_printf, 3, 4)));
int bytes_copy(const void *source, void *destination, int n);
void heap_dump(void);
/* The same listing, line by line to emit instead of the debugger stream. */
void heap_dump_to(void (*emit)(const char *line, void *context), void *context);

#ifdef __cplusplus
}
#endif

#endif
