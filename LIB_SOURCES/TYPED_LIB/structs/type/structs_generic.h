/* structs_generic: the operations that many families share.
 *
 * Plain bytes (init, copy, equal, encode, decode, with the byte order as in memory or
 * reversed, which on the little-endian machines this runs on is big-endian), copying
 * through the text form, the refusals of families that lack an operation, and the
 * empty uninit. Installed in the type records of type/ and of the libraries that
 * define their own families. */
#ifndef TYPED_LIB_STRUCTS_GENERIC_H
#define TYPED_LIB_STRUCTS_GENERIC_H

#include "structs.h"

int structs_bytes_init(const struct structs_type *type, void *data);
int structs_bytes_copy(const struct structs_type *type, const void *from, void *to);
int structs_bytes_equal(const struct structs_type *type, const void *data1, const void *data2);
int structs_bytes_encode(const struct structs_type *type, const char *mtype, struct structs_encoding *code,
                         const void *data);
int structs_bytes_decode(const struct structs_type *type, const unsigned char *code, size_t cmax, void *data,
                         char *ebuf, size_t emax);
int structs_bytes_encode_reversed(const struct structs_type *type, const char *mtype, struct structs_encoding *code,
                                  const void *data);
int structs_bytes_decode_reversed(const struct structs_type *type, const unsigned char *code, size_t cmax,
                                  void *data, char *ebuf, size_t emax);
int structs_text_copy(const struct structs_type *type, const void *from, void *to);

int structs_unsupported_init(const struct structs_type *type, void *data);
int structs_unsupported_copy(const struct structs_type *type, const void *from, void *to);
int structs_unsupported_equal(const struct structs_type *type, const void *data1, const void *data2);
int structs_unsupported_encode(const struct structs_type *type, const char *mtype, struct structs_encoding *code,
                               const void *data);
char *structs_unsupported_ascify(const struct structs_type *type, const char *mtype, const void *data);
int structs_unsupported_binify(const struct structs_type *type, const char *ascii, void *data, char *ebuf,
                               size_t emax);
int structs_unsupported_decode(const struct structs_type *type, const unsigned char *code, size_t cmax, void *data,
                               char *ebuf, size_t emax);
void structs_nothing_free(const struct structs_type *type, void *data);

/* A family's message into the caller's buffer: bounded, through "%s", nothing when
 * the buffer size is 0. */
void structs_message(char *ebuf, size_t emax, const char *text);

#endif
