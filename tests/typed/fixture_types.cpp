/* The fixture records of fixture_types.h and their union and pointer operations, which
 * the library leaves to the describer. */
#include "fixture_types.h"

#include <errno.h>
#include <string.h>

// Builds the type descriptors of the fixture records from the bottom up: field tables, structure
// types over them, a union and a pointer type with operations written by hand, and last the top
// structure that uses them together. An operation is called through its descriptor and gets that
// descriptor back as its first argument, which is how the union and pointer code finds its member
// table or target type in args[0]. A block is freed under the same label it was allocated with.
// snapshot turns a described value into text by walking its leaf names.
static const struct structs_field inner_fields[] = {
    STRUCTS_FIELD(Inner, x, &structs_type_int32),
    STRUCTS_FIELD(Inner, s, &structs_type_string),
    STRUCTS_FIELD_END,
};
const struct structs_type inner_type = STRUCTS_STRUCT_TYPE(Inner, inner_fields);

static const struct structs_field member_a_fields[] = {
    STRUCTS_FIELD(MemberA, v, &structs_type_int32),
    STRUCTS_FIELD_END,
};
static const struct structs_type member_a_type = STRUCTS_STRUCT_TYPE(MemberA, member_a_fields);

static const struct structs_field member_b_fields[] = {
    STRUCTS_FIELD(MemberB, x, &structs_type_int32),
    STRUCTS_FIELD(MemberB, y, &structs_type_int32),
    STRUCTS_FIELD(MemberB, s, &structs_type_string),
    STRUCTS_FIELD_END,
};
const struct structs_type member_b_type = STRUCTS_STRUCT_TYPE(MemberB, member_b_fields);

// Written out by hand because a member is not a field at an offset in the union record: it lives
// in a heap block of its own, so its offset is 0. The first entry is the member a new union starts
// with.
static const struct structs_field union_fields[] = {
    {"a", &member_a_type, sizeof(MemberA), 0},
    {"b", &member_b_type, sizeof(MemberB), 0},
    STRUCTS_FIELD_END,
};

#define UNION_MTYPE "test_union"

// Allocates and initialises the first member of the table. field_name points at the name in the
// table and is not a copy, so union_free leaves it alone.
static int union_init(const struct structs_type *type, void *data)
{
    struct structs_union *un = (struct structs_union *)data;
    const struct structs_field *first = (const struct structs_field *)type->args[0].v;
    if ((un->un = typed_mem_calloc(UNION_MTYPE, 1, first->type->size)) == NULL)
        return -1;
    if (first->type->init(first->type, un->un) == -1) {
        typed_mem_free(UNION_MTYPE, un->un);
        return -1;
    }
    un->field_name = first->name;
    return 0;
}

// Finds the table entry of the current member by comparing names up to the entry with a null name.
// union_equal and union_free use the result unchecked, so field_name must be one of the table's
// names.
static const struct structs_field *union_member(const struct structs_type *type, const struct structs_union *un)
{
    for (const struct structs_field *f = (const struct structs_field *)type->args[0].v; f->name != NULL; f++)
        if (strcmp(f->name, un->field_name) == 0)
            return f;
    return NULL;
}

// The names are compared first, so the member's equal sees two blocks of the same layout; an "a"
// and a "b" are unequal whatever they hold.
static int union_equal(const struct structs_type *type, const void *d1, const void *d2)
{
    const struct structs_union *a = (const struct structs_union *)d1, *b = (const struct structs_union *)d2;
    const struct structs_field *f = union_member(type, a);
    return strcmp(a->field_name, b->field_name) == 0 && f->type->equal(f->type, a->un, b->un);
}

static void union_free(const struct structs_type *type, void *data)
{
    struct structs_union *un = (struct structs_union *)data;
    if (un->un == NULL)
        return;
    const struct structs_field *f = union_member(type, un);
    f->type->uninit(f->type, un->un);
    typed_mem_free(UNION_MTYPE, un->un);
    un->un = NULL;
}

/* A union of the members of a field table, with the operations above. */
#define FIXTURE_UNION_TYPE(members)                                                                               \
    {sizeof(struct structs_union), "union", STRUCTS_TYPE_UNION, union_init, structs_unsupported_copy, union_equal, \
     structs_unsupported_ascify, structs_unsupported_binify, structs_unsupported_encode, structs_unsupported_decode, \
     union_free, {{members}, {UNION_MTYPE}, {NULL}}}

static const struct structs_type union_type = FIXTURE_UNION_TYPE(union_fields);

/* A union whose member "h" holds another union: a path through both switches two
 * unions at once. */
static const struct structs_field holder_fields[] = {
    STRUCTS_FIELD(Holder, inner, &union_type),
    STRUCTS_FIELD_END,
};
static const struct structs_type holder_type = STRUCTS_STRUCT_TYPE(Holder, holder_fields);

static const struct structs_field nest_union_fields[] = {
    {"a", &member_a_type, sizeof(MemberA), 0},
    {"h", &holder_type, sizeof(Holder), 0},
    STRUCTS_FIELD_END,
};

static const struct structs_type nest_union_type = FIXTURE_UNION_TYPE(nest_union_fields);

static const struct structs_field nest_fields[] = {
    STRUCTS_FIELD(Nest, u, &nest_union_type),
    STRUCTS_FIELD_END,
};
const struct structs_type nest_type = STRUCTS_STRUCT_TYPE(Nest, nest_fields);

#define PTR_MTYPE "test_pointer"

// A new pointer refers to an initialised target, not to null. The caller's slot is written last,
// so a failure leaves it as it was.
static int pointer_init(const struct structs_type *type, void *data)
{
    const struct structs_type *target = (const struct structs_type *)type->args[0].v;
    void *p = typed_mem_calloc(PTR_MTYPE, 1, target->size);
    if (p == NULL || target->init(target, p) == -1) {
        typed_mem_free(PTR_MTYPE, p);
        return -1;
    }
    *(void **)data = p;
    return 0;
}

// Compares by content: the same address or two nulls are equal, one null is unequal, and otherwise
// the target type decides.
static int pointer_equal(const struct structs_type *type, const void *d1, const void *d2)
{
    const struct structs_type *target = (const struct structs_type *)type->args[0].v;
    void *a = *(void *const *)d1, *b = *(void *const *)d2;
    return a == b || (a != NULL && b != NULL && target->equal(target, a, b));
}

static void pointer_free(const struct structs_type *type, void *data)
{
    const struct structs_type *target = (const struct structs_type *)type->args[0].v;
    void **p = (void **)data;
    if (*p != NULL) {
        target->uninit(target, *p);
        typed_mem_free(PTR_MTYPE, *p);
        *p = NULL;
    }
}

static const struct structs_type pointer_type = {
    sizeof(void *), "pointer", STRUCTS_TYPE_POINTER, pointer_init, structs_unsupported_copy, pointer_equal,
    structs_unsupported_ascify, structs_unsupported_binify, structs_unsupported_encode, structs_unsupported_decode,
    pointer_free, {{&inner_type}, {NULL}, {NULL}}};

// The 8 here and the 2 of key_type must match the array sizes of fixed and Key in Top.
static const struct structs_type fixed_type = STRUCTS_FIXEDARRAY_TYPE(&structs_type_int32, sizeof(int32_t), 8);
static const struct structs_type items_type = STRUCTS_ARRAY_TYPE(&inner_type, "test_items", "item");
static const struct structs_type key_type = STRUCTS_FIXEDDATA_TYPE(2);

static const struct structs_field top_fields[] = {
    STRUCTS_FIELD(Top, Gain, &structs_type_int32),
    STRUCTS_FIELD(Top, Name, &structs_type_string),
    STRUCTS_FIELD(Top, fixed, &fixed_type),
    STRUCTS_FIELD(Top, items, &items_type),
    STRUCTS_FIELD(Top, u, &union_type),
    STRUCTS_FIELD(Top, ptr, &pointer_type),
    STRUCTS_FIELD(Top, flag, &structs_type_boolean_char),
    STRUCTS_FIELD(Top, Key, &key_type),
    STRUCTS_FIELD_END,
};
const struct structs_type top_type = STRUCTS_STRUCT_TYPE(Top, top_fields);

std::string snapshot(const struct structs_type *type, const void *data)
{
    char **names;
    int n = structs_traverse(type, data, &names, "test_names");
    if (n == -1)
        return "<traverse failed: " + std::string(strerror(errno)) + ">";
    std::string text;
    // A leaf whose text cannot be made shows as "<error>" and the walk goes on. The names are
    // freed one by one here and their array after the loop.
    for (int i = 0; i < n; i++) {
        char *value = structs_get_string(type, names[i], data, "test_value");
        text += std::string(names[i]) + "=" + (value != NULL ? value : "<error>") + "\n";
        typed_mem_free("test_value", value);
        typed_mem_free("test_names", names[i]);
    }
    typed_mem_free("test_names", names);
    return text;
}
