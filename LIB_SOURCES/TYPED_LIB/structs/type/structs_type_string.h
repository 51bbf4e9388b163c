/* structs_type_string: heap strings ("string") and bounded inline strings
 * ("fixedstring").
 *
 * A "string" value is a pointer to a text allocated under args[0]; with args[1] 1 the
 * empty text is kept as null. A "fixedstring" holds its text inline in size bytes.
 * Both encode as the text with its NUL. The core's "field_name" pseudo leaf reuses the
 * string compare and text form. */
#ifndef TYPED_LIB_STRUCTS_TYPE_STRING_H
#define TYPED_LIB_STRUCTS_TYPE_STRING_H

#include "structs_generic.h"

int structs_string_init(const struct structs_type *type, void *data);
int structs_string_equal(const struct structs_type *type, const void *data1, const void *data2);
char *structs_string_ascify(const struct structs_type *type, const char *mtype, const void *data);
int structs_string_binify(const struct structs_type *type, const char *ascii, void *data, char *ebuf, size_t emax);
/* Encoding and decoding through the type's own text operations (shared by both). */
int structs_string_encode(const struct structs_type *type, const char *mtype, struct structs_encoding *code,
                          const void *data);
int structs_string_decode(const struct structs_type *type, const unsigned char *code, size_t cmax, void *data,
                          char *ebuf, size_t emax);
void structs_string_free(const struct structs_type *type, void *data);

int structs_fixedstring_equal(const struct structs_type *type, const void *data1, const void *data2);
char *structs_fixedstring_ascify(const struct structs_type *type, const char *mtype, const void *data);
int structs_fixedstring_binify(const struct structs_type *type, const char *ascii, void *data, char *ebuf,
                               size_t emax);

#define STRUCTS_STRING_TYPE(mtype, asnull)                                                                     \
    {                                                                                                          \
        sizeof(char *), "string", STRUCTS_TYPE_PRIMITIVE, structs_string_init, structs_text_copy,             \
            structs_string_equal, structs_string_ascify, structs_string_binify, structs_string_encode,         \
            structs_string_decode, structs_string_free,                                                        \
        {                                                                                                      \
            {(mtype)}, {(const void *)(uintptr_t)(asnull)}, { NULL }                                          \
        }                                                                                                      \
    }

#define STRUCTS_FIXEDSTRING_TYPE(bufsize)                                                                      \
    {                                                                                                          \
        (bufsize), "fixedstring", STRUCTS_TYPE_PRIMITIVE, structs_bytes_init, structs_bytes_copy,             \
            structs_fixedstring_equal, structs_fixedstring_ascify, structs_fixedstring_binify,                 \
            structs_string_encode, structs_string_decode, structs_nothing_free,                                \
        {                                                                                                      \
            {NULL}, {NULL}, { NULL }                                                                           \
        }                                                                                                      \
    }

#define STRUCTS_STRING_MTYPE "structs_type_string"

extern const struct structs_type structs_type_string;      /* empty kept as "" */
extern const struct structs_type structs_type_string_null; /* empty kept as null */
extern const struct structs_type structs_type_fixedstring24;

#endif
