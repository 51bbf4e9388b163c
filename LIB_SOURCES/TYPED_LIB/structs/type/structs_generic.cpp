/* structs_generic: operations shared by many families; see structs_generic.h. */
#include "structs_generic.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

// Supplies ready-made operations for type records, driven by the record's size rather than by
// knowledge of the value. The byte operations treat a value as type->size raw bytes, with one
// encoder serving both byte orders, while the text copy goes through the record's own ascify and
// binify. Operations a family lacks fail with ENOSYS, and those given a message buffer also
// explain why through this helper, which accepts a null buffer and cuts long text to fit.
void structs_message(char *ebuf, size_t emax, const char *text)
{
    if (ebuf != NULL && emax > 0)
        snprintf(ebuf, emax, "%s", text);
}

int structs_bytes_init(const struct structs_type *type, void *data)
{
    // All zero bytes is thus the default value of such a type, and a composite member still
    // holding it costs only a clear bitmap bit.
    memset(data, 0, type->size);
    return 0;
}

int structs_bytes_copy(const struct structs_type *type, const void *from, void *to)
{
    memcpy(to, from, type->size);
    return 0;
}

int structs_bytes_equal(const struct structs_type *type, const void *data1, const void *data2)
{
    // Reduces memcmp's ordering to 1 or 0; every byte counts, including any padding.
    return memcmp(data1, data2, type->size) == 0;
}

static int encode_bytes(const struct structs_type *type, const char *mtype, struct structs_encoding *code,
                        const void *data, bool reversed)
{
    // The new block passes to the caller under mtype; on failure the encoding is left untouched.
    unsigned char *buf = (unsigned char *)typed_mem_realloc(mtype, NULL, type->size);
    if (buf == NULL)
        return -1;
    const unsigned char *src = (const unsigned char *)data;
    // Reversed, a 4-byte value stored as 02 01 00 00 is written as 00 00 01 02.
    for (size_t i = 0; i < type->size; i++)
        buf[i] = reversed ? src[type->size - 1 - i] : src[i];
    code->data = buf;
    code->length = (uint32_t)type->size;
    return 0;
}

int structs_bytes_encode(const struct structs_type *type, const char *mtype, struct structs_encoding *code,
                         const void *data)
{
    return encode_bytes(type, mtype, code, data, false);
}

int structs_bytes_encode_reversed(const struct structs_type *type, const char *mtype, struct structs_encoding *code,
                                  const void *data)
{
    return encode_bytes(type, mtype, code, data, true);
}

int structs_bytes_decode(const struct structs_type *type, const unsigned char *code, size_t cmax, void *data,
                         char *ebuf, size_t emax)
{
    // The length is checked before anything is written, so a truncated input leaves data
    // unchanged. Extra bytes are ignored, since the return value tells the caller how many were
    // used.
    if (cmax < type->size) {
        structs_message(ebuf, emax, "encoded data is truncated");
        errno = EINVAL;
        return -1;
    }
    memcpy(data, code, type->size);
    return (int)type->size;
}

int structs_bytes_decode_reversed(const struct structs_type *type, const unsigned char *code, size_t cmax,
                                  void *data, char *ebuf, size_t emax)
{
    unsigned char work[16];
    // The work buffer limits reversed decoding to types of at most 16 bytes; a larger one is
    // refused with ERANGE and no message.
    if (type->size > sizeof(work)) {
        errno = ERANGE;
        return -1;
    }
    memset(work, 0, sizeof(work));
    // Copies no more than the input holds; a short input is then rejected before data is touched.
    memcpy(work, code, cmax < type->size ? cmax : type->size);
    if (cmax < type->size) {
        structs_message(ebuf, emax, "encoded data is truncated");
        errno = EINVAL;
        return -1;
    }
    unsigned char *dst = (unsigned char *)data;
    for (size_t i = 0; i < type->size; i++)
        dst[i] = work[type->size - 1 - i];
    return (int)type->size;
}

int structs_text_copy(const struct structs_type *type, const void *from, void *to)
{
    char *text = type->ascify(type, TYPED_MEM_TEMP, from);
    if (text == NULL)
        return -1;
    // The text must parse back to an equal value for the copy to be faithful. No message buffer is
    // passed, so a parse failure shows only as -1 and errno, which is kept across the free.
    int r = type->binify(type, text, to, NULL, 0);
    int saved = errno;
    typed_mem_free(TYPED_MEM_TEMP, text);
    errno = saved;
    return r;
}

static int unsupported(void)
{
    errno = ENOSYS;
    return -1;
}

int structs_unsupported_init(const struct structs_type *, void *) { return unsupported(); }
int structs_unsupported_copy(const struct structs_type *, const void *, void *) { return unsupported(); }
// Returns -1 rather than 0, so callers that test for 1 treat the values as different.
int structs_unsupported_equal(const struct structs_type *, const void *, const void *) { return unsupported(); }
int structs_unsupported_encode(const struct structs_type *, const char *, struct structs_encoding *, const void *)
{
    return unsupported();
}

char *structs_unsupported_ascify(const struct structs_type *, const char *, const void *)
{
    errno = ENOSYS;
    return NULL;
}

int structs_unsupported_binify(const struct structs_type *, const char *, void *, char *ebuf, size_t emax)
{
    structs_message(ebuf, emax, "parsing from ASCII is not supported by this structs type");
    return unsupported();
}

int structs_unsupported_decode(const struct structs_type *, const unsigned char *, size_t, void *, char *ebuf,
                               size_t emax)
{
    structs_message(ebuf, emax, "binary decoding is not supported by this structs type");
    return unsupported();
}

// Suits values that own no memory beyond their own bytes.
void structs_nothing_free(const struct structs_type *, void *) {}
