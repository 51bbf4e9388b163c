/* stream_format: formatted output into a new heap text.
 *
 * The allocating formatter that the platform's standard library lacks in the form the
 * library needs: the typed allocator's formatting (typed_mem.cpp) and the streams'
 * formatted output (stream.cpp) are built on it. The text is a block of the C
 * runtime's heap that the caller releases with free(). Texts of 15000 characters or
 * more are refused. */
#ifndef TYPED_LIB_STREAM_FORMAT_H
#define TYPED_LIB_STREAM_FORMAT_H

#include <stdarg.h>

/* Largest buffer the formatter grows to; a text needs its NUL inside it. */
#define STREAM_FORMAT_MAX 15000

/* Length of the text in *out, or -1 with *out NULL (ENOMEM when memory ran out). */
int stream_vasprintf(char **out, const char *fmt, va_list args);
int stream_asprintf(char **out, const char *fmt, ...) __attribute__((format(gnu_printf, 2, 3)));

/* Formats into a heap buffer grown from 1000 bytes by doubling up to the limit;
 * *size_out gets the final buffer's size (what the tests of the sizes look at). */
int stream_vasprintf_sized(char **out, unsigned *size_out, const char *fmt, va_list args);

#endif
