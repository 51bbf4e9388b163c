/* structs_type_struct: the "structure" family, a record described by a field table.
 *
 * Its operations apply the fields' operations in table order; its binary form is the
 * bitmap form of structs_composite.h; it has no text form (text goes leaf by leaf
 * through paths). Used by every described record. */
#ifndef TYPED_LIB_STRUCTS_TYPE_STRUCT_H
#define TYPED_LIB_STRUCTS_TYPE_STRUCT_H

#include "structs_generic.h"

int structs_struct_init(const struct structs_type *type, void *data);
int structs_struct_copy(const struct structs_type *type, const void *from, void *to);
int structs_struct_equal(const struct structs_type *type, const void *data1, const void *data2);
int structs_struct_encode(const struct structs_type *type, const char *mtype, struct structs_encoding *code,
                          const void *data);
int structs_struct_decode(const struct structs_type *type, const unsigned char *code, size_t cmax, void *data,
                          char *ebuf, size_t emax);
void structs_struct_free(const struct structs_type *type, void *data);

#define STRUCTS_STRUCT_TYPE(sname, fields)                                                                       \
    {                                                                                                            \
        sizeof(sname), "structure", STRUCTS_TYPE_STRUCTURE, structs_struct_init, structs_struct_copy,           \
            structs_struct_equal, structs_unsupported_ascify, structs_unsupported_binify, structs_struct_encode, \
            structs_struct_decode, structs_struct_free,                                                          \
        {                                                                                                        \
            {(fields)}, {NULL}, { NULL }                                                                         \
        }                                                                                                        \
    }

#endif
