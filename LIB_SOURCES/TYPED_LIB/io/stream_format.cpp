/* stream_format: the allocating formatter; see stream_format.h. */
#include "stream_format.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

int stream_vasprintf_sized(char **out, unsigned *size_out, const char *fmt, va_list args)
{
    char *buf = NULL;
    /* Sizes 1000, 2000, 4000, 8000, then the cap: doubling from 500. */
    for (unsigned size = 1000;; size = size * 2 > STREAM_FORMAT_MAX ? STREAM_FORMAT_MAX : size * 2) {
        /* The old contents need not survive: each round formats from scratch. */
        free(buf);
        buf = (char *)malloc(size);
        if (buf == NULL) {
            *out = NULL;
            errno = ENOMEM;
            return -1;
        }
        va_list copy;
        va_copy(copy, args);
        /* The C99 formatter reports the whole length even when it truncates. */
        int len = __mingw_vsnprintf(buf, size, fmt, copy);
        va_end(copy);
        if (len < 0)
            break;
        if ((unsigned)len + 1 <= size) {
            *out = buf;
            if (size_out != NULL)
                *size_out = size;
            return len;
        }
        if (size == STREAM_FORMAT_MAX)
            break;
    }
    free(buf);
    *out = NULL;
    return -1;
}

int stream_vasprintf(char **out, const char *fmt, va_list args) { return stream_vasprintf_sized(out, NULL, fmt, args); }

int stream_asprintf(char **out, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int r = stream_vasprintf(out, fmt, args);
    va_end(args);
    return r;
}
