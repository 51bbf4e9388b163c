/* structs_type_struct: structure operations; see structs_type_struct.h. */
#include "structs_type_struct.h"

#include <errno.h>
#include <string.h>

#include "lib_assert.h"
#include "structs_composite.h"

// Applies an operation to a whole record by walking its field table, which ends at an entry with a
// null name, and calling the matching operation of each field's type at that field's offset. Init
// and copy are all or nothing: if a field fails, those already done are released and the record is
// cleared. Encode and decode hand the walk to the composite routines, which reach the fields
// through a callback.
static const struct structs_field *fields_of(const struct structs_type *type)
{
    return (const struct structs_field *)type->args[0].v;
}

static bool is_structure(const struct structs_type *type)
{
    if (type->tclass == STRUCTS_TYPE_STRUCTURE)
        return true;
    errno = EINVAL;
    return false;
}

/* Releases fields 0 .. n-1 of a record, last first, and clears it. */
static void undo_fields(const struct structs_type *type, void *data, size_t n)
{
    const struct structs_field *fields = fields_of(type);
    // Testing before decrementing handles n of 0 without wrapping: n of 2 releases fields 1 and 0,
    // n of 0 releases none.
    while (n-- > 0)
        fields[n].type->uninit(fields[n].type, (unsigned char *)data + fields[n].offset);
    memset(data, 0, type->size);
}

int structs_struct_init(const struct structs_type *type, void *data)
{
    if (!is_structure(type))
        return -1;
    // Clearing first gives padding and any bytes outside the table a fixed value of zero.
    memset(data, 0, type->size);
    const struct structs_field *fields = fields_of(type);
    for (size_t i = 0; fields[i].name != NULL; i++) {
        const struct structs_field *field = &fields[i];
        // The table records the field's size separately from its type; a mismatch would let the
        // type's operations touch bytes beyond the field.
        LIB_ASSERT(field->size == field->type->size);
        if (field->type->init(field->type, (unsigned char *)data + field->offset) == -1) {
            // The errno of the failed init is kept across the cleanup, whose uninit calls may
            // change it. Field i itself is not released: a failure at i of 2 undoes fields 1 and 0
            // only.
            int saved = errno;
            undo_fields(type, data, i);
            errno = saved;
            return -1;
        }
    }
    return 0;
}

int structs_struct_copy(const struct structs_type *type, const void *from, void *to)
{
    if (!is_structure(type))
        return -1;
    // The target is treated as raw memory. Anything it owned before is forgotten rather than
    // released, so it must be uninitialized or already freed.
    memset(to, 0, type->size);
    const struct structs_field *fields = fields_of(type);
    for (size_t i = 0; fields[i].name != NULL; i++) {
        const struct structs_field *field = &fields[i];
        if (field->type->copy(field->type, (const unsigned char *)from + field->offset,
                              (unsigned char *)to + field->offset) == -1) {
            int saved = errno;
            undo_fields(type, to, i);
            errno = saved;
            return -1;
        }
    }
    return 0;
}

int structs_struct_equal(const struct structs_type *type, const void *data1, const void *data2)
{
    // A type of another class compares as unequal, without setting errno.
    if (type->tclass != STRUCTS_TYPE_STRUCTURE)
        return 0;
    for (const struct structs_field *f = fields_of(type); f->name != NULL; f++)
        if (!f->type->equal(f->type, (const unsigned char *)data1 + f->offset, (const unsigned char *)data2 + f->offset))
            return 0;
    return 1;
}

void structs_struct_free(const struct structs_type *type, void *data)
{
    if (type->tclass != STRUCTS_TYPE_STRUCTURE)
        return;
    for (const struct structs_field *f = fields_of(type); f->name != NULL; f++)
        f->type->uninit(f->type, (unsigned char *)data + f->offset);
    // Clearing after the release leaves no stale pointers in the record.
    memset(data, 0, type->size);
}

// Carries the record's type and address through the untyped context pointer of the composite
// routines.
struct record_ctx {
    const struct structs_type *type;
    void *data;
};

// Callback that turns a field index into the field's address and type. It does no bounds check, so
// i must be below field_count.
static const struct structs_type *record_member(const void *ctx, uint32_t i, void **datap)
{
    const struct record_ctx *rec = (const struct record_ctx *)ctx;
    const struct structs_field *field = &fields_of(rec->type)[i];
    *datap = (unsigned char *)rec->data + field->offset;
    return field->type;
}

// The terminating entry is not counted, so valid indexes run from 0 to n-1.
static uint32_t field_count(const struct structs_type *type)
{
    uint32_t n = 0;
    for (const struct structs_field *f = fields_of(type); f->name != NULL; f++)
        n++;
    return n;
}

int structs_struct_encode(const struct structs_type *type, const char *mtype, struct structs_encoding *code,
                          const void *data)
{
    // The const is cast away because the same context serves decode, which needs a writable
    // record; record_member itself only computes addresses.
    struct record_ctx ctx = {type, (void *)data};
    return structs_composite_encode(mtype, code, NULL, 0, field_count(type), record_member, &ctx, NULL);
}

int structs_struct_decode(const struct structs_type *type, const unsigned char *code, size_t cmax, void *data,
                          char *ebuf, size_t emax)
{
    uint32_t count = field_count(type);
    // The code starts with a bitmap sized by the number of fields, so input too short to hold it
    // is refused before any field is decoded.
    if (cmax < structs_bitmap_size(count)) {
        structs_message(ebuf, emax, "encoded structure is truncated");
        errno = EINVAL;
        return -1;
    }
    struct record_ctx ctx = {type, data};
    return structs_composite_decode(code, cmax, count, record_member, &ctx, ebuf, emax);
}
