/* stream_engine: the buffered stream behind every funopen stream.
 *
 * The classic buffered stdio behaviour over four caller callbacks: a buffer filled by
 * the read callback and drained by the write callback, full, line or no buffering,
 * position tracking for seeks and tells, pushback, line reads, and formatted input.
 * Called only by the stream layer's wrappers (stream.cpp), which hold the stream's
 * lock around each call; errors are reported the stdio way (EOF or -1 with errno, the
 * stream's error and end-of-file flags). */
#ifndef TYPED_LIB_STREAM_ENGINE_H
#define TYPED_LIB_STREAM_ENGINE_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

typedef int stream_read_t(void *cookie, char *buf, int n);
typedef int stream_write_t(void *cookie, const char *buf, int n);
typedef int64_t stream_seek_t(void *cookie, int64_t offset, int whence);
typedef int stream_close_t(void *cookie);

#define ENGINE_READ 1
#define ENGINE_WRITE 2
#define ENGINE_DEFAULT_BUFSIZE 512
#define ENGINE_PUSHBACK 8

struct stream_engine {
    int mode; /* ENGINE_READ | ENGINE_WRITE */
    void *cookie;
    stream_read_t *readfn;
    stream_write_t *writefn;
    stream_seek_t *seekfn;
    stream_close_t *closefn;
    unsigned char *buf; /* null until first use */
    size_t bufsize;
    int buf_owned;
    int bufmode; /* 0 full, 64 line, 4 none: the standard library's values */
    size_t rpos, rend; /* unread buffered input [rpos, rend) */
    size_t wlen;       /* pending output at the start of buf */
    unsigned char pushback[ENGINE_PUSHBACK];
    int npushback;
    int64_t offset; /* position of the callbacks' side, -1 while unknown */
    int eof, err;
    char *line; /* fgetln's buffer */
    size_t line_size;
};

void engine_init(struct stream_engine *s, int mode, void *cookie, stream_read_t *readfn, stream_write_t *writefn,
                 stream_seek_t *seekfn, stream_close_t *closefn);
/* Flushes, calls the close callback and releases the buffers: 0, or EOF when the
 * flush or the close callback failed. */
int engine_close(struct stream_engine *s);

int engine_getc(struct stream_engine *s);
int engine_ungetc(struct stream_engine *s, int c);
int engine_putc(struct stream_engine *s, int c);
size_t engine_read(struct stream_engine *s, void *buf, size_t size, size_t count);
size_t engine_write(struct stream_engine *s, const void *buf, size_t size, size_t count);
char *engine_gets(struct stream_engine *s, char *buf, int n);
int engine_puts(struct stream_engine *s, const char *text);
char *engine_getln(struct stream_engine *s, size_t *len);
int engine_flush(struct stream_engine *s);
int engine_purge(struct stream_engine *s);
int engine_seek(struct stream_engine *s, int64_t offset, int whence);
int64_t engine_tell(struct stream_engine *s);
int engine_setvbuf(struct stream_engine *s, char *buf, int mode, size_t size);
int engine_vscanf(struct stream_engine *s, const char *fmt, va_list args);

#endif
