/* structs_type_float: the "float" and "double" families.
 *
 * Shown with "%.16g"; read with a checked conversion that refuses what the type
 * cannot hold; compared numerically; binary form big-endian. */
#ifndef TYPED_LIB_STRUCTS_TYPE_FLOAT_H
#define TYPED_LIB_STRUCTS_TYPE_FLOAT_H

#include "structs_generic.h"

/* Declares the operations shared by float and double and the initializer that builds either
   descriptor. Equality compares numbers rather than bytes, while init and copy use the generic
   byte operations and encoding uses the reversed byte ones. Binify leaves data untouched when it
   refuses the text, returning -1 with errno EINVAL. */
int structs_float_equal(const struct structs_type *type, const void *data1, const void *data2);
char *structs_float_ascify(const struct structs_type *type, const char *mtype, const void *data);
int structs_float_binify(const struct structs_type *type, const char *ascii, void *data, char *ebuf, size_t emax);

/* The size and is_double arguments must agree, because the operations choose between float and
   double access by the flag in args[0] and do not look at the size. */
#define STRUCTS_FLOAT_TYPE(family, size, is_double)                                                              \
    {                                                                                                            \
        (size), (family), STRUCTS_TYPE_PRIMITIVE, structs_bytes_init, structs_bytes_copy, structs_float_equal,  \
            structs_float_ascify, structs_float_binify, structs_bytes_encode_reversed,                           \
            structs_bytes_decode_reversed, structs_nothing_free,                                                 \
        {                                                                                                        \
            {(const void *)(uintptr_t)(is_double)}, {NULL}, { NULL }                                            \
        }                                                                                                        \
    }

extern const struct structs_type structs_type_float;
extern const struct structs_type structs_type_double;

#endif
