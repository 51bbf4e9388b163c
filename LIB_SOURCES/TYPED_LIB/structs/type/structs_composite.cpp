/* structs_composite: the bitmap binary form; see structs_composite.h. */
#include "structs_composite.h"

#include <errno.h>
#include <string.h>

// Packs the members of a composite value into one byte string and unpacks them again, reaching
// each member through a callback so that one pair of routines serves different layouts. Encoding
// compares each member with a default, encodes those that differ into temporary blocks, then joins
// prefix, bitmap and blocks in a single allocation. Decoding walks the members in the same order,
// so the callback must yield the same types both times. The bitmap size rounds up: 9 members need
// (9 + 7) / 8 = 2 bytes.
uint64_t structs_bitmap_size(uint64_t count) { return (count + 7) / 8; }

void *structs_default_new(const struct structs_type *type)
{
    void *scratch = typed_mem_calloc(TYPED_MEM_TEMP, 1, type->size);
    if (scratch == NULL)
        return NULL;
    // A failed init leaves no value to uninitialise, so only the block is freed here, with init's
    // errno kept.
    if (structs_init(type, NULL, scratch) == -1) {
        int saved = errno;
        typed_mem_free(TYPED_MEM_TEMP, scratch);
        errno = saved;
        return NULL;
    }
    return scratch;
}

void structs_default_free(const struct structs_type *type, void *value)
{
    int saved = errno;
    structs_free(type, NULL, value);
    typed_mem_free(TYPED_MEM_TEMP, value);
    errno = saved;
}

/* 1 when the member holds its default value, 0 when not, -1 when the default cannot
 * be built. */
static int holds_default(const struct structs_type *type, const void *data, const void *edefault)
{
    // Only a result of 1 counts as equal; a comparison that fails with -1 reads as different, so
    // the member is encoded rather than dropped.
    if (edefault != NULL)
        return type->equal(type, data, edefault) == 1;
    void *scratch = structs_default_new(type);
    if (scratch == NULL)
        return -1;
    int same = type->equal(type, data, scratch) == 1;
    structs_default_free(type, scratch);
    return same;
}

int structs_composite_encode(const char *mtype, struct structs_encoding *code, const unsigned char *prefix,
                             size_t prefix_len, uint32_t count, structs_member_fn *member, const void *ctx,
                             const void *edefault)
{
    size_t bitmap_len = (size_t)structs_bitmap_size(count);
    unsigned char *bitmap = (unsigned char *)typed_mem_calloc(TYPED_MEM_TEMP, 1, bitmap_len);
    // Zeroed entries matter: a member skipped as default keeps length 0 and adds nothing when the
    // blocks are joined.
    struct structs_encoding *codes =
        (struct structs_encoding *)typed_mem_calloc(TYPED_MEM_TEMP, count, sizeof(*codes));
    int r = -1;
    uint64_t total = prefix_len + bitmap_len;
    if (bitmap == NULL || codes == NULL)
        goto done;
    for (uint32_t i = 0; i < count; i++) {
        void *data;
        const struct structs_type *type = member(ctx, i, &data);
        int same = holds_default(type, data, edefault);
        if (same == -1)
            goto done;
        if (same)
            continue;
        // Member 9 sets bit 1 of byte 1, the value 0x02.
        bitmap[i / 8] |= (unsigned char)(1 << (i % 8));
        if (type->encode(type, TYPED_MEM_TEMP, &codes[i], data) == -1)
            goto done;
        total += codes[i].length;
    }
    // The sum is kept in 64 bits because the encoding's length field holds only 32.
    if (total > UINT32_MAX) {
        errno = ENOMEM;
        goto done;
    }
    if ((code->data = (unsigned char *)typed_mem_realloc(mtype, NULL, (size_t)total)) == NULL)
        goto done;
    code->length = (uint32_t)total;
    {
        unsigned char *pos = code->data;
        if (prefix_len > 0)
            memcpy(pos, prefix, prefix_len);
        pos += prefix_len;
        memcpy(pos, bitmap, bitmap_len);
        pos += bitmap_len;
        for (uint32_t i = 0; i < count; i++) {
            if (codes[i].length > 0)
                memcpy(pos, codes[i].data, codes[i].length);
            pos += codes[i].length;
        }
    }
    r = 0;
done:
    // Success and failure both arrive here, so the temporary blocks are released either way;
    // code->data stays with the caller.
    int saved = errno;
    if (codes != NULL)
        for (uint32_t i = 0; i < count; i++)
            typed_mem_free(TYPED_MEM_TEMP, codes[i].data);
    typed_mem_free(TYPED_MEM_TEMP, codes);
    typed_mem_free(TYPED_MEM_TEMP, bitmap);
    errno = saved;
    return r;
}

int structs_composite_decode(const unsigned char *code, size_t cmax, uint32_t count, structs_member_fn *member,
                             const void *ctx, char *ebuf, size_t emax)
{
    size_t bitmap_len = (size_t)structs_bitmap_size(count);
    const unsigned char *bitmap = code;
    size_t pos = bitmap_len;
    for (uint32_t i = 0; i < count; i++) {
        void *data;
        const struct structs_type *type = member(ctx, i, &data);
        int r;
        if (bitmap[i / 8] & (1 << (i % 8))) {
            // Each decoder sees only the bytes left and reports how many it used, which places the
            // next member.
            r = type->decode(type, code + pos, cmax - pos, data, ebuf, emax);
            if (r != -1)
                pos += (size_t)r;
        } else {
            r = structs_init(type, NULL, data);
        }
        if (r == -1) {
            int saved = errno;
            // Counts down from the member before the failing one, which is itself not freed: a
            // failed decode or init must leave nothing to release.
            while (i-- > 0) {
                const struct structs_type *done = member(ctx, i, &data);
                structs_free(done, NULL, data);
            }
            errno = saved;
            return -1;
        }
    }
    return (int)pos;
}
