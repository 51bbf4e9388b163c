/* structs_type_id: id lists; see structs_type_id.h. */
#include "structs_type_id.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "lib_assert.h"

// Maps small unsigned integers to names and back by scanning the list in args[0], which ends at an
// entry with a null id. Every read and write of the value goes through a pair of helpers that pick
// the access width from type->size. Widths other than 1, 2 and 4 end in an assertion failure.
static uint32_t id_read(const struct structs_type *type, const void *data)
{
    switch (type->size) {
    case 1:
        return *(const uint8_t *)data;
    case 2:
        return *(const uint16_t *)data;
    case 4:
        return *(const uint32_t *)data;
    }
    lib_assert_fail("type->size is 1, 2 or 4", __FILE__, __LINE__);
}

static void id_write(const struct structs_type *type, void *data, uint32_t value)
{
    switch (type->size) {
    case 1:
        *(uint8_t *)data = (uint8_t)value;
        return;
    case 2:
        *(uint16_t *)data = (uint16_t)value;
        return;
    case 4:
        *(uint32_t *)data = value;
        return;
    }
    lib_assert_fail("type->size is 1, 2 or 4", __FILE__, __LINE__);
}

int structs_id_init(const struct structs_type *type, void *data)
{
    const struct structs_id *ids = (const struct structs_id *)type->args[0].v;
    // An empty list has no first value, so the field starts at 0.
    id_write(type, data, ids[0].id != NULL ? ids[0].value : 0);
    return 0;
}

char *structs_id_ascify(const struct structs_type *type, const char *mtype, const void *data)
{
    uint32_t value = id_read(type, data);
    // The first entry with the value wins, so where several names share one value the earliest is
    // shown.
    for (const struct structs_id *id = (const struct structs_id *)type->args[0].v; id->id != NULL; id++)
        if (id->value == value)
            return typed_mem_strdup(mtype, id->id);
    return typed_mem_strdup(mtype, "INVALID");
}

int structs_id_binify(const struct structs_type *type, const char *ascii, void *data, char *ebuf, size_t emax)
{
    for (const struct structs_id *id = (const struct structs_id *)type->args[0].v; id->id != NULL; id++) {
        // Case sensitivity is chosen per entry through imatch, and list order decides between
        // entries that both match.
        if (id->imatch ? strcasecmp(ascii, id->id) == 0 : strcmp(ascii, id->id) == 0) {
            id_write(type, data, id->value);
            return 0;
        }
    }
    // With emax 0 the buffer is not touched, but errno is still set.
    if (emax > 0)
        snprintf(ebuf, emax, "invalid value \"%s\"", ascii);
    errno = EINVAL;
    return -1;
}
