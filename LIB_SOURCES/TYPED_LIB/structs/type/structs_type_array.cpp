/* structs_type_array: variable and fixed arrays; see structs_type_array.h. */
#include "structs_type_array.h"

#include <errno.h>
#include <string.h>

#include "structs_composite.h"

// Copies, compares, encodes, decodes and releases arrays whose elements are described by another
// structs_type, and changes the length of variable arrays named by a dotted path. A variable array
// is a length and a pointer to one allocated block, while a fixed array is just its elements in
// place, with the count in args[2]. Both find elements with element() and leave the work on each
// one to the element type's own functions, or to the structs_composite code, which reaches them
// through elems_member. If a copy or an init fails part way, the elements already built are
// released and errno is put back. The path functions resolve the name with array_at first, then
// use the type and value it yields.
static const struct structs_type *etype_of(const struct structs_type *type)
{
    return (const struct structs_type *)type->args[0].v;
}

// Sets EINVAL on a mismatch, so callers can return -1 at once. The equal and free functions
// compare tclass themselves instead, because they have no error to report and should leave errno
// alone.
static bool is_class(const struct structs_type *type, int tclass)
{
    if (type->tclass == tclass)
        return true;
    errno = EINVAL;
    return false;
}

// The index is widened to size_t before the multiplication, so the offset is not cut to 32 bits
// where size_t is wider. The index is not checked here; callers may also ask for the slot just
// past the end.
static void *element(const struct structs_type *etype, void *elems, uint32_t i)
{
    return (unsigned char *)elems + (size_t)i * etype->size;
}

/* Releases elements 0 .. n-1, last first. */
static void undo_elements(const struct structs_type *etype, void *elems, uint32_t n)
{
    while (n-- > 0)
        etype->uninit(etype, element(etype, elems, n));
}

// What elems_member needs to find an element. It sits on the caller's stack, so it is valid only
// while the composite call runs.
struct elems_ctx {
    const struct structs_type *etype;
    void *elems;
};

// Callback for the composite code: every index has the same type, and only the address changes
// with i.
static const struct structs_type *elems_member(const void *ctx, uint32_t i, void **datap)
{
    const struct elems_ctx *e = (const struct elems_ctx *)ctx;
    *datap = element(e->etype, e->elems, i);
    return e->etype;
}

/* The bitmap form over count elements, with the element type's default built once. */
static int encode_elements(const struct structs_type *etype, const char *mtype, struct structs_encoding *code,
                           const void *elems, uint32_t count, const unsigned char *prefix, size_t prefix_len)
{
    void *edefault = structs_default_new(etype);
    if (edefault == NULL)
        return -1;
    // The cast drops const because decoding shares this context type and needs writable elements.
    struct elems_ctx ctx = {etype, (void *)elems};
    int r = structs_composite_encode(mtype, code, prefix, prefix_len, count, elems_member, &ctx, edefault);
    structs_default_free(etype, edefault);
    return r;
}

// Shared failure exit of both decoders. errno is set after the message is written, so writing it
// cannot change the code the caller sees.
static int truncated(char *ebuf, size_t emax)
{
    structs_message(ebuf, emax, "encoded array is truncated");
    errno = EINVAL;
    return -1;
}

/* ---- variable arrays ---- */

int structs_array_copy(const struct structs_type *type, const void *from, void *to)
{
    if (!is_class(type, STRUCTS_TYPE_ARRAY))
        return -1;
    const struct structs_array *src = (const struct structs_array *)from;
    struct structs_array *dst = (struct structs_array *)to;
    const struct structs_type *etype = etype_of(type);
    // The target is overwritten without being released, so it must not hold a live array. Emptying
    // it first means that an empty source or a failed allocation leaves a valid empty array.
    dst->length = 0;
    dst->elems = NULL;
    if (src->length == 0)
        return 0;
    if ((dst->elems = typed_mem_calloc(type->args[1].s, src->length, etype->size)) == NULL)
        return -1;
    // dst->length rises only after an element has been copied, so on failure it is exactly the
    // number to undo. If the copy of element 3 fails, it is 3 and elements 2, 1 and 0 are
    // released; the failed one is not touched.
    for (uint32_t i = 0; i < src->length; i++, dst->length++) {
        if (etype->copy(etype, element(etype, src->elems, i), element(etype, dst->elems, i)) == -1) {
            // The clean-up calls may change errno, so the element's own error is kept across them.
            int saved = errno;
            undo_elements(etype, dst->elems, dst->length);
            typed_mem_free(type->args[1].s, dst->elems);
            dst->length = 0;
            dst->elems = NULL;
            errno = saved;
            return -1;
        }
    }
    return 0;
}

// Lengths are compared first, which keeps the loop inside both blocks. Two empty arrays are equal
// whatever their pointers are.
int structs_array_equal(const struct structs_type *type, const void *data1, const void *data2)
{
    if (type->tclass != STRUCTS_TYPE_ARRAY)
        return 0;
    const struct structs_array *a = (const struct structs_array *)data1;
    const struct structs_array *b = (const struct structs_array *)data2;
    const struct structs_type *etype = etype_of(type);
    if (a->length != b->length)
        return 0;
    for (uint32_t i = 0; i < a->length; i++)
        if (!etype->equal(etype, element(etype, a->elems, i), element(etype, b->elems, i)))
            return 0;
    return 1;
}

// The count goes in front as four bytes, highest first: a length of 258 gives 0, 1, 2 spread as 0,
// 0, 1, 2. The decoder depends on this prefix to know how many elements the bitmap covers.
int structs_array_encode(const struct structs_type *type, const char *mtype, struct structs_encoding *code,
                         const void *data)
{
    if (!is_class(type, STRUCTS_TYPE_ARRAY))
        return -1;
    const struct structs_array *ary = (const struct structs_array *)data;
    unsigned char count[4] = {(unsigned char)(ary->length >> 24), (unsigned char)(ary->length >> 16),
                              (unsigned char)(ary->length >> 8), (unsigned char)ary->length};
    return encode_elements(etype_of(type), mtype, code, ary->elems, ary->length, count, sizeof(count));
}

// Returns the number of input bytes used, including the four of the count. The array in data is
// written only after everything has succeeded, so a failed call leaves it as it was; an old value
// there is not released.
int structs_array_decode(const struct structs_type *type, const unsigned char *code, size_t cmax, void *data,
                         char *ebuf, size_t emax)
{
    if (!is_class(type, STRUCTS_TYPE_ARRAY))
        return -1;
    if (cmax < 4)
        return truncated(ebuf, emax);
    // Each byte is widened before the shift, since shifting a promoted int by 24 could reach its
    // sign bit.
    uint32_t count = (uint32_t)code[0] << 24 | (uint32_t)code[1] << 16 | (uint32_t)code[2] << 8 | code[3];
    /* Elements at their default take no input: only the bitmap has to be there. */
    if ((uint64_t)(cmax - 4) < structs_bitmap_size(count))
        return truncated(ebuf, emax);
    const struct structs_type *etype = etype_of(type);
    struct structs_array *ary = (struct structs_array *)data;
    void *elems = NULL;
    // This comes after the bitmap check, so a count whose bitmap does not fit the input is refused
    // before memory is requested. A count of 0 allocates nothing and leaves elems null.
    if (count > 0 && (elems = typed_mem_calloc(type->args[1].s, count, etype->size)) == NULL)
        return -1;
    struct elems_ctx ctx = {etype, elems};
    int r = structs_composite_decode(code + 4, cmax - 4, count, elems_member, &ctx, ebuf, emax);
    if (r == -1) {
        int saved = errno;
        typed_mem_free(type->args[1].s, elems);
        errno = saved;
        return -1;
    }
    ary->length = count;
    ary->elems = elems;
    return r + 4;
}

// Elements go before the block that holds them. The array ends up empty rather than dangling,
// which is what lets structs_array_reset leave a usable value behind.
void structs_array_free(const struct structs_type *type, void *data)
{
    if (type->tclass != STRUCTS_TYPE_ARRAY)
        return;
    struct structs_array *ary = (struct structs_array *)data;
    const struct structs_type *etype = etype_of(type);
    for (uint32_t i = 0; i < ary->length; i++)
        etype->uninit(etype, element(etype, ary->elems, i));
    typed_mem_free(type->args[1].s, ary->elems);
    ary->length = 0;
    ary->elems = NULL;
}

/* ---- fixed arrays ---- */

int structs_fixedarray_init(const struct structs_type *type, void *data)
{
    const struct structs_type *etype = etype_of(type);
    for (uint32_t i = 0; i < type->args[2].u; i++) {
        if (etype->init(etype, element(etype, data, i)) == -1) {
            int saved = errno;
            // Element i failed to build, so only 0 to i-1 are released.
            undo_elements(etype, data, i);
            errno = saved;
            return -1;
        }
    }
    return 0;
}

// The elements lie directly in the target, so there is no block to allocate or free. As in the
// init function, a failure releases the elements before the failed one.
int structs_fixedarray_copy(const struct structs_type *type, const void *from, void *to)
{
    if (!is_class(type, STRUCTS_TYPE_FIXEDARRAY))
        return -1;
    const struct structs_type *etype = etype_of(type);
    for (uint32_t i = 0; i < type->args[2].u; i++) {
        if (etype->copy(etype, element(etype, (void *)from, i), element(etype, to, i)) == -1) {
            int saved = errno;
            undo_elements(etype, to, i);
            errno = saved;
            return -1;
        }
    }
    return 0;
}

int structs_fixedarray_equal(const struct structs_type *type, const void *data1, const void *data2)
{
    if (type->tclass != STRUCTS_TYPE_FIXEDARRAY)
        return 0;
    const struct structs_type *etype = etype_of(type);
    for (uint32_t i = 0; i < type->args[2].u; i++)
        if (!etype->equal(etype, element(etype, (void *)data1, i), element(etype, (void *)data2, i)))
            return 0;
    return 1;
}

// No count is written, since both sides take it from args[2]; hence the null prefix of length 0.
int structs_fixedarray_encode(const struct structs_type *type, const char *mtype, struct structs_encoding *code,
                              const void *data)
{
    if (!is_class(type, STRUCTS_TYPE_FIXEDARRAY))
        return -1;
    return encode_elements(etype_of(type), mtype, code, data, type->args[2].u, NULL, 0);
}

// Decodes straight into the caller's storage, unlike the variable form, which builds a separate
// block first. The result is whatever the composite decoder returns, with no prefix to add.
int structs_fixedarray_decode(const struct structs_type *type, const unsigned char *code, size_t cmax, void *data,
                              char *ebuf, size_t emax)
{
    if (!is_class(type, STRUCTS_TYPE_FIXEDARRAY))
        return -1;
    if (cmax < structs_bitmap_size(type->args[2].u))
        return truncated(ebuf, emax);
    struct elems_ctx ctx = {etype_of(type), data};
    return structs_composite_decode(code, cmax, type->args[2].u, elems_member, &ctx, ebuf, emax);
}

void structs_fixedarray_free(const struct structs_type *type, void *data)
{
    if (type->tclass != STRUCTS_TYPE_FIXEDARRAY)
        return;
    const struct structs_type *etype = etype_of(type);
    for (uint32_t i = 0; i < type->args[2].u; i++)
        etype->uninit(etype, element(etype, data, i));
}

/* ---- length changes through a path ---- */

/* The variable array that a path names, or null (EINVAL for anything else). */
static struct structs_array *array_at(const struct structs_type **typep, const char *name, void *data,
                                      int set_union)
{
    // structs_find moves data to the named field. On success *typep is changed too, so after the
    // call the caller's type is the array's own and its args give the element type and the memory
    // type.
    const struct structs_type *type = structs_find(*typep, name, &data, set_union);
    if (type == NULL || !is_class(type, STRUCTS_TYPE_ARRAY))
        return NULL;
    *typep = type;
    return (struct structs_array *)data;
}

int structs_array_length(const struct structs_type *type, const char *name, const void *data)
{
    struct structs_array *ary = array_at(&type, name, (void *)data, 0);
    return ary != NULL ? (int)ary->length : -1;
}

// Valid indexes are 0 to length-1; others fail with EDOM. The block keeps its size, and the
// remaining elements are moved as raw bytes, not copied and released.
int structs_array_delete(const struct structs_type *type, const char *name, uint32_t index, void *data)
{
    struct structs_array *ary = array_at(&type, name, data, 0);
    if (ary == NULL)
        return -1;
    if (index >= ary->length) {
        errno = EDOM;
        return -1;
    }
    const struct structs_type *etype = etype_of(type);
    etype->uninit(etype, element(etype, ary->elems, index));
    // Lowered before the move so that length - index counts the elements behind the gap. With 5
    // elements and index 1, length becomes 4 and 3 elements move from slots 2-4 to 1-3. Deleting
    // the last one moves 0 bytes.
    ary->length--;
    memmove(element(etype, ary->elems, index), element(etype, ary->elems, index + 1),
            (size_t)(ary->length - index) * etype->size);
    return 0;
}

/* Inserts a default element at index (at most the length) of a resolved array. */
static int insert_at(const struct structs_type *type, struct structs_array *ary, uint32_t index)
{
    const struct structs_type *etype = etype_of(type);
    // Room for the new element and one spare slot: 3 elements of 8 bytes ask for 40 bytes. The sum
    // is done in 64 bits so that the limit test sees the true size.
    uint64_t bytes = ((uint64_t)ary->length + 2) * etype->size;
    if (bytes > UINT32_MAX) {
        errno = ENOMEM;
        return -1;
    }
    void *elems = typed_mem_realloc(type->args[1].s, ary->elems, (size_t)bytes);
    if (elems == NULL)
        return -1;
    // Stored at once because the old block may be gone after the realloc, and a failing init below
    // returns early.
    ary->elems = elems;
    /* Built in the spare slot past the new end first, so that a failing init leaves
     * the elements and the count as they were. */
    void *spare = element(etype, elems, ary->length + 1);
    memset(spare, 0, etype->size);
    if (etype->init(etype, spare) == -1)
        return -1;
    // With 3 elements and index 1, slots 1-2 move to 2-3. The spare is in slot 4, so the move does
    // not overwrite it.
    memmove(element(etype, elems, index + 1), element(etype, elems, index),
            (size_t)(ary->length - index) * etype->size);
    // The bytes change place and the element now belongs to this slot. The spare copy lies beyond
    // the new length, so it is not released as well.
    memcpy(element(etype, elems, index), spare, etype->size);
    ary->length++;
    return 0;
}

// An index equal to the length is allowed and appends; a larger one would leave a gap and fails
// with EDOM.
int structs_array_insert(const struct structs_type *type, const char *name, uint32_t index, void *data)
{
    struct structs_array *ary = array_at(&type, name, data, 0);
    if (ary == NULL)
        return -1;
    if (index > ary->length) {
        errno = EDOM;
        return -1;
    }
    return insert_at(type, ary, index);
}

int structs_array_reset(const struct structs_type *type, const char *name, void *data)
{
    struct structs_array *ary = array_at(&type, name, data, 1);
    if (ary == NULL)
        return -1;
    structs_array_free(type, ary);
    return 0;
}

// Shrinking runs no uninit, whether to 0 or to a smaller length. With do_init 0 the added elements
// are left as zero bytes.
int structs_array_set_length(const struct structs_type *type, const char *name, uint32_t length, void *data,
                             int do_init)
{
    struct structs_array *ary = array_at(&type, name, data, 0);
    if (ary == NULL)
        return -1;
    if (length == ary->length)
        return 0;
    const char *mtype = type->args[1].s;
    if (length == 0) {
        /* Dropped elements are the caller's to release first. */
        typed_mem_free(mtype, ary->elems);
        ary->length = 0;
        ary->elems = NULL;
        return 0;
    }
    const struct structs_type *etype = etype_of(type);
    uint64_t bytes = (uint64_t)length * etype->size;
    if (bytes > UINT32_MAX) {
        errno = ENOMEM;
        return -1;
    }
    void *elems = typed_mem_realloc(mtype, ary->elems, (size_t)bytes);
    if (elems == NULL)
        return -1;
    ary->elems = elems;
    if (length > ary->length) {
        memset(element(etype, elems, ary->length), 0, (size_t)(length - ary->length) * etype->size);
        for (uint32_t i = ary->length; do_init && i < length; i++) {
            if (etype->init(etype, element(etype, elems, i)) == -1) {
                int saved = errno;
                // Releases just the elements this call added, last first. Growing from 2 to 5 with
                // a failure at 4 releases 3 and 2. The length is still the old one, so the
                // original elements stay in use.
                while (i-- > ary->length)
                    etype->uninit(etype, element(etype, elems, i));
                errno = saved;
                return -1;
            }
        }
    }
    ary->length = length;
    return 0;
}

// Lets a path name the element just past an array's end by adding a default one there. For
// "list.3.name" with 3 elements, the prefix "list" finds the array and element 3 is appended, so
// the next prefix "list.3" can be resolved. Elements appended before a later failure stay.
int structs_array_grow_for_path(const struct structs_type *type, const char *name, void *data)
{
    if (name == NULL || *name == '\0')
        return 0;
    char *path = typed_mem_strdup(TYPED_MEM_TEMP, name);
    if (path == NULL)
        return -1;
    int r = 0;
    /* Each prefix in turn: the empty one, then each one ending before a '.'. */
    size_t path_len = strlen(path);
    for (size_t end = 0; end < path_len; end++) {
        if (end != 0 && path[end] != '.')
            continue;
        char cut = path[end];
        path[end] = '\0';
        void *sub = data;
        const struct structs_type *subtype = structs_find(type, path, &sub, 1);
        // Put back before the result is looked at, because the component after the cut is read
        // from the same string.
        path[end] = cut;
        if (subtype == NULL) {
            r = -1;
            break;
        }
        if (subtype->tclass != STRUCTS_TYPE_ARRAY)
            continue;
        const char *comp = end == 0 ? path : path + end + 1;
        size_t len = strcspn(comp, ".");
        uint64_t index = 0;
        // Ten digits are enough for any 32-bit index and cannot overflow the 64-bit sum. An empty
        // component is not a number.
        bool number = len > 0 && len <= 10;
        for (size_t i = 0; number && i < len; i++) {
            number = comp[i] >= '0' && comp[i] <= '9';
            index = index * 10 + (uint64_t)(comp[i] - '0');
        }
        struct structs_array *ary = (struct structs_array *)sub;
        if (!number || index > ary->length) {
            errno = ENOENT;
            r = -1;
            break;
        }
        // Only the next free index grows the array; a smaller one already exists, and a larger one
        // was refused above with ENOENT.
        if (index == ary->length && insert_at(subtype, ary, ary->length) == -1) {
            r = -1;
            break;
        }
    }
    int saved = errno;
    typed_mem_free(TYPED_MEM_TEMP, path);
    errno = saved;
    return r;
}
