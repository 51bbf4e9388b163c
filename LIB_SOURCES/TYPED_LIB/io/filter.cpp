/* filter: dispatchers, whole-buffer transforms and filter streams; see filter.h. */
#include "filter.h"

#include <errno.h>
#include <string.h>

#include "stdio_map.h"
#include "typed_mem.h"

// Runs a filter either over a whole buffer or behind a FILE made with funopen. Both ways repeat
// the same cycle: write a piece of input, read out what it produced, and after the last input call
// end and read the tail. The stdio names here are mapped to the stream wrappers, so the underlying
// FILE may itself be a funopen stream, even another filter stream.
#define STREAM_MTYPE "filter_stream"
#define PIECE 1024

int filter_read(struct filter *f, void *buf, int count) { return f->read(f, buf, count); }
int filter_write(struct filter *f, const void *data, int len) { return f->write(f, data, len); }
int filter_end(struct filter *f) { return f->end(f); }
int filter_convert(struct filter *f, int num, int forward) { return f->convert(f, num, forward); }

void filter_destroy(struct filter **fp)
{
    if (*fp != NULL)
        (*fp)->destroy(fp);
}

// Without final the filter is not ended, so a partial group stays in it for the next call. The
// filter remains the caller's in either case, and on success so does the block.
int filter_transform(struct filter *f, const void *input, int len, int final, unsigned char **outputp,
                     const char *mtype)
{
    const unsigned char *in = (const unsigned char *)input;
    // The 10 extra bytes cover what the estimate omits, such as padding and the NUL: one byte into
    // the encoder gives 2 + 10 = 12, enough for 4 characters and the NUL.
    int cap = filter_convert(f, len, 1) + 10;
    unsigned char *out = (unsigned char *)typed_mem_realloc(mtype, NULL, (size_t)cap);
    int olen = 0, r;
    if (out == NULL)
        goto fail;
    for (int done = 0; done < len;) {
        if ((r = filter_write(f, in + done, len - done < PIECE ? len - done : PIECE)) == -1)
            goto fail;
        if (r == 0) { /* a filter that takes nothing would never finish */
            errno = EIO;
            goto fail;
        }
        done += r;
        if ((r = filter_read(f, out + olen, cap - olen)) == -1)
            goto fail;
        olen += r;
    }
    if (final) {
        if (filter_end(f) == -1)
            goto fail;
        while ((r = filter_read(f, out + olen, cap - olen)) != 0) {
            if (r == -1)
                goto fail;
            olen += r;
            // With no space left a further read could only ask for 0 bytes; the check below
            // reports the overflow.
            if (olen == cap)
                break;
        }
    }
    /* The estimate must have left room for the NUL. */
    if (olen >= cap) {
        errno = EOVERFLOW;
        goto fail;
    }
    out[olen] = '\0';
    *outputp = out;
    return olen;
fail:
    int saved = errno;
    typed_mem_free(mtype, out);
    *outputp = NULL;
    errno = saved;
    return -1;
}

/* ---- filter streams ---- */

struct filter_stream {
    FILE *fp;
    struct filter *filter;
    int write; /* 1: a write stream */
    int done;  /* the underlying FILE reached its end */
    int flags;
    int error; /* a read stream's filter refused its input or its end: the errno */
};

/* Moves all pending output of the filter to the underlying FILE: 0, or -1 at a short
 * write. */
static int drain(struct filter_stream *fs)
{
    unsigned char piece[PIECE];
    int n;
    while ((n = filter_read(fs->filter, piece, sizeof(piece))) > 0)
        if (fwrite(piece, 1, (size_t)n, fs->fp) != (size_t)n)
            return -1;
    return n;
}

/* Writes the whole piece into the filter: a filter may take less than it is given
 * (a strict decoder stops at a byte it refuses), and what it does not take must
 * never be dropped unseen. 0, or -1 with errno when it fails or stops taking. */
static int feed(struct filter *f, const unsigned char *piece, int len)
{
    for (int done = 0; done < len;) {
        int r = filter_write(f, piece + done, len - done);
        if (r == -1)
            return -1;
        if (r == 0) {
            errno = EIO;
            return -1;
        }
        done += r;
    }
    return 0;
}

/* Input the filter refused ends the stream's data in an error, not in a short
 * text: the output made before it is handed out first, then every later read fails
 * (the engine sets the stream's error flag). */
static int stream_read(void *cookie, char *buf, int n)
{
    struct filter_stream *fs = (struct filter_stream *)cookie;
    if (n < 1)
        return 0;
    int total = 0;
    for (;;) {
        int r = filter_read(fs->filter, buf + total, n - total);
        if (r == -1)
            return -1;
        total += r;
        if (total == n)
            return total;
        if (fs->error != 0) {
            if (total > 0)
                return total;
            errno = fs->error;
            return -1;
        }
        if (fs->done)
            return total;
        int need = filter_convert(fs->filter, n - total, 0);
        if (need < 1)
            need = 1;
        unsigned char piece[PIECE];
        clearerr(fs->fp);
        size_t got = fread(piece, 1, need < PIECE ? (size_t)need : sizeof(piece), fs->fp);
        if (got == 0) {
            if (ferror(fs->fp))
                return total > 0 ? total : -1;
            fs->done = 1;
            if (filter_end(fs->filter) == -1)
                fs->error = errno != 0 ? errno : EIO;
            continue;
        }
        if (feed(fs->filter, piece, (int)got) == -1)
            fs->error = errno != 0 ? errno : EIO;
    }
}

static int stream_write(void *cookie, const char *data, int n)
{
    struct filter_stream *fs = (struct filter_stream *)cookie;
    int r = filter_write(fs->filter, data, n);
    // Draining after a write leaves only an incomplete group in the filter: of 4 bytes given to a
    // fresh encoder, 3 go out as 4 digits and 1 waits.
    if (r == -1 || drain(fs) == -1)
        return -1;
    return r;
}

/* Ends a write stream's filter and writes out what it still holds. A failure of any
 * step is the close's failure: the caller must know that output was lost. */
static int stream_close(void *cookie)
{
    struct filter_stream *fs = (struct filter_stream *)cookie;
    int r = 0;
    if (fs->write) {
        if (filter_end(fs->filter) == -1)
            r = -1;
        if (drain(fs) == -1)
            r = -1;
        // When the FILE is kept open no fclose follows, so this flush is what brings a late write
        // error to light.
        if (fflush(fs->fp) == EOF)
            r = -1;
    }
    if (!(fs->flags & FILTER_KEEP_STREAM) && fclose(fs->fp) == EOF)
        r = -1;
    if (!(fs->flags & FILTER_KEEP_FILTER))
        filter_destroy(&fs->filter);
    typed_mem_free(STREAM_MTYPE, fs);
    return r;
}

FILE *filter_stream_open(struct filter *f, int flags, FILE *fp, const char *mode)
{
    int write;
    if (strcmp(mode, "r") == 0)
        write = 0;
    else if (strcmp(mode, "w") == 0)
        write = 1;
    else {
        errno = EINVAL;
        return NULL;
    }
    struct filter_stream *fs = (struct filter_stream *)typed_mem_calloc(STREAM_MTYPE, 1, sizeof(*fs));
    if (fs == NULL)
        return NULL;
    fs->fp = fp;
    fs->filter = f;
    fs->write = write;
    fs->flags = flags;
    // The callback that is not NULL sets the direction; without a seek callback the stream has no
    // way to position. If this fails, the filter and fp are untouched and still the caller's.
    FILE *stream = funopen(fs, write ? NULL : stream_read, write ? stream_write : NULL, NULL, stream_close);
    if (stream == NULL) {
        int saved = errno;
        typed_mem_free(STREAM_MTYPE, fs);
        errno = saved;
    }
    return stream;
}
