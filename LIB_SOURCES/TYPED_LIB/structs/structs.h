/* structs: run-time descriptions of plain records and dotted-path access to them.
 *
 * Every describable value has a constant type record (`structs_type`) with its size,
 * family name, class and eight operations; structures are described by field tables,
 * enumerations by id lists. The core here resolves a dotted path ("items.3.Gain") from
 * a top-level value to a leaf and applies the leaf type's operations through it. The
 * shared runtime library carries the device and channel records to and from XML with
 * it and writes schemas from it; the extension library supplies its own type records
 * of the same form. The families live in type/ (one source each); memory labels and
 * allocation are typed_mem's. The core keeps no state between calls.
 * Results: 0 or a count on success, -1 (or null) with errno on failure. */
#ifndef TYPED_LIB_STRUCTS_H
#define TYPED_LIB_STRUCTS_H

#include <stddef.h>
#include <stdint.h>

#include "typed_mem.h"

struct structs_type;

/* An encoded value: the bytes allocated under the memory type given to encode. */
struct structs_encoding {
    uint32_t length;
    unsigned char *data;
};

typedef int structs_init_t(const struct structs_type *type, void *data);
typedef int structs_copy_t(const struct structs_type *type, const void *from, void *to);
typedef int structs_equal_t(const struct structs_type *type, const void *data1, const void *data2);
typedef char *structs_ascify_t(const struct structs_type *type, const char *mtype, const void *data);
typedef int structs_binify_t(const struct structs_type *type, const char *ascii, void *data, char *ebuf, size_t emax);
typedef int structs_encode_t(const struct structs_type *type, const char *mtype, struct structs_encoding *code,
                             const void *data);
typedef int structs_decode_t(const struct structs_type *type, const unsigned char *code, size_t cmax, void *data,
                             char *ebuf, size_t emax);
typedef void structs_uninit_t(const struct structs_type *type, void *data);

/* A parameter word whose meaning the family defines. */
union structs_targ {
    const void *v;
    const char *s;
    int32_t i;
    uint32_t u;
};

enum structs_tclass {
    STRUCTS_TYPE_PRIMITIVE = 0,
    STRUCTS_TYPE_POINTER = 1,
    STRUCTS_TYPE_ARRAY = 2,
    STRUCTS_TYPE_FIXEDARRAY = 3,
    STRUCTS_TYPE_STRUCTURE = 4,
    STRUCTS_TYPE_UNION = 5,
};

/* The constant type record; never modified at run time. */
struct structs_type {
    size_t size;
    const char *name;
    int32_t tclass;
    structs_init_t *init;
    structs_copy_t *copy;
    structs_equal_t *equal;
    structs_ascify_t *ascify;
    structs_binify_t *binify;
    structs_encode_t *encode;
    structs_decode_t *decode;
    structs_uninit_t *uninit;
    union structs_targ args[3];
};

/* One field of a structure (or member of a union); a table ends with a null name. */
struct structs_field {
    const char *name;
    const struct structs_type *type;
    uint16_t size;
    uint16_t offset;
};

/* One entry of an id list; a list ends with a null id. */
struct structs_id {
    const char *id;
    uint32_t value;
    int32_t imatch; /* nonzero: the text matches without regard to case */
};

/* Value of a variable array. */
struct structs_array {
    uint32_t length;
    void *elems;
};

/* Value of a union: the current member's name (the field table's text) and value. */
struct structs_union {
    const char *field_name;
    void *un;
};

#define STRUCTS_FIELD(sname, fname, ftype) \
    { #fname, (ftype), (uint16_t)sizeof(((sname *)0)->fname), (uint16_t)offsetof(sname, fname) }
#define STRUCTS_FIELD2(sname, fname, dname, ftype) \
    { (dname), (ftype), (uint16_t)sizeof(((sname *)0)->fname), (uint16_t)offsetof(sname, fname) }
#define STRUCTS_FIELD_END { NULL, NULL, 0, 0 }
#define STRUCTS_ID_END { NULL, 0, 0 }

#ifndef _WIN64
static_assert(sizeof(struct structs_type) == 56, "type record layout");
static_assert(offsetof(struct structs_type, init) == 12, "type record layout");
static_assert(offsetof(struct structs_type, uninit) == 40, "type record layout");
static_assert(offsetof(struct structs_type, args) == 44, "type record layout");
static_assert(sizeof(struct structs_field) == 12, "field record layout");
static_assert(offsetof(struct structs_field, size) == 8 && offsetof(struct structs_field, offset) == 10,
              "field record layout");
static_assert(sizeof(struct structs_id) == 12, "id record layout");
static_assert(sizeof(struct structs_encoding) == 8, "encoding layout");
static_assert(sizeof(struct structs_array) == 8, "array value layout");
static_assert(sizeof(struct structs_union) == 8, "union value layout");
#endif

/* The pseudo leaves: an array's "length" and a union's "field_name". */
extern const struct structs_type structs_type_array_length;
extern const struct structs_type structs_type_union_field_name;

const struct structs_type *structs_find(const struct structs_type *type, const char *name, void **datap,
                                        int set_union);
int structs_init(const struct structs_type *type, const char *name, void *data);
int structs_reset(const struct structs_type *type, const char *name, void *data);
int structs_free(const struct structs_type *type, const char *name, void *data);
int structs_equal(const struct structs_type *type, const char *name, const void *data1, const void *data2);
int structs_get(const struct structs_type *type, const char *name, const void *from, void *to);
int structs_set(const struct structs_type *type, const void *from, const char *name, void *to);
char *structs_get_string(const struct structs_type *type, const char *name, const void *data, const char *mtype);
/* The one assignment that may switch a union on the path to the member the path
 * names; the switch is made only once the text was converted and stored, so a
 * failed assignment leaves every union with its member and value. */
int structs_set_string(const struct structs_type *type, const char *name, const char *ascii, void *data, char *ebuf,
                       size_t emax);
int structs_get_binary(const struct structs_type *type, const char *name, const void *data, const char *mtype,
                       struct structs_encoding *code);
int structs_set_binary(const struct structs_type *type, const char *name, const struct structs_encoding *code,
                       void *data, char *ebuf, size_t emax);
int structs_traverse(const struct structs_type *type, const void *data, char ***listp, const char *mtype);

#endif
