/* structs_composite: the binary form that structures, variable arrays and fixed arrays
 * share (private to the library's composite families).
 *
 * A bitmap says which members differ from their type's default value (bit i mod 8,
 * from the least significant, of byte i / 8); only those members' encodings follow,
 * in member order. Used by structs_type_struct.cpp and structs_type_array.cpp. */
#ifndef TYPED_LIB_STRUCTS_COMPOSITE_H
#define TYPED_LIB_STRUCTS_COMPOSITE_H

#include "structs.h"

/* Member i of a composite value: its type, and its storage in *datap. */
typedef const struct structs_type *structs_member_fn(const void *ctx, uint32_t i, void **datap);

/* A new scratch block (under "TEMPORARY") holding the type's default value, or null;
 * released with structs_default_free. */
void *structs_default_new(const struct structs_type *type);
void structs_default_free(const struct structs_type *type, void *value);

/* Bytes of the bitmap of count members, computed in 64 bits (no wrap near 2^32). */
uint64_t structs_bitmap_size(uint64_t count);

/* Encodes count members after a prefix of prefix_len bytes (the array count, big-endian,
 * or nothing). edefault: the members' shared default value, or null to build each
 * member's own. */
int structs_composite_encode(const char *mtype, struct structs_encoding *code, const unsigned char *prefix,
                             size_t prefix_len, uint32_t count, structs_member_fn *member, const void *ctx,
                             const void *edefault);

/* Decodes count members from the bitmap at code (the caller has checked that the
 * bitmap fits in cmax): decoded where the bit is set, initialised to the default
 * elsewhere. The bytes consumed, or -1 with every member done released again. */
int structs_composite_decode(const unsigned char *code, size_t cmax, uint32_t count, structs_member_fn *member,
                             const void *ctx, char *ebuf, size_t emax);

#endif
