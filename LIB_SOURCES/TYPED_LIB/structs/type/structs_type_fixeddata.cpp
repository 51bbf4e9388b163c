/* structs_type_fixeddata: fixed-length byte data; see structs_type_fixeddata.h. */
#include "structs_type_fixeddata.h"

#include <ctype.h>
#include <errno.h>

// Converts between raw bytes and hexadecimal text, two digits per byte with the high nibble first.
// The text form is built from this table, so it is lowercase without separators, while reading
// takes either case and skips whitespace. Both directions are governed by type->size: with size 2,
// "0A ff" is read as bytes 0x0a and 0xff and written back as "0aff".
const char structs_hex_digits[17] = "0123456789abcdef";

int structs_hex_digit(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

char *structs_fixeddata_ascify(const struct structs_type *type, const char *mtype, const void *data)
{
    char *text = (char *)typed_mem_realloc(mtype, NULL, type->size * 2 + 1);
    if (text == NULL)
        return NULL;
    const unsigned char *bytes = (const unsigned char *)data;
    // Byte i fills characters 2i and 2i+1, so the terminator lands at 2 * size, the last byte
    // allocated.
    for (size_t i = 0; i < type->size; i++) {
        text[2 * i] = structs_hex_digits[bytes[i] >> 4];
        text[2 * i + 1] = structs_hex_digits[bytes[i] & 0x0f];
    }
    text[type->size * 2] = '\0';
    return text;
}

static int refuse(char *ebuf, size_t emax, const char *text)
{
    structs_message(ebuf, emax, text);
    errno = EINVAL;
    return -1;
}

int structs_fixeddata_binify(const struct structs_type *type, const char *ascii, void *data, char *ebuf,
                             size_t emax)
{
    unsigned char *bytes = (unsigned char *)data;
    for (size_t i = 0; i < type->size; i++) {
        int nibbles[2];
        for (int n = 0; n < 2; n++) {
            // Whitespace is skipped before each nibble, so even the two digits of one byte may
            // stand apart.
            while (isspace((unsigned char)*ascii))
                ascii++;
            if (*ascii == '\0')
                return refuse(ebuf, emax, "hex string is too short");
            if ((nibbles[n] = structs_hex_digit((unsigned char)*ascii++)) == -1)
                return refuse(ebuf, emax, "non-hex character seen");
        }
        bytes[i] = (unsigned char)(nibbles[0] << 4 | nibbles[1]);
    }
    // All size bytes are filled by now, so only whitespace may follow.
    while (isspace((unsigned char)*ascii))
        ascii++;
    if (*ascii != '\0')
        return refuse(ebuf, emax, "hex string is too long");
    return 0;
}
