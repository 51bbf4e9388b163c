/* structs_type_fixeddata: the "fixeddata" family, size bytes inline shown as
 * lowercase hexadecimal; binary form is the bytes unchanged. */
#ifndef TYPED_LIB_STRUCTS_TYPE_FIXEDDATA_H
#define TYPED_LIB_STRUCTS_TYPE_FIXEDDATA_H

#include "structs_generic.h"

/* Declares the hexadecimal text operations for inline byte arrays and the initializer that binds
   them into a type descriptor. The caller owns the text that ascify allocates under mtype. Binify
   returns 0, or -1 with errno EINVAL and a message for ebuf when the digits do not match the
   type's size. */
char *structs_fixeddata_ascify(const struct structs_type *type, const char *mtype, const void *data);
int structs_fixeddata_binify(const struct structs_type *type, const char *ascii, void *data, char *ebuf,
                             size_t emax);

/* Hexadecimal digit value, or -1 (shared with the "data" family). */
int structs_hex_digit(int c);
/* Sixteen digits plus the terminating NUL. */
extern const char structs_hex_digits[17];

/* The size is in bytes: 16 gives a 32-digit text. The bytes lie inside the value itself, hence
   structs_nothing_free. */
#define STRUCTS_FIXEDDATA_TYPE(size)                                                                             \
    {                                                                                                            \
        (size), "fixeddata", STRUCTS_TYPE_PRIMITIVE, structs_bytes_init, structs_bytes_copy, structs_bytes_equal, \
            structs_fixeddata_ascify, structs_fixeddata_binify, structs_bytes_encode, structs_bytes_decode,      \
            structs_nothing_free,                                                                                \
        {                                                                                                        \
            {NULL}, {NULL}, { NULL }                                                                             \
        }                                                                                                        \
    }

#endif
