/* structs_type_int: integer text forms; see structs_type_int.h. */
#include "structs_type_int.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Defines the integer descriptors and converts their values to and from text. Each descriptor
// carries a size class in args[0], which indexes the width and format tables, and a style in
// args[1], which selects the format column. Output loads the value both zero-extended and
// sign-extended, then prints the one its style needs. Input parses to 64 bits, checks the range
// for the width and stores the low bytes.
#define INT_CLASSES 8

// Indexed by enum structs_int_class, so the order must match it. The long class is 4 bytes here
// whatever the platform's own long is.
static const unsigned class_bytes[INT_CLASSES] = {1, 2, 4, 4, 1, 2, 4, 8};
/* Formats by class and style; the 64-bit class is formatted apart. */
static const char *const class_formats[INT_CLASSES][3] = {
    {"%u", "%d", "0x%02x"}, {"%u", "%d", "0x%x"}, {"%u", "%d", "0x%x"},     {"%lu", "%ld", "0x%lx"},
    {"%u", "%d", "0x%02x"}, {"%u", "%d", "0x%x"}, {"%u", "%d", "0x%x"},     {NULL, NULL, NULL},
};

/* The three styles of one size class: unsigned, signed and hexadecimal. */
#define INT_FAMILY(n, bytes, sclass)                                                                 \
    const struct structs_type structs_type_u##n = STRUCTS_INT_TYPE("uint", bytes, sclass, STRUCTS_INT_UNSIGNED); \
    const struct structs_type structs_type_##n = STRUCTS_INT_TYPE("int", bytes, sclass, STRUCTS_INT_SIGNED);     \
    const struct structs_type structs_type_h##n = STRUCTS_INT_TYPE("hint", bytes, sclass, STRUCTS_INT_HEX);

// Each use defines three descriptors; this one gives structs_type_uchar, structs_type_char and
// structs_type_hchar.
INT_FAMILY(char, 1, STRUCTS_INT_CLASS_CHAR)
INT_FAMILY(short, 2, STRUCTS_INT_CLASS_SHORT)
INT_FAMILY(int, 4, STRUCTS_INT_CLASS_INT)
INT_FAMILY(long, 4, STRUCTS_INT_CLASS_LONG)
INT_FAMILY(int8, 1, STRUCTS_INT_CLASS_INT8)
INT_FAMILY(int16, 2, STRUCTS_INT_CLASS_INT16)
INT_FAMILY(int32, 4, STRUCTS_INT_CLASS_INT32)
INT_FAMILY(int64, 8, STRUCTS_INT_CLASS_INT64)

char *structs_int_ascify(const struct structs_type *type, const char *mtype, const void *data)
{
    uint32_t sclass = type->args[0].u;
    uint32_t style = type->args[1].u;
    // Both values index the format table, so they are checked before any use.
    if (sclass >= INT_CLASSES || style > 2) {
        errno = EDOM;
        return NULL;
    }
    char buf[32];
    bool is_signed = style == STRUCTS_INT_SIGNED;
    uint64_t u = 0;
    int64_t s = 0;
    switch (class_bytes[sclass]) {
    case 1:
        u = *(const uint8_t *)data;
        s = *(const int8_t *)data;
        break;
    case 2:
        // Copying into the low bytes of a zeroed u zero-extends the value on a little-endian
        // machine.
        memcpy(&u, data, 2);
        // Narrowing to the signed width first makes the widening extend the sign: 0xfeff becomes
        // -257 in s and stays 65279 in u.
        s = (int16_t)(uint16_t)u;
        break;
    case 4:
        memcpy(&u, data, 4);
        s = (int32_t)(uint32_t)u;
        break;
    default:
        memcpy(&u, data, 8);
        s = (int64_t)u;
        break;
    }
    // This class must be handled before the table is used, since its format row is null.
    if (sclass == STRUCTS_INT_CLASS_INT64) {
        if (style == STRUCTS_INT_HEX)
            snprintf(buf, sizeof(buf), "0x%llx", (unsigned long long)u);
        else if (is_signed)
            snprintf(buf, sizeof(buf), "%lld", (long long)s);
        else
            snprintf(buf, sizeof(buf), "%llu", (unsigned long long)u);
    } else if (sclass == STRUCTS_INT_CLASS_LONG) {
        // The casts match the l length modifier, as long may be wider than the 4 bytes stored.
        if (is_signed)
            snprintf(buf, sizeof(buf), class_formats[sclass][style], (long)s);
        else
            snprintf(buf, sizeof(buf), class_formats[sclass][style], (unsigned long)u);
    } else {
        if (is_signed)
            snprintf(buf, sizeof(buf), class_formats[sclass][style], (int)s);
        else
            snprintf(buf, sizeof(buf), class_formats[sclass][style], (unsigned)u);
    }
    return typed_mem_strdup(mtype, buf);
}

int structs_int_binify(const struct structs_type *type, const char *ascii, void *data, char *ebuf, size_t emax)
{
    uint32_t sclass = type->args[0].u;
    if (sclass >= INT_CLASSES) {
        errno = EDOM;
        return -1;
    }
    char *end;
    errno = 0;
    // Base 0 takes the base from the prefix: "0x1f" is 31, "010" is 8 and "10" is ten.
    long long v = strtoll(ascii, &end, 0);
    bool overflow = errno == ERANGE;
    if (end == ascii) {
        structs_message(ebuf, emax, "invalid integer value");
        errno = EINVAL;
        return -1;
    }
    while (isspace((unsigned char)*end))
        end++;
    if (*end != '\0') {
        errno = EINVAL;
        return -1;
    }
    unsigned bits = class_bytes[sclass] * 8;
    /* The union of the width's signed and unsigned ranges, except for 64 bits where
     * the signed range is all a 64-bit conversion can give. */
    bool in_range = !overflow && !(type->args[1].u == STRUCTS_INT_UNSIGNED && v < 0);
    // For 8 bits this allows -128 to 255, so "255" given to a signed type is stored as 0xff and
    // shown as -1. The unsigned style has already lost its negatives. The 64-bit class is kept out
    // because shifting by 64 is undefined.
    if (in_range && bits < 64)
        in_range = v >= -(1LL << (bits - 1)) && v <= (long long)((1ULL << bits) - 1);
    if (!in_range) {
        structs_message(ebuf, emax, "integer value is out of range");
        errno = EINVAL;
        return -1;
    }
    // Conversion to unsigned keeps the two's complement pattern, so the low bytes are right for
    // negative values: -2 in 2 bytes is 0xfffe.
    uint64_t u = (uint64_t)v;
    memcpy(data, &u, class_bytes[sclass]); /* little-endian: the low bytes come first */
    return 0;
}
