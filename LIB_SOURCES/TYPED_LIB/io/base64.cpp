/* base64: encoder and decoder filters; see base64.h. */
#include "base64.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>

#include "lib_assert.h"
#include "typed_mem.h"

// Turns bytes into base64 text and back, behind the callback table of struct filter. A create
// function checks the alphabet, allocates the filter with its private state and fills in the
// callbacks. Write gathers input in a small pending group, three bytes for the encoder or four
// digits for the decoder, and converts a full group into the output buffer, from which read takes
// it. End completes a leftover group and belongs after the last write, since writes that follow it
// fail with EPIPE.
#define ENCODER_MTYPE "base64_encoder"
#define DECODER_MTYPE "base64_decoder"
#define ALPHABET_LEN 65
// Digit values run from 0 to 63, so 254 and 255 can mark table entries that are not digits.
#define DIGIT_PAD 254
#define DIGIT_NONE 255

const char base64_rfc4648_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

// The length is tested first, so the loop stays inside the string and a NUL can't be one of the 65
// characters. A repeated character, including a pad equal to a digit, is refused because it could
// not be decoded to one value.
int base64_check_alphabet(const char *alphabet)
{
    bool seen[256] = {false};
    if (strlen(alphabet) != ALPHABET_LEN) {
        errno = EINVAL;
        return -1;
    }
    for (int i = 0; i < ALPHABET_LEN; i++) {
        unsigned char c = (unsigned char)alphabet[i];
        if (seen[c]) {
            errno = EINVAL;
            return -1;
        }
        seen[c] = true;
    }
    return 0;
}

/* Output held until read, growing as needed; shared by both directions. */
struct output {
    unsigned char *buf;
    int len;
    int cap;
};

// Makes room for need more bytes after len. The writers call it before they take the input of a
// group, so a failed allocation loses no data.
static int output_room(struct output *o, int need, const char *mtype)
{
    if (o->cap - o->len >= need)
        return 0;
    // Doubling keeps many small groups from causing a reallocation apiece: an empty buffer gets 31
    // bytes, and with 30 held and 4 wanted the new size is 30 * 2 + 31 = 91.
    int cap = o->len * 2 + 31;
    if (cap < o->len + need)
        cap = o->len + need;
    unsigned char *buf = (unsigned char *)typed_mem_realloc(mtype, o->buf, (size_t)cap);
    if (buf == NULL)
        return -1;
    // The struct changes only after success; on failure it still names the old block and size.
    o->buf = buf;
    o->cap = cap;
    return 0;
}

// Unread output starts at buf[0] because the rest is moved down after a read. With 10 bytes held
// and count 4, 4 are copied out, 6 move to the front and len becomes 6. An empty buffer gives 0,
// which means nothing is pending.
static int output_read(struct output *o, void *buf, int count)
{
    int n = count < o->len ? count : o->len;
    memcpy(buf, o->buf, (size_t)n);
    memmove(o->buf, o->buf + n, (size_t)(o->len - n));
    o->len -= n;
    return n;
}

/* A failure of a filter's own mutex leaves no safe way on. */
static void lock(pthread_mutex_t *m)
{
    int r = pthread_mutex_lock(m);
    LIB_ASSERT(r == 0);
}

static void unlock(pthread_mutex_t *m)
{
    int r = pthread_mutex_unlock(m);
    LIB_ASSERT(r == 0);
}

/* ---- encoder ---- */

struct encoder {
    pthread_mutex_t mutex;
    char *alphabet;
    // Input bytes that don't yet make a group; between operations there are at most 2.
    unsigned char pending[3];
    int npending;
    struct output out;
    int ended;
};

// Splits 24 bits into four 6-bit indexes into the alphabet. In the standard alphabet the bytes 77,
// 97, 110 give 19, 22, 5, 46, which is "TWFu". The caller must have made room for 4 bytes.
static void encode_group(struct encoder *e, const unsigned char in[3], int pads)
{
    unsigned char a = in[0], b = in[1], c = in[2];
    unsigned char *d = e->out.buf + e->out.len;
    d[0] = (unsigned char)e->alphabet[a >> 2];
    d[1] = (unsigned char)e->alphabet[((a << 4) & 63) | (b >> 4)];
    d[2] = (unsigned char)e->alphabet[((b << 2) & 63) | (c >> 6)];
    d[3] = (unsigned char)e->alphabet[c & 63];
    // Pads overwrite digits from the end: the single byte 77 with pads 2 first gives "TQAA", then
    // "TQ==".
    for (int i = 0; i < pads; i++)
        d[3 - i] = (unsigned char)e->alphabet[64];
    e->out.len += 4;
}

static int encoder_write(struct filter *f, const void *data, int len)
{
    struct encoder *e = (struct encoder *)f->priv;
    const unsigned char *in = (const unsigned char *)data;
    if (e->ended) {
        errno = EPIPE;
        return -1;
    }
    int done = 0;
    while (done < len) {
        // Locking per group lets a reader in another thread in between the groups of a long write.
        lock(&e->mutex);
        /* a group whose digits find no room is not taken */
        if (e->npending + (len - done) >= 3 && output_room(&e->out, 4, ENCODER_MTYPE) == -1) {
            unlock(&e->mutex);
            // Bytes already taken are reported as a short count; -1 is left for the case where
            // none were.
            return done > 0 ? done : -1;
        }
        while (done < len && e->npending < 3)
            e->pending[e->npending++] = in[done++];
        if (e->npending == 3) {
            encode_group(e, e->pending, 0);
            e->npending = 0;
        }
        unlock(&e->mutex);
    }
    return done;
}

// Pads out the 1 or 2 leftover bytes. If there is no room, the bytes stay pending and ended stays
// 0, so the call can be repeated.
static int encoder_end(struct filter *f)
{
    struct encoder *e = (struct encoder *)f->priv;
    lock(&e->mutex);
    int r = 0;
    if (e->npending > 0) {
        if (output_room(&e->out, 4, ENCODER_MTYPE) == -1) {
            r = -1;
        } else {
            // The zeros fill the low bits of the last real digit; the digits made of zeros alone
            // are replaced by pads.
            unsigned char group[3] = {0, 0, 0};
            memcpy(group, e->pending, (size_t)e->npending);
            encode_group(e, group, 3 - e->npending);
            e->npending = 0;
        }
    }
    if (r == 0)
        e->ended = 1;
    unlock(&e->mutex);
    return r;
}

static int encoder_read(struct filter *f, void *buf, int count)
{
    struct encoder *e = (struct encoder *)f->priv;
    lock(&e->mutex);
    int n = output_read(&e->out, buf, count);
    unlock(&e->mutex);
    return n;
}

// Both results are rounded up, and padding is not counted: 3 bytes give 4 digits, but 1 byte gives
// an estimate of 2 where end produces 4. A caller that sizes a buffer with it has to add some
// slack.
static int encoder_convert(struct filter *, int num, int forward)
{
    return forward ? (4 * num + 2) / 3 : (3 * num + 3) / 4;
}

static void encoder_destroy(struct filter **fp)
{
    struct filter *f = *fp;
    struct encoder *e = (struct encoder *)f->priv;
    pthread_mutex_destroy(&e->mutex);
    typed_mem_free(ENCODER_MTYPE, e->alphabet);
    typed_mem_free(ENCODER_MTYPE, e->out.buf);
    typed_mem_free(ENCODER_MTYPE, e);
    typed_mem_free(ENCODER_MTYPE, f);
    *fp = NULL;
}

/* The filter record and its private state, or NULL. */
static struct filter *filter_new(const char *mtype, size_t priv_size)
{
    // Zeroed memory is the starting state for both directions: nothing pending, an empty output,
    // not ended.
    struct filter *f = (struct filter *)typed_mem_calloc(mtype, 1, sizeof(*f));
    if (f == NULL)
        return NULL;
    if ((f->priv = typed_mem_calloc(mtype, 1, priv_size)) == NULL) {
        int saved = errno;
        typed_mem_free(mtype, f);
        errno = saved;
        return NULL;
    }
    return f;
}

// For a create function that fails halfway. Whatever the private state points to must be released
// first; errno keeps the value of the failure.
static void filter_free(struct filter *f, const char *mtype)
{
    int saved = errno;
    typed_mem_free(mtype, f->priv);
    typed_mem_free(mtype, f);
    errno = saved;
}

struct filter *base64_encoder_create(const char *alphabet)
{
    if (alphabet == NULL)
        alphabet = base64_rfc4648_alphabet;
    if (base64_check_alphabet(alphabet) == -1)
        return NULL;
    struct filter *f = filter_new(ENCODER_MTYPE, sizeof(struct encoder));
    if (f == NULL)
        return NULL;
    struct encoder *e = (struct encoder *)f->priv;
    if ((e->alphabet = typed_mem_strdup(ENCODER_MTYPE, alphabet)) == NULL) {
        filter_free(f, ENCODER_MTYPE);
        return NULL;
    }
    int r = pthread_mutex_init(&e->mutex, NULL);
    if (r != 0) {
        typed_mem_free(ENCODER_MTYPE, e->alphabet);
        filter_free(f, ENCODER_MTYPE);
        // The pthread call returns its error code instead of setting errno, so errno is set here,
        // after the frees.
        errno = r;
        return NULL;
    }
    f->read = encoder_read;
    f->write = encoder_write;
    f->end = encoder_end;
    f->convert = encoder_convert;
    f->destroy = encoder_destroy;
    return f;
}

/* ---- decoder ---- */

struct decoder {
    pthread_mutex_t mutex;
    // Maps an input byte to its digit value, DIGIT_PAD or DIGIT_NONE.
    unsigned char table[256];
    // Digit values, not characters; at most 3 wait between operations.
    unsigned char pending[4];
    int npending;
    struct output out;
    char pad;
    int ended;
    int strict;
    int padded; /* a pad character has been seen */
};

// Joins 6-bit values into bytes: 19, 22, 5, 46 give 77, 97, 110. Four digits yield 3 bytes, three
// yield 2 and two yield 1. All four slots are read whatever ndigits is, so the caller must zero
// the unused ones.
static void decode_group(struct decoder *d, int ndigits)
{
    unsigned char *p = d->pending;
    unsigned char bytes[3] = {(unsigned char)(p[0] << 2 | p[1] >> 4), (unsigned char)(p[1] << 4 | p[2] >> 2),
                              (unsigned char)(p[2] << 6 | p[3])};
    int n = ndigits == 4 ? 3 : ndigits == 3 ? 2 : 1;
    memcpy(d->out.buf + d->out.len, bytes, (size_t)n);
    d->out.len += n;
}

static int decoder_write(struct filter *f, const void *data, int len)
{
    struct decoder *d = (struct decoder *)f->priv;
    const unsigned char *in = (const unsigned char *)data;
    if (d->ended) {
        errno = EPIPE;
        return -1;
    }
    int done = 0;
    while (done < len) {
        lock(&d->mutex);
        // Room for a whole group is made before a digit is taken, so decode_group can't run out of
        // space.
        if (output_room(&d->out, 3, DECODER_MTYPE) == -1) {
            unlock(&d->mutex);
            return done > 0 ? done : -1;
        }
        for (; done < len && d->npending < 4; done++) {
            unsigned char v = d->table[in[done]];
            // A pad is consumed but fills no slot, so pads don't complete a group; the leftover
            // digits wait for decoder_end.
            if (v == DIGIT_PAD) {
                d->padded = 1;
                continue;
            }
            /* After a pad the data has ended: a strict decoder takes no more digits. */
            if (v == DIGIT_NONE || (d->padded && d->strict)) {
                if (!d->strict)
                    continue;
                unlock(&d->mutex);
                errno = EINVAL;
                // The count stops just before the refused character. A caller that resumes from
                // there gets -1 on the next write, while the digits before it stay pending.
                return done > 0 ? done : -1;
            }
            d->pending[d->npending++] = v;
        }
        if (d->npending == 4) {
            decode_group(d, 4);
            d->npending = 0;
        }
        unlock(&d->mutex);
    }
    return done;
}

static int decoder_end(struct filter *f)
{
    struct decoder *d = (struct decoder *)f->priv;
    lock(&d->mutex);
    int r = 0;
    if (d->npending == 1 && d->strict) {
        /* one digit holds only 6 bits: no byte can come of it */
        errno = EINVAL;
        r = -1;
    } else if (d->npending > 0) {
        if (output_room(&d->out, 3, DECODER_MTYPE) == -1) {
            r = -1;
        } else {
            // For "TQ==" the digits 19 and 16 are pending; with two zeros added they decode to the
            // single byte 77. The number of pads plays no part here.
            memset(d->pending + d->npending, 0, (size_t)(4 - d->npending));
            decode_group(d, d->npending);
        }
    }
    if (r == 0) {
        d->npending = 0;
        d->ended = 1;
    }
    unlock(&d->mutex);
    return r;
}

static int decoder_read(struct filter *f, void *buf, int count)
{
    struct decoder *d = (struct decoder *)f->priv;
    lock(&d->mutex);
    int n = output_read(&d->out, buf, count);
    unlock(&d->mutex);
    return n;
}

// The encoder's two formulas with the directions swapped: 4 digits give 3 bytes, and 3 wanted
// bytes need 4 digits.
static int decoder_convert(struct filter *, int num, int forward)
{
    return forward ? (3 * num + 3) / 4 : (4 * num + 2) / 3;
}

static void decoder_destroy(struct filter **fp)
{
    struct filter *f = *fp;
    struct decoder *d = (struct decoder *)f->priv;
    pthread_mutex_destroy(&d->mutex);
    typed_mem_free(DECODER_MTYPE, d->out.buf);
    typed_mem_free(DECODER_MTYPE, d);
    typed_mem_free(DECODER_MTYPE, f);
    *fp = NULL;
}

struct filter *base64_decoder_create(const char *alphabet, int strict)
{
    if (alphabet == NULL)
        alphabet = base64_rfc4648_alphabet;
    if (base64_check_alphabet(alphabet) == -1)
        return NULL;
    struct filter *f = filter_new(DECODER_MTYPE, sizeof(struct decoder));
    if (f == NULL)
        return NULL;
    struct decoder *d = (struct decoder *)f->priv;
    d->strict = strict;
    d->pad = alphabet[64];
    // Bytes outside the alphabet keep this mark. The table replaces the alphabet string, so unlike
    // the encoder the decoder keeps no copy of it.
    memset(d->table, DIGIT_NONE, sizeof(d->table));
    for (int i = 0; i < ALPHABET_LEN; i++) {
        unsigned char c = (unsigned char)alphabet[i];
        if (c != 0)
            d->table[c] = i == 64 ? DIGIT_PAD : (unsigned char)i;
    }
    int r = pthread_mutex_init(&d->mutex, NULL);
    if (r != 0) {
        filter_free(f, DECODER_MTYPE);
        errno = r;
        return NULL;
    }
    f->read = decoder_read;
    f->write = decoder_write;
    f->end = decoder_end;
    f->convert = decoder_convert;
    f->destroy = decoder_destroy;
    return f;
}
