/* filter: objects that turn a byte stream into another piece by piece, and the two
 * ways of running one: over a whole buffer (filter_transform) and as a stream that
 * filters what passes through it to or from another FILE (filter_stream_open).
 *
 * Input is written into a filter, output read out of it, and "end" says that no more
 * input follows. The base64 coder (base64.cpp) is the library's filter; the "data"
 * family of typed values converts through it. */
#ifndef TYPED_LIB_FILTER_H
#define TYPED_LIB_FILTER_H

#include <stdio.h>

struct filter {
    /* bytes copied out of the pending output (0 when none), -1 on error */
    int (*read)(struct filter *f, void *buf, int count);
    /* input bytes consumed, -1 on error (errno) */
    int (*write)(struct filter *f, const void *data, int len);
    /* no more input: pending partial input is completed into output; 0 or -1 */
    int (*end)(struct filter *f);
    /* forward: output size estimate for num input bytes; backward: input needed for
     * num output bytes */
    int (*convert)(struct filter *f, int num, int forward);
    /* releases the filter; the pointer becomes NULL */
    void (*destroy)(struct filter **fp);
    void *priv;
};

#define FILTER_KEEP_STREAM 1 /* the underlying FILE stays open at close */
#define FILTER_KEEP_FILTER 2 /* the filter stays alive at close */

int filter_read(struct filter *f, void *buf, int count);
int filter_write(struct filter *f, const void *data, int len);
int filter_end(struct filter *f);
int filter_convert(struct filter *f, int num, int forward);
void filter_destroy(struct filter **fp);

/* A stream FILE (mode "r": read through the filter from fp; "w": write through it to
 * fp), or NULL with errno (EINVAL for another mode). */
FILE *filter_stream_open(struct filter *f, int flags, FILE *fp, const char *mode);

/* Runs a whole buffer through the filter (ending it when final is set): the output
 * length with a NUL-terminated block of the memory type in *outputp, or -1 with
 * *outputp NULL. */
int filter_transform(struct filter *f, const void *input, int len, int final, unsigned char **outputp,
                     const char *mtype);

#endif
