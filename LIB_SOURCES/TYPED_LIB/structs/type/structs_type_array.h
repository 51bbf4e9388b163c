/* structs_type_array: the variable array ("array": a counted run of elements in one
 * block under args[1]) and the fixed array (args[2] elements inline), and the
 * operations that change a variable array's length through a dotted path.
 *
 * Both share the bitmap binary form (the variable array with its count in front,
 * big-endian) and have no text form. Used by described records with lists and by the
 * typed allocator's usage report. */
#ifndef TYPED_LIB_STRUCTS_TYPE_ARRAY_H
#define TYPED_LIB_STRUCTS_TYPE_ARRAY_H

#include "structs_generic.h"

int structs_array_copy(const struct structs_type *type, const void *from, void *to);
int structs_array_equal(const struct structs_type *type, const void *data1, const void *data2);
int structs_array_encode(const struct structs_type *type, const char *mtype, struct structs_encoding *code,
                         const void *data);
int structs_array_decode(const struct structs_type *type, const unsigned char *code, size_t cmax, void *data,
                         char *ebuf, size_t emax);
void structs_array_free(const struct structs_type *type, void *data);

int structs_fixedarray_init(const struct structs_type *type, void *data);
int structs_fixedarray_copy(const struct structs_type *type, const void *from, void *to);
int structs_fixedarray_equal(const struct structs_type *type, const void *data1, const void *data2);
int structs_fixedarray_encode(const struct structs_type *type, const char *mtype, struct structs_encoding *code,
                              const void *data);
int structs_fixedarray_decode(const struct structs_type *type, const unsigned char *code, size_t cmax, void *data,
                              char *ebuf, size_t emax);
void structs_fixedarray_free(const struct structs_type *type, void *data);

int structs_array_length(const struct structs_type *type, const char *name, const void *data);
int structs_array_delete(const struct structs_type *type, const char *name, uint32_t index, void *data);
int structs_array_insert(const struct structs_type *type, const char *name, uint32_t index, void *data);
int structs_array_reset(const struct structs_type *type, const char *name, void *data);
int structs_array_set_length(const struct structs_type *type, const char *name, uint32_t length, void *data,
                             int do_init);
int structs_array_grow_for_path(const struct structs_type *type, const char *name, void *data);

#define STRUCTS_ARRAY_TYPE(etype, mtype, ename)                                                                  \
    {                                                                                                            \
        sizeof(struct structs_array), "array", STRUCTS_TYPE_ARRAY, structs_bytes_init, structs_array_copy,      \
            structs_array_equal, structs_unsupported_ascify, structs_unsupported_binify, structs_array_encode,   \
            structs_array_decode, structs_array_free,                                                            \
        {                                                                                                        \
            {(etype)}, {(mtype)}, { (ename) }                                                                    \
        }                                                                                                        \
    }

/* The library defines no fixed-array record of its own; the family name is ours. */
#define STRUCTS_FIXEDARRAY_TYPE(etype, esize, count)                                                             \
    {                                                                                                            \
        (esize) * (count), "fixedarray", STRUCTS_TYPE_FIXEDARRAY, structs_fixedarray_init,                      \
            structs_fixedarray_copy, structs_fixedarray_equal, structs_unsupported_ascify,                       \
            structs_unsupported_binify, structs_fixedarray_encode, structs_fixedarray_decode,                    \
            structs_fixedarray_free,                                                                             \
        {                                                                                                        \
            {(etype)}, {NULL}, { (const void *)(uintptr_t)(count) }                                              \
        }                                                                                                        \
    }

#endif
