/* structs_type_data: variable-length byte data; see structs_type_data.h. */
#include "structs_type_data.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>

#include "base64.h"
#include "structs_type_fixeddata.h"

// Handles byte strings kept as a length and an allocated block: copying, comparing, and turning
// them into text or a length-prefixed binary form and back. is_hex selects the text form for both
// directions, either the hexadecimal loops here or a base64 filter. An empty value is stored as
// length 0 with a null pointer, and the functions that build values keep to that. They overwrite
// the target without releasing it, so an old value must be freed first.
const struct structs_type structs_type_data = STRUCTS_DATA_TYPE(NULL, STRUCTS_DATA_MTYPE);
const struct structs_type structs_type_hexdata = STRUCTS_DATA_TYPE("", STRUCTS_DATA_MTYPE);

// The null test comes first because a null args[0] is valid and selects base64 with the standard
// alphabet.
static bool is_hex(const struct structs_type *type) { return type->args[0].s != NULL && *type->args[0].s == '\0'; }

int structs_data_copy(const struct structs_type *type, const void *from, void *to)
{
    const struct structs_data *src = (const struct structs_data *)from;
    struct structs_data *dst = (struct structs_data *)to;
    // Emptied before the allocation, so a failure leaves a valid empty value; the length is set
    // only once the bytes are there.
    dst->length = 0;
    dst->data = NULL;
    if (src->length == 0)
        return 0;
    if ((dst->data = (unsigned char *)typed_mem_realloc(type->args[1].s, NULL, src->length)) == NULL)
        return -1;
    memcpy(dst->data, src->data, src->length);
    dst->length = src->length;
    return 0;
}

int structs_data_equal(const struct structs_type *, const void *data1, const void *data2)
{
    const struct structs_data *a = (const struct structs_data *)data1;
    const struct structs_data *b = (const struct structs_data *)data2;
    // memcmp is skipped for empty values, whose pointers may be null.
    return a->length == b->length && (a->length == 0 || memcmp(a->data, b->data, a->length) == 0);
}

char *structs_data_ascify(const struct structs_type *type, const char *mtype, const void *data)
{
    const struct structs_data *d = (const struct structs_data *)data;
    if (is_hex(type)) {
        // Two digits a byte and the terminator: 3 bytes need 7 characters. The text is allocated
        // under mtype and passes to the caller.
        char *text = (char *)typed_mem_realloc(mtype, NULL, (size_t)d->length * 2 + 1);
        if (text == NULL)
            return NULL;
        for (uint32_t i = 0; i < d->length; i++) {
            // The high four bits come first, so 0x3f becomes "3f".
            text[2 * i] = structs_hex_digits[d->data[i] >> 4];
            text[2 * i + 1] = structs_hex_digits[d->data[i] & 0x0f];
        }
        text[(size_t)d->length * 2] = '\0';
        return text;
    }
    struct filter *enc = base64_encoder_create(type->args[0].s);
    if (enc == NULL)
        return NULL;
    unsigned char *text;
    int r = filter_transform(enc, d->data, (int)d->length, 1, &text, mtype);
    // Destroying the filter may change errno, so the error of the transform is kept across it.
    int saved = errno;
    filter_destroy(&enc);
    errno = saved;
    return r == -1 ? NULL : (char *)text;
}

static int hex_binify(const struct structs_type *type, const char *ascii, struct structs_data *d, char *ebuf,
                      size_t emax)
{
    const char *mtype = type->args[1].s;
    // Two digits make one byte, so half the text, rounded up, is enough. White space only leaves
    // room over: "0a ff" has 5 characters, reserves 3 bytes and fills 2.
    size_t max = (strlen(ascii) + 1) / 2;
    unsigned char *buf = (unsigned char *)typed_mem_realloc(mtype, NULL, max);
    if (buf == NULL)
        return -1;
    uint32_t n = 0;
    for (;;) {
        // White space is skipped between pairs, not inside one: "0a ff" is read, "0 a" is refused.
        while (isspace((unsigned char)*ascii))
            ascii++;
        if (*ascii == '\0')
            break;
        int hi = structs_hex_digit((unsigned char)ascii[0]);
        // The terminator is tested before the second digit is looked up. This also separates the
        // two messages: "abc" stops at "c" with an odd length, while "ag" has a non-hex character.
        int lo = hi == -1 || ascii[1] == '\0' ? -1 : structs_hex_digit((unsigned char)ascii[1]);
        if (lo == -1) {
            structs_message(ebuf, emax, hi != -1 && ascii[1] == '\0' ? "odd length hex sequence"
                                                                     : "non-hex character seen");
            typed_mem_free(mtype, buf);
            return -1;
        }
        buf[n++] = (unsigned char)(hi << 4 | lo);
        ascii += 2;
    }
    // Text with no digits gives the usual empty value, so the unused block is returned.
    if (n == 0) {
        typed_mem_free(mtype, buf);
        buf = NULL;
    }
    d->length = n;
    d->data = buf;
    return 0;
}

int structs_data_binify(const struct structs_type *type, const char *ascii, void *data, char *ebuf, size_t emax)
{
    struct structs_data *d = (struct structs_data *)data;
    if (is_hex(type))
        return hex_binify(type, ascii, d, ebuf, emax);
    struct filter *dec = base64_decoder_create(type->args[0].s, 1);
    if (dec == NULL)
        return -1;
    unsigned char *bytes;
    int r = filter_transform(dec, ascii, (int)strlen(ascii), 1, &bytes, type->args[1].s);
    int saved = errno;
    filter_destroy(&dec);
    // d is not written on this path. errno is restored after the message, so the caller sees the
    // decoder's error.
    if (r == -1) {
        structs_message(ebuf, emax, "invalid encoded binary data");
        errno = saved;
        return -1;
    }
    // An empty result may still come with a block; it is freed to keep the null pointer of empty
    // values.
    if (r == 0) {
        typed_mem_free(type->args[1].s, bytes);
        bytes = NULL;
    }
    d->length = (uint32_t)r;
    d->data = bytes;
    return 0;
}

// An empty value still produces the four length bytes. The buffer is handed over in code,
// allocated under mtype rather than the type's own args[1].
int structs_data_encode(const struct structs_type *, const char *mtype, struct structs_encoding *code,
                        const void *data)
{
    const struct structs_data *d = (const struct structs_data *)data;
    unsigned char *buf = (unsigned char *)typed_mem_realloc(mtype, NULL, (size_t)d->length + 4);
    if (buf == NULL)
        return -1;
    buf[0] = (unsigned char)(d->length >> 24);
    buf[1] = (unsigned char)(d->length >> 16);
    buf[2] = (unsigned char)(d->length >> 8);
    buf[3] = (unsigned char)d->length;
    if (d->length > 0)
        memcpy(buf + 4, d->data, d->length);
    code->data = buf;
    code->length = d->length + 4;
    return 0;
}

int structs_data_decode(const struct structs_type *type, const unsigned char *code, size_t cmax, void *data,
                        char *ebuf, size_t emax)
{
    struct structs_data *d = (struct structs_data *)data;
    uint32_t len = cmax >= 4 ? (uint32_t)code[0] << 24 | (uint32_t)code[1] << 16 | (uint32_t)code[2] << 8 | code[3] : 0;
    // The order matters: cmax - 4 is computed only when cmax is at least 4, as it would wrap
    // otherwise. With cmax 6 and a length of 3, 2 < 3 refuses the input.
    if (cmax < 4 || cmax - 4 < len) {
        structs_message(ebuf, emax, "encoded data is corrupted");
        errno = EINVAL;
        return -1;
    }
    d->length = 0;
    d->data = NULL;
    if (len > 0) {
        if ((d->data = (unsigned char *)typed_mem_realloc(type->args[1].s, NULL, len)) == NULL)
            return -1;
        memcpy(d->data, code + 4, len);
        d->length = len;
    }
    // Tells the caller how far to advance; bytes after the value are allowed and ignored.
    return (int)len + 4;
}

void structs_data_free(const struct structs_type *type, void *data)
{
    struct structs_data *d = (struct structs_data *)data;
    typed_mem_free(type->args[1].s, d->data);
    // Leaves an empty value, so no pointer to the freed block remains.
    d->length = 0;
    d->data = NULL;
}
