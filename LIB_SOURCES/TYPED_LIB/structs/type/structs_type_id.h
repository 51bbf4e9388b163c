/* structs_type_id: the "id" family, an unsigned value shown as the text of an id list.
 *
 * args[0] is the `structs_id` list; the value is 1, 2 or 4 bytes; the default is the
 * list's first value. Used for enumerations in described records. */
#ifndef TYPED_LIB_STRUCTS_TYPE_ID_H
#define TYPED_LIB_STRUCTS_TYPE_ID_H

#include "structs_generic.h"

int structs_id_init(const struct structs_type *type, void *data);
char *structs_id_ascify(const struct structs_type *type, const char *mtype, const void *data);
int structs_id_binify(const struct structs_type *type, const char *ascii, void *data, char *ebuf, size_t emax);

#define STRUCTS_ID_TYPE(list, size)                                                                           \
    {                                                                                                         \
        (size), "id", STRUCTS_TYPE_PRIMITIVE, structs_id_init, structs_bytes_copy, structs_bytes_equal,      \
            structs_id_ascify, structs_id_binify, structs_bytes_encode_reversed, structs_bytes_decode_reversed, \
            structs_nothing_free,                                                                             \
        {                                                                                                     \
            {(list)}, {NULL}, { NULL }                                                                       \
        }                                                                                                     \
    }

#endif
