/* structs_type_int: the integer families "uint", "int" and "hint".
 *
 * Eight size classes (args[0]) in three text styles (args[1]): unsigned decimal,
 * signed decimal, hexadecimal. Text is read with an automatic base in every style;
 * binary form is big-endian. Used by every described record and by the core's
 * "length" pseudo leaf. */
#ifndef TYPED_LIB_STRUCTS_TYPE_INT_H
#define TYPED_LIB_STRUCTS_TYPE_INT_H

#include "structs_generic.h"

enum structs_int_class {
    STRUCTS_INT_CLASS_CHAR = 0,
    STRUCTS_INT_CLASS_SHORT = 1,
    STRUCTS_INT_CLASS_INT = 2,
    STRUCTS_INT_CLASS_LONG = 3,
    STRUCTS_INT_CLASS_INT8 = 4,
    STRUCTS_INT_CLASS_INT16 = 5,
    STRUCTS_INT_CLASS_INT32 = 6,
    STRUCTS_INT_CLASS_INT64 = 7,
};

enum structs_int_style { STRUCTS_INT_UNSIGNED = 0, STRUCTS_INT_SIGNED = 1, STRUCTS_INT_HEX = 2 };

char *structs_int_ascify(const struct structs_type *type, const char *mtype, const void *data);
int structs_int_binify(const struct structs_type *type, const char *ascii, void *data, char *ebuf, size_t emax);

#define STRUCTS_INT_TYPE(family, size, sclass, style)                                                           \
    {                                                                                                           \
        (size), (family), STRUCTS_TYPE_PRIMITIVE, structs_bytes_init, structs_bytes_copy, structs_bytes_equal, \
            structs_int_ascify, structs_int_binify, structs_bytes_encode_reversed,                              \
            structs_bytes_decode_reversed, structs_nothing_free,                                                \
        {                                                                                                       \
            {(const void *)(uintptr_t)(sclass)}, {(const void *)(uintptr_t)(style)}, { NULL }                  \
        }                                                                                                       \
    }

extern const struct structs_type structs_type_char, structs_type_uchar, structs_type_hchar;
extern const struct structs_type structs_type_short, structs_type_ushort, structs_type_hshort;
extern const struct structs_type structs_type_int, structs_type_uint, structs_type_hint;
extern const struct structs_type structs_type_long, structs_type_ulong, structs_type_hlong;
extern const struct structs_type structs_type_int8, structs_type_uint8, structs_type_hint8;
extern const struct structs_type structs_type_int16, structs_type_uint16, structs_type_hint16;
extern const struct structs_type structs_type_int32, structs_type_uint32, structs_type_hint32;
extern const struct structs_type structs_type_int64, structs_type_uint64, structs_type_hint64;

#endif
