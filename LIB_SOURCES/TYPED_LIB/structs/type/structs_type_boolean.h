/* structs_type_boolean: the "boolean" family.
 *
 * Stored in a byte (args[0] 0) or a 32-bit int (args[0] 1); shown with one of the
 * word pairs (args[1]), read back from any pair without regard to case. */
#ifndef TYPED_LIB_STRUCTS_TYPE_BOOLEAN_H
#define TYPED_LIB_STRUCTS_TYPE_BOOLEAN_H

#include "structs_generic.h"

enum structs_bool_words {
    STRUCTS_BOOL_FALSE_TRUE = 0,
    STRUCTS_BOOL_NO_YES = 1,
    STRUCTS_BOOL_OFF_ON = 2,
    STRUCTS_BOOL_DISABLED_ENABLED = 3,
    STRUCTS_BOOL_0_1 = 4,
};

char *structs_boolean_ascify(const struct structs_type *type, const char *mtype, const void *data);
int structs_boolean_binify(const struct structs_type *type, const char *ascii, void *data, char *ebuf, size_t emax);

#define STRUCTS_BOOLEAN_TYPE(size, as_int, words)                                                                \
    {                                                                                                            \
        (size), "boolean", STRUCTS_TYPE_PRIMITIVE, structs_bytes_init, structs_bytes_copy, structs_bytes_equal, \
            structs_boolean_ascify, structs_boolean_binify, structs_bytes_encode_reversed,                       \
            structs_bytes_decode_reversed, structs_nothing_free,                                                 \
        {                                                                                                        \
            {(const void *)(uintptr_t)(as_int)}, {(const void *)(uintptr_t)(words)}, { NULL }                   \
        }                                                                                                        \
    }

extern const struct structs_type structs_type_boolean_char;       /* False/True in a byte */
extern const struct structs_type structs_type_boolean_int;        /* False/True in an int */
extern const struct structs_type structs_type_boolean_char_01;    /* 0/1 */
extern const struct structs_type structs_type_boolean_int_01;
extern const struct structs_type structs_type_boolean_char_onoff; /* Off/On */
extern const struct structs_type structs_type_boolean_int_onoff;

#endif
