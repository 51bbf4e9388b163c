/* structs_type_data: the "data" family, variable-length bytes {u32 length; bytes}.
 *
 * The bytes live under args[1]; the text form is base64 (args[0] NULL: the standard
 * alphabet; another text: that alphabet) or lowercase hexadecimal (args[0] ""); the
 * binary form is a 4-byte big-endian length and the bytes. */
#ifndef TYPED_LIB_STRUCTS_TYPE_DATA_H
#define TYPED_LIB_STRUCTS_TYPE_DATA_H

#include "structs_generic.h"

struct structs_data {
    uint32_t length;
    unsigned char *data;
};

#ifndef _WIN64
static_assert(sizeof(struct structs_data) == 8, "data value layout");
#endif

int structs_data_copy(const struct structs_type *type, const void *from, void *to);
int structs_data_equal(const struct structs_type *type, const void *data1, const void *data2);
char *structs_data_ascify(const struct structs_type *type, const char *mtype, const void *data);
int structs_data_binify(const struct structs_type *type, const char *ascii, void *data, char *ebuf, size_t emax);
int structs_data_encode(const struct structs_type *type, const char *mtype, struct structs_encoding *code,
                        const void *data);
int structs_data_decode(const struct structs_type *type, const unsigned char *code, size_t cmax, void *data,
                        char *ebuf, size_t emax);
void structs_data_free(const struct structs_type *type, void *data);

#define STRUCTS_DATA_MTYPE "structs_data"

#define STRUCTS_DATA_TYPE(charmap, mtype)                                                                      \
    {                                                                                                          \
        sizeof(struct structs_data), "data", STRUCTS_TYPE_PRIMITIVE, structs_bytes_init, structs_data_copy,   \
            structs_data_equal, structs_data_ascify, structs_data_binify, structs_data_encode,                 \
            structs_data_decode, structs_data_free,                                                            \
        {                                                                                                      \
            {(charmap)}, {(mtype)}, { NULL }                                                                   \
        }                                                                                                      \
    }

extern const struct structs_type structs_type_data;    /* base64 */
extern const struct structs_type structs_type_hexdata; /* hexadecimal */

#endif
