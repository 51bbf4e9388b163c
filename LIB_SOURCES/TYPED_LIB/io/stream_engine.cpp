/* stream_engine: buffering, refill and flush, seeks, pushback and line reads; see
 * stream_engine.h (formatted input is in stream_scan.cpp). */
#include "stream_engine.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "typed_mem.h"

// One memory type covers both the I/O buffer and the line buffer of engine_getln, so each release
// below has to name it too.
#define BUF_MTYPE "funopen.buffer"

enum { MODE_FULL = 0, MODE_LINE = 64, MODE_NONE = 4 };

// No buffer is made here, so engine_setvbuf can still choose the mode and size before the first
// transfer. The position starts as unknown (-1) and is learned from the seek callback by the first
// tell or seek.
void engine_init(struct stream_engine *s, int mode, void *cookie, stream_read_t *readfn, stream_write_t *writefn,
                 stream_seek_t *seekfn, stream_close_t *closefn)
{
    memset(s, 0, sizeof(*s));
    s->mode = mode;
    s->cookie = cookie;
    s->readfn = readfn;
    s->writefn = writefn;
    s->seekfn = seekfn;
    s->closefn = closefn;
    s->bufmode = MODE_FULL;
    s->offset = -1;
}

// Returning EOF lets a caller set the flag, set errno and leave in one statement. The flag stays
// set, since no read or write in this file clears it.
static int fail(struct stream_engine *s, int error)
{
    s->err = 1;
    errno = error;
    return EOF;
}

/* The buffer, made at first use: one byte for an unbuffered stream. */
static int have_buffer(struct stream_engine *s)
{
    if (s->buf != NULL)
        return 0;
    // An unbuffered stream gets one byte so that the write loop needs no special case: each byte
    // fills the buffer and is flushed at once.
    size_t size = s->bufmode == MODE_NONE ? 1 : s->bufsize != 0 ? s->bufsize : ENGINE_DEFAULT_BUFSIZE;
    if ((s->buf = (unsigned char *)typed_mem_realloc(BUF_MTYPE, NULL, size)) == NULL)
        return fail(s, ENOMEM);
    s->bufsize = size;
    s->buf_owned = 1;
    return 0;
}

/* Writes the pending output; on failure the output is dropped and the error flag set. */
static int flush_output(struct stream_engine *s)
{
    size_t done = 0;
    while (done < s->wlen) {
        // The callback may take less than it is offered. With 10 bytes pending and 4 taken, the
        // next round offers the remaining 6 from buf + 4.
        int n = s->writefn(s->cookie, (const char *)s->buf + done, (int)(s->wlen - done));
        // A return of 0 counts as a failure because retrying could loop forever. It gets EIO here,
        // while a negative return keeps the errno that the callback left.
        if (n <= 0) {
            s->wlen = 0;
            s->err = 1;
            if (n == 0)
                errno = EIO;
            return EOF;
        }
        done += (size_t)n;
        if (s->offset != -1)
            s->offset += n;
    }
    s->wlen = 0;
    return 0;
}

/* Gives up buffered input before writing or seeking: the callbacks' side is moved back
 * over what was read ahead, when it can be. */
static void drop_input(struct stream_engine *s)
{
    // Pushed-back bytes count as unread too. With the callbacks at 512, 100 bytes buffered and 2
    // pushed back, the seek goes back 102 to 410, where the reader stands.
    size_t unread = s->rend - s->rpos + (size_t)s->npushback;
    if (unread > 0 && s->seekfn != NULL) {
        int64_t r = s->seekfn(s->cookie, -(int64_t)unread, SEEK_CUR);
        s->offset = r < 0 ? -1 : r;
    }
    s->rpos = s->rend = 0;
    s->npushback = 0;
}

static int refill(struct stream_engine *s)
{
    if (!(s->mode & ENGINE_READ))
        return fail(s, EBADF);
    // Input and output share buf, so pending output has to leave before the read callback
    // overwrites it.
    if (s->wlen > 0 && flush_output(s) == EOF)
        return EOF;
    /* The end of data sticks until a seek or clearerr. */
    if (s->eof || have_buffer(s) == EOF)
        return EOF;
    int n = s->readfn(s->cookie, (char *)s->buf, (int)s->bufsize);
    if (n < 0) {
        s->err = 1;
        return EOF;
    }
    if (n == 0) {
        s->eof = 1;
        return EOF;
    }
    s->rpos = 0;
    s->rend = (size_t)n;
    // The offset now marks the end of the buffered block, not the reader's place; engine_tell
    // subtracts what is still unread.
    if (s->offset != -1)
        s->offset += n;
    return 0;
}

int engine_getc(struct stream_engine *s)
{
    // Pushed-back bytes come out last in, first out, and ahead of anything in buf.
    if (s->npushback > 0)
        return s->pushback[--s->npushback];
    if (s->rpos == s->rend && refill(s) == EOF)
        return EOF;
    return s->buf[s->rpos++];
}

int engine_ungetc(struct stream_engine *s, int c)
{
    if (c == EOF || s->npushback == ENGINE_PUSHBACK)
        return EOF;
    if (!(s->mode & ENGINE_READ))
        return fail(s, EBADF);
    s->pushback[s->npushback++] = (unsigned char)c;
    // Pushing back makes data available again, so the end-of-file mark goes. Once the byte is
    // read, the next refill asks the callback again.
    s->eof = 0;
    return (unsigned char)c;
}

size_t engine_read(struct stream_engine *s, void *buf, size_t size, size_t count)
{
    if (size == 0 || count == 0)
        return 0;
    unsigned char *out = (unsigned char *)buf;
    size_t want = size * count, got = 0;
    while (got < want) {
        if (s->npushback > 0) {
            out[got++] = s->pushback[--s->npushback];
            continue;
        }
        if (s->rpos == s->rend && refill(s) == EOF)
            break;
        size_t n = s->rend - s->rpos;
        if (n > want - got)
            n = want - got;
        memcpy(out + got, s->buf + s->rpos, n);
        s->rpos += n;
        got += n;
    }
    // Only whole items are counted, though the bytes of a partial one are consumed: with size 4
    // and 10 bytes left, the result is 2 and all 10 are gone.
    return got / size;
}

/* Makes the stream ready for output. */
static int start_output(struct stream_engine *s)
{
    if (!(s->mode & ENGINE_WRITE))
        return fail(s, EBADF);
    if (s->rpos != s->rend || s->npushback > 0)
        drop_input(s);
    return have_buffer(s);
}

size_t engine_write(struct stream_engine *s, const void *buf, size_t size, size_t count)
{
    if (size == 0 || count == 0)
        return 0;
    if (start_output(s) == EOF)
        return 0;
    const unsigned char *in = (const unsigned char *)buf;
    size_t want = size * count, done = 0;
    bool newline = false;
    while (done < want) {
        // There is room for at least one byte here, because a full buffer is flushed as soon as it
        // fills, so the loop always advances.
        size_t n = s->bufsize - s->wlen;
        if (n > want - done)
            n = want - done;
        memcpy(s->buf + s->wlen, in + done, n);
        if (s->bufmode == MODE_LINE && memchr(in + done, '\n', n) != NULL)
            newline = true;
        s->wlen += n;
        done += n;
        // With an empty 512-byte buffer, a write of 1300 bytes flushes twice and leaves 276
        // pending.
        if (s->wlen == s->bufsize && flush_output(s) == EOF)
            return 0;
    }
    // Line mode flushes once per call, after the whole text is stored, so characters after the
    // last newline go out as well.
    if ((newline || s->bufmode == MODE_NONE) && s->wlen > 0 && flush_output(s) == EOF)
        return 0;
    return count;
}

int engine_putc(struct stream_engine *s, int c)
{
    unsigned char byte = (unsigned char)c;
    // The unsigned byte is returned, so writing 0xFF gives 255 and cannot be mistaken for EOF.
    return engine_write(s, &byte, 1, 1) == 1 ? byte : EOF;
}

char *engine_gets(struct stream_engine *s, char *buf, int n)
{
    if (n <= 0)
        return NULL;
    int i = 0;
    // One place is kept for the NUL. With n equal to 1 nothing is read and the result is an empty
    // string.
    while (i < n - 1) {
        int c = engine_getc(s);
        if (c == EOF) {
            if (i == 0)
                return NULL;
            break;
        }
        buf[i++] = (char)c;
        if (c == '\n')
            break;
    }
    buf[i] = '\0';
    return buf;
}

int engine_puts(struct stream_engine *s, const char *text)
{
    size_t len = strlen(text);
    // engine_write returns 0 for an empty item, which the test below would take for a failure.
    if (len == 0)
        return 0;
    return engine_write(s, text, len, 1) == 1 ? 0 : EOF;
}

char *engine_getln(struct stream_engine *s, size_t *len)
{
    size_t n = 0;
    for (;;) {
        int c = engine_getc(s);
        if (c == EOF)
            break;
        if (n == s->line_size) {
            // The line buffer grows through 64, 192 and 448 bytes and is kept for later calls. The
            // stream owns it, so a returned line lasts only until the next call or the close.
            size_t size = s->line_size * 2 + 64;
            char *line = (char *)typed_mem_realloc(BUF_MTYPE, s->line, size);
            if (line == NULL) {
                fail(s, ENOMEM);
                return NULL;
            }
            s->line = line;
            s->line_size = size;
        }
        s->line[n++] = (char)c;
        if (c == '\n')
            break;
    }
    *len = n;
    // The line has no NUL, so the caller must use *len. Data that ends without a newline is still
    // returned as a last line.
    return n > 0 ? s->line : NULL;
}

int engine_flush(struct stream_engine *s)
{
    if (!(s->mode & ENGINE_WRITE)) {
        errno = EBADF;
        return EOF;
    }
    return s->wlen > 0 ? flush_output(s) : 0;
}

int engine_purge(struct stream_engine *s)
{
    s->wlen = 0;
    s->rpos = s->rend = 0;
    s->npushback = 0;
    return 0;
}

int engine_seek(struct stream_engine *s, int64_t offset, int whence)
{
    if (s->seekfn == NULL) {
        errno = ESPIPE;
        return -1;
    }
    // Pending output belongs at the old position and must be written before the callbacks move.
    if (s->wlen > 0 && flush_output(s) == EOF)
        return -1;
    // The caller counts from the reader's place, but the callbacks are ahead by the unread bytes:
    // with 100 unread, a move of +10 becomes -90.
    if (whence == SEEK_CUR)
        offset -= (int64_t)(s->rend - s->rpos) + s->npushback;
    s->rpos = s->rend = 0;
    s->npushback = 0;
    int64_t r = s->seekfn(s->cookie, offset, whence);
    if (r < 0) {
        s->offset = -1;
        return -1;
    }
    s->offset = r;
    s->eof = 0;
    return 0;
}

int64_t engine_tell(struct stream_engine *s)
{
    if (s->seekfn == NULL) {
        errno = ESPIPE;
        return -1;
    }
    if (s->offset == -1) {
        /* Learn where the callbacks stand; buffered data is counted below. */
        int64_t r = s->seekfn(s->cookie, 0, SEEK_CUR);
        if (r < 0)
            return -1;
        s->offset = r;
    }
    // Unread input lies behind the callbacks' position and pending output ahead of it. Offset 512
    // with 412 bytes unread gives 100; offset 1000 with 20 bytes pending gives 1020.
    return s->offset - (int64_t)(s->rend - s->rpos) - s->npushback + (int64_t)s->wlen;
}

int engine_setvbuf(struct stream_engine *s, char *buf, int mode, size_t size)
{
    if (mode != MODE_FULL && mode != MODE_LINE && mode != MODE_NONE) {
        errno = EINVAL;
        return -1;
    }
    // Data still in the old buffer has to be written out or given back before that buffer is
    // replaced.
    if (s->wlen > 0 && flush_output(s) == EOF)
        return -1;
    if (s->rpos != s->rend)
        drop_input(s);
    // Only a buffer made by have_buffer is freed; one passed in by the caller stays the caller's.
    if (s->buf_owned)
        typed_mem_free(BUF_MTYPE, s->buf);
    s->buf = NULL;
    s->buf_owned = 0;
    s->bufmode = mode;
    s->bufsize = size != 0 ? size : ENGINE_DEFAULT_BUFSIZE;
    if (buf != NULL && mode != MODE_NONE) {
        s->buf = (unsigned char *)buf;
        s->bufsize = size != 0 ? size : ENGINE_DEFAULT_BUFSIZE;
    }
    return 0;
}

int engine_close(struct stream_engine *s)
{
    int r = 0;
    // A failed flush is remembered but does not stop the close: the callback still runs and the
    // buffers are still released.
    if ((s->mode & ENGINE_WRITE) && s->wlen > 0 && flush_output(s) == EOF)
        r = EOF;
    if (s->closefn != NULL && s->closefn(s->cookie) < 0)
        r = EOF;
    if (s->buf_owned)
        typed_mem_free(BUF_MTYPE, s->buf);
    typed_mem_free(BUF_MTYPE, s->line);
    s->buf = NULL;
    s->line = NULL;
    // With no mode bits left, a later refill or write on this stream fails with EBADF.
    s->mode = 0;
    return r;
}
