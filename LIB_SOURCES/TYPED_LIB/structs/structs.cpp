/* structs: path resolution and the leaf operations applied through it; see structs.h.
 *
 * Replacing a leaf always builds the new value in a scratch block under "TEMPORARY"
 * and touches the target only when that worked, so a failure leaves the old value. */
#include "structs.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "lib_assert.h"
#include "structs_generic.h"
#include "structs_type_int.h"
#include "structs_type_string.h"

// The count of an array as a leaf that can be read but not set from text or decoded. structs_find
// returns this record for the path component "length", and refuse_length recognizes it by its
// address.
const struct structs_type structs_type_array_length = {
    sizeof(uint32_t), "uint", STRUCTS_TYPE_PRIMITIVE,
    structs_bytes_init, structs_bytes_copy, structs_bytes_equal,
    structs_int_ascify, structs_unsupported_binify,
    structs_bytes_encode_reversed, structs_unsupported_decode, structs_nothing_free,
    {{(const void *)(uintptr_t)STRUCTS_INT_CLASS_INT}, {(const void *)(uintptr_t)STRUCTS_INT_UNSIGNED}, {NULL}}};

// The name of a union's current member, readable as text and comparable but not settable. The name
// points into the union type's field table, so there is nothing to release; switching members is
// the work of find_in_union.
const struct structs_type structs_type_union_field_name = {
    sizeof(const char *), "string", STRUCTS_TYPE_PRIMITIVE,
    structs_unsupported_init, structs_unsupported_copy, structs_string_equal,
    structs_string_ascify, structs_unsupported_binify,
    structs_unsupported_encode, structs_unsupported_decode, structs_nothing_free,
    {{"union field_name"}, {NULL}, {NULL}}};

/* The length of a fixed array lives in its constant type record and a variable
 * array's count must never change without a resize: neither is written as a leaf. */
static int refuse_length(const struct structs_type *leaf)
{
    if (leaf == &structs_type_array_length) {
        errno = ENOSYS;
        return -1;
    }
    return 0;
}

/* An array index: decimal digits filling the component. -1 with ENOENT when the text
 * is no index, EDOM when it does not fit in 32 bits. */
static int parse_index(const char *comp, size_t len, uint32_t *index)
{
    // Signs and blanks are refused, since the first character must already be a digit. Leading
    // zeros are accepted, so 007 is index 7.
    if (len == 0 || comp[0] < '0' || comp[0] > '9') {
        errno = ENOENT;
        return -1;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < len; i++) {
        if (comp[i] < '0' || comp[i] > '9') {
            errno = ENOENT;
            return -1;
        }
        v = v * 10 + (uint64_t)(comp[i] - '0');
        // Checking after each digit keeps v below 2^32 before the next multiplication, so the
        // 64-bit value cannot wrap. The text 4294967296 is the first to give EDOM.
        if (v > UINT32_MAX) {
            errno = EDOM;
            return -1;
        }
    }
    *index = (uint32_t)v;
    return 0;
}

/* The member of a union that its field_name names; null (reported) when none does. */
static const struct structs_field *union_current(const struct structs_type *type, const struct structs_union *un)
{
    // The field table ends with an entry whose name is null. A union without a field name matches
    // nothing and takes the error path below.
    for (const struct structs_field *f = (const struct structs_field *)type->args[0].v; f->name != NULL; f++)
        if (un->field_name != NULL && strcmp(f->name, un->field_name) == 0)
            return f;
    // The message has the form of a failed assertion, but the program goes on and the caller gets
    // EINVAL.
    fprintf(stderr, "assertion \"%s\" failed: file \"%s\", line %d\n", "union field_name names a member", __FILE__,
            __LINE__);
    errno = EINVAL;
    return NULL;
}

/* A switch of a union to another member, prepared (the new member allocated and
 * initialised, the rest of the path resolved in it) but not yet made. A text
 * assignment makes its switches only once the text has been converted into the
 * new member, so that a refused text leaves the union holding its old member and
 * value; every other caller makes a switch as soon as it is prepared. */
struct union_switch {
    struct structs_union *un;
    const struct structs_field *from, *to;
    void *member;
    const char *mtype;
    struct union_switch *next; /* the switch prepared before this one */
};

static void switch_make(const struct union_switch *sw)
{
    sw->from->type->uninit(sw->from->type, sw->un->un);
    typed_mem_free(sw->mtype, sw->un->un);
    sw->un->un = sw->member;
    sw->un->field_name = sw->to->name;
}

static void switch_drop(const struct union_switch *sw)
{
    int saved = errno;
    sw->to->type->uninit(sw->to->type, sw->member);
    typed_mem_free(sw->mtype, sw->member);
    errno = saved;
}

/* Makes (make 1) or drops (make 0) every prepared switch of the list. A switch of a
 * union inside another switch's new member is dropped with that member's storage,
 * which the drop of its own new member does not touch. */
static void switches_finish(struct union_switch *list, int make)
{
    while (list != NULL) {
        struct union_switch *next = list->next;
        if (make)
            switch_make(list);
        else
            switch_drop(list);
        typed_mem_free(TYPED_MEM_TEMP, list);
        list = next;
    }
}

static const struct structs_type *resolve(const struct structs_type *type, const char *name, void **datap,
                                          int set_union, struct union_switch **pending);

/* pending null: a switch to another member is made at once; otherwise it is
 * prepared and added to *pending for the caller to make or drop. */
static const struct structs_type *find_in_union(const struct structs_type *type, const char *comp, size_t len,
                                                const char *rest, void **datap, int set_union,
                                                struct union_switch **pending)
{
    struct structs_union *un = (struct structs_union *)*datap;
    const struct structs_field *cur = union_current(type, un);
    if (cur == NULL)
        return NULL;
    if (strlen(cur->name) == len && strncmp(cur->name, comp, len) == 0) {
        void *member = un->un;
        const struct structs_type *leaf =
            rest != NULL ? resolve(cur->type, rest, &member, set_union, pending) : cur->type;
        if (leaf != NULL)
            *datap = member;
        return leaf;
    }
    if (!set_union) {
        errno = ENOENT;
        return NULL;
    }
    const struct structs_field *field = (const struct structs_field *)type->args[0].v;
    while (field->name != NULL && !(strlen(field->name) == len && strncmp(field->name, comp, len) == 0))
        field++;
    if (field->name == NULL) {
        errno = ENOENT;
        return NULL;
    }
    struct union_switch sw = {un, cur, field, NULL, type->args[1].s, NULL};
    struct union_switch *held = NULL;
    if (pending != NULL && (held = (struct union_switch *)typed_mem_calloc(TYPED_MEM_TEMP, 1, sizeof(*held))) == NULL)
        return NULL;
    if ((sw.member = typed_mem_calloc(sw.mtype, 1, field->type->size)) == NULL ||
        field->type->init(field->type, sw.member) == -1) {
        int saved = errno;
        typed_mem_free(sw.mtype, sw.member);
        typed_mem_free(TYPED_MEM_TEMP, held);
        errno = saved;
        return NULL;
    }
    void *leafdata = sw.member;
    const struct structs_type *leaf = field->type;
    if (rest != NULL && (leaf = resolve(field->type, rest, &leafdata, 1, pending)) == NULL) {
        switch_drop(&sw);
        typed_mem_free(TYPED_MEM_TEMP, held);
        return NULL;
    }
    if (held != NULL) {
        *held = sw;
        held->next = *pending;
        *pending = held;
    } else {
        switch_make(&sw);
    }
    *datap = leafdata;
    return leaf;
}

const struct structs_type *structs_find(const struct structs_type *type, const char *name, void **datap,
                                        int set_union)
{
    return resolve(type, name, datap, set_union, NULL);
}

static const struct structs_type *resolve(const struct structs_type *type, const char *name, void **datap,
                                          int set_union, struct union_switch **pending)
{
    if (name == NULL || *name == '\0')
        return type;
    void *data = *datap;
    while (type->tclass == STRUCTS_TYPE_POINTER) {
        data = *(void **)data;
        type = (const struct structs_type *)type->args[0].v;
        if (data == NULL) { /* nothing to follow into */
            errno = ENOENT;
            return NULL;
        }
    }
    const char *dot = strchr(name, '.');
    size_t len = dot != NULL ? (size_t)(dot - name) : strlen(name);
    const char *rest = dot != NULL ? dot + 1 : NULL;
    if (rest != NULL && *rest == '\0') { /* a path ending in a dot names nothing */
        errno = ENOENT;
        return NULL;
    }
    const struct structs_type *sub;
    switch (type->tclass) {
    case STRUCTS_TYPE_PRIMITIVE:
        errno = ENOENT;
        return NULL;
    case STRUCTS_TYPE_ARRAY:
    case STRUCTS_TYPE_FIXEDARRAY: {
        if (strcmp(name, "length") == 0) {
            if (type->tclass == STRUCTS_TYPE_ARRAY)
                *datap = &((struct structs_array *)data)->length;
            else
                *datap = (void *)&type->args[2].u;
            return &structs_type_array_length;
        }
        uint32_t index;
        if (parse_index(name, len, &index) == -1)
            return NULL;
        sub = (const struct structs_type *)type->args[0].v;
        uint32_t count;
        unsigned char *elems;
        if (type->tclass == STRUCTS_TYPE_ARRAY) {
            count = ((struct structs_array *)data)->length;
            elems = (unsigned char *)((struct structs_array *)data)->elems;
        } else {
            count = type->args[2].u;
            elems = (unsigned char *)data;
        }
        if (index >= count) {
            errno = EDOM;
            return NULL;
        }
        data = elems + (size_t)index * sub->size;
        break;
    }
    case STRUCTS_TYPE_STRUCTURE: {
        const struct structs_field *f = (const struct structs_field *)type->args[0].v;
        while (f->name != NULL && !(strlen(f->name) == len && strncmp(f->name, name, len) == 0))
            f++;
        if (f->name == NULL) {
            errno = ENOENT;
            return NULL;
        }
        sub = f->type;
        data = (unsigned char *)data + f->offset;
        break;
    }
    case STRUCTS_TYPE_UNION: {
        if (strcmp(name, "field_name") == 0) {
            *datap = &((struct structs_union *)data)->field_name;
            return &structs_type_union_field_name;
        }
        void *member = data;
        const struct structs_type *leaf = find_in_union(type, name, len, rest, &member, set_union, pending);
        if (leaf != NULL)
            *datap = member;
        return leaf;
    }
    default:
        lib_assert_fail("type->tclass is one of the six classes", __FILE__, __LINE__);
    }
    if (rest != NULL && (sub = resolve(sub, rest, &data, set_union, pending)) == NULL)
        return NULL;
    *datap = data;
    return sub;
}

// Writes a default value without releasing anything, so the leaf must not hold a live value;
// structs_reset is the call for that. With a path, the value around the leaf must already be set
// up, because its pointers, counts and union names are followed.
int structs_init(const struct structs_type *type, const char *name, void *data)
{
    if ((type = structs_find(type, name, &data, 0)) == NULL || refuse_length(type) == -1)
        return -1;
    return type->init(type, data);
}

/* Puts the new value built in scratch in place of the leaf's old one. */
static void replace_leaf(const struct structs_type *leaf, void *data, void *scratch)
{
    leaf->uninit(leaf, data);
    // The bytes are moved, not copied in depth. Whatever the new value owns now belongs to data,
    // so scratch is freed as a plain block without uninit.
    memcpy(data, scratch, leaf->size);
    typed_mem_free(TYPED_MEM_TEMP, scratch);
}

/* Replaces a resolved leaf by a new value built in scratch first: a default one
 * (from null) or a copy of from. The old value stays when building fails. */
static int rebuild_leaf(const struct structs_type *leaf, void *data, const void *from)
{
    if (refuse_length(leaf) == -1)
        return -1;
    void *scratch = typed_mem_calloc(TYPED_MEM_TEMP, 1, leaf->size);
    if (scratch == NULL)
        return -1;
    // The copy is finished before the old value is released, so from may even point into the value
    // being replaced. When building fails only the block is freed, so init and copy must leave
    // nothing behind in that case.
    if ((from == NULL ? leaf->init(leaf, scratch) : leaf->copy(leaf, from, scratch)) == -1) {
        int saved = errno;
        typed_mem_free(TYPED_MEM_TEMP, scratch);
        errno = saved;
        return -1;
    }
    replace_leaf(leaf, data, scratch);
    return 0;
}

int structs_reset(const struct structs_type *type, const char *name, void *data)
{
    if ((type = structs_find(type, name, &data, 0)) == NULL)
        return -1;
    // A null source asks rebuild_leaf for a default value instead of a copy.
    return rebuild_leaf(type, data, NULL);
}

int structs_free(const struct structs_type *type, const char *name, void *data)
{
    // Success leaves errno as the caller had it, whatever the release did to it. A path that does
    // not resolve keeps the errno set by structs_find.
    int saved = errno;
    if ((type = structs_find(type, name, &data, 0)) == NULL)
        return -1;
    // Only what the value owns is released; the memory of the leaf itself stays with the caller.
    type->uninit(type, data);
    errno = saved;
    return 0;
}

int structs_equal(const struct structs_type *type, const char *name, const void *data1, const void *data2)
{
    // The casts only suit the signature of structs_find: with set_union 0 it moves the pointers
    // and writes nothing to the data.
    void *d1 = (void *)data1, *d2 = (void *)data2;
    const struct structs_type *leaf = structs_find(type, name, &d1, 0);
    // The path is resolved in both values because their layouts can differ. If a union on the way
    // holds another member in one of them, the result is -1, not "unequal".
    if (leaf == NULL || structs_find(type, name, &d2, 0) == NULL)
        return -1;
    return leaf->equal(leaf, d1, d2);
}

int structs_get(const struct structs_type *type, const char *name, const void *from, void *to)
{
    void *src = (void *)from;
    if ((type = structs_find(type, name, &src, 0)) == NULL)
        return -1;
    // The leaf is copied straight into to, with no scratch block and no release here of what to
    // held before.
    return type->copy(type, src, to);
}

int structs_set(const struct structs_type *type, const void *from, const char *name, void *to)
{
    // With set_union 0, a path through a union reaches only its current member; structs_set_string
    // is the call that can switch it.
    if ((type = structs_find(type, name, &to, 0)) == NULL)
        return -1;
    return rebuild_leaf(type, to, from);
}

char *structs_get_string(const struct structs_type *type, const char *name, const void *data, const char *mtype)
{
    void *leaf = (void *)data;
    if ((type = structs_find(type, name, &leaf, 0)) == NULL)
        return NULL;
    return type->ascify(type, mtype, leaf);
}

static void errno_text(char *ebuf, size_t emax)
{
    // A message already written by the conversion is more exact, so the errno text is used only
    // when the buffer is still empty.
    if (emax > 0 && ebuf[0] == '\0')
        snprintf(ebuf, emax, "%s", strerror(errno));
}

int structs_set_string(const struct structs_type *type, const char *name, const char *ascii, void *data, char *ebuf,
                       size_t emax)
{
    char own[1];
    if (ascii == NULL)
        ascii = "";
    if (ebuf == NULL) {
        ebuf = own;
        emax = sizeof(own);
    }
    if (emax > 0)
        ebuf[0] = '\0';
    /* A union on the path switches to the member the path names only once the text
     * has been converted into that member: until then the union keeps its value. */
    struct union_switch *pending = NULL;
    if ((type = resolve(type, name, &data, 1, &pending)) == NULL) {
        errno_text(ebuf, emax);
        return -1;
    }
    /* The conversion writes in place and does not release what the leaf held: keep
     * the old bytes aside, convert into a cleared leaf, then release the old value on
     * success or put it back on failure. */
    void *old = NULL;
    if (type->size > 0) {
        if ((old = typed_mem_realloc(TYPED_MEM_TEMP, NULL, type->size)) == NULL) {
            switches_finish(pending, 0);
            errno_text(ebuf, emax);
            return -1;
        }
        memcpy(old, data, type->size);
        memset(data, 0, type->size);
    }
    if (type->binify(type, ascii, data, ebuf, emax) == -1) {
        int saved = errno;
        if (old != NULL) {
            type->uninit(type, data);
            memcpy(data, old, type->size);
            typed_mem_free(TYPED_MEM_TEMP, old);
        }
        switches_finish(pending, 0);
        errno = saved;
        errno_text(ebuf, emax);
        return -1;
    }
    if (old != NULL) {
        type->uninit(type, old);
        typed_mem_free(TYPED_MEM_TEMP, old);
    }
    switches_finish(pending, 1);
    return 0;
}

int structs_get_binary(const struct structs_type *type, const char *name, const void *data, const char *mtype,
                       struct structs_encoding *code)
{
    void *leaf = (void *)data;
    if ((type = structs_find(type, name, &leaf, 0)) == NULL || type->encode(type, mtype, code, leaf) == -1) {
        // On failure the caller gets an empty encoding instead of whatever code held before.
        code->length = 0;
        code->data = NULL;
        return -1;
    }
    return 0;
}

int structs_set_binary(const struct structs_type *type, const char *name, const struct structs_encoding *code,
                       void *data, char *ebuf, size_t emax)
{
    if (emax > 0)
        ebuf[0] = '\0';
    // A null data pointer is accepted only together with a length of 0, which stands for an empty
    // encoding.
    if (code->data == NULL && code->length != 0) {
        errno = EINVAL;
        errno_text(ebuf, emax);
        return -1;
    }
    if ((type = structs_find(type, name, &data, 0)) == NULL) {
        errno_text(ebuf, emax);
        return -1;
    }
    // Decoding goes into a cleared scratch block, so input that fails partway never touches the
    // target.
    void *scratch = typed_mem_calloc(TYPED_MEM_TEMP, 1, type->size);
    if (scratch == NULL)
        return -1;
    static const unsigned char none[1] = {0};
    // An empty encoding is given the address of a dummy byte, so the decoder gets a non-null
    // pointer with length 0. The result is the number of bytes used.
    int clen = type->decode(type, code->data != NULL ? code->data : none, code->length, scratch, ebuf, emax);
    if (clen == -1) {
        int saved = errno;
        typed_mem_free(TYPED_MEM_TEMP, scratch);
        errno = saved;
        errno_text(ebuf, emax);
        return -1;
    }
    LIB_ASSERT((uint32_t)clen <= code->length);
    replace_leaf(type, data, scratch);
    // The length used may be less than code->length, which lets a caller find where the data after
    // this value begins.
    return clen;
}

/* ---- listing the primitive leaves ---- */

struct leaf_list {
    // The first count of the capacity slots hold texts. Both the array and the texts are allocated
    // under mtype, which structs_traverse needs to undo a partial list.
    char **names;
    uint32_t count;
    uint32_t capacity;
    const char *mtype;
};

static int traverse_value(const struct structs_type *type, const void *data, const char *prefix,
                          struct leaf_list *list);

// Builds the path of one child and walks it. A prefix "a" with separator "." and index 3 gives
// "a.3"; at the top both are empty and the path is "3". The last conversion of childfmt must be a
// string when childname is given and an int when it is null.
static int traverse_child(const struct structs_type *type, const void *data, const char *prefix, const char *sep,
                          const char *childfmt, const char *childname, int childindex, struct leaf_list *list)
{
    char *name;
    int r = childname != NULL ? typed_mem_asprintf(list->mtype, &name, childfmt, prefix, sep, childname)
                              : typed_mem_asprintf(list->mtype, &name, childfmt, prefix, sep, childindex);
    if (r == -1)
        return -1;
    r = traverse_value(type, data, name, list);
    // The path is only needed during the walk, since leaves store their own copy of it.
    typed_mem_free(list->mtype, name);
    return r;
}

static int traverse_value(const struct structs_type *type, const void *data, const char *prefix,
                          struct leaf_list *list)
{
    while (type->tclass == STRUCTS_TYPE_POINTER) {
        data = *(const void *const *)data;
        type = (const struct structs_type *)type->args[0].v;
        // One null pointer anywhere ends the whole listing with ENOENT, because there is no value
        // behind it to list.
        if (data == NULL) {
            errno = ENOENT;
            return -1;
        }
    }
    const char *sep = *prefix != '\0' ? "." : "";
    switch (type->tclass) {
    case STRUCTS_TYPE_PRIMITIVE: {
        if (list->count == list->capacity) {
            // The list grows through 64, 192 and 448 slots.
            uint32_t capacity = list->capacity * 2 + 64;
            char **names = (char **)typed_mem_realloc(list->mtype, list->names, capacity * sizeof(*names));
            if (names == NULL)
                return -1;
            list->names = names;
            list->capacity = capacity;
        }
        // A copy is stored because traverse_child frees the prefix on return. If the top value is
        // itself primitive, its path is the empty text, which structs_find takes as the value
        // itself.
        char *copy = typed_mem_strdup(list->mtype, prefix);
        if (copy == NULL)
            return -1;
        // The count rises only after a text is in place, so a cleanup frees exactly the texts that
        // exist.
        list->names[list->count++] = copy;
        return 0;
    }
    case STRUCTS_TYPE_ARRAY:
    case STRUCTS_TYPE_FIXEDARRAY: {
        const struct structs_type *etype = (const struct structs_type *)type->args[0].v;
        const struct structs_array *ary = (const struct structs_array *)data;
        // A variable array has its count and element pointer in the value; a fixed one has its
        // count in the type and its elements in the value itself. An empty array adds no names.
        uint32_t count = type->tclass == STRUCTS_TYPE_ARRAY ? ary->length : type->args[2].u;
        const unsigned char *elems =
            type->tclass == STRUCTS_TYPE_ARRAY ? (const unsigned char *)ary->elems : (const unsigned char *)data;
        for (uint32_t i = 0; i < count; i++)
            if (traverse_child(etype, elems + (size_t)i * etype->size, prefix, sep, "%s%s%d", NULL, (int)i, list) == -1)
                return -1;
        return 0;
    }
    case STRUCTS_TYPE_STRUCTURE:
        for (const struct structs_field *f = (const struct structs_field *)type->args[0].v; f->name != NULL; f++)
            if (traverse_child(f->type, (const unsigned char *)data + f->offset, prefix, sep, "%s%s%s", f->name, 0,
                               list) == -1)
                return -1;
        return 0;
    case STRUCTS_TYPE_UNION: {
        const struct structs_union *un = (const struct structs_union *)data;
        const struct structs_field *cur = union_current(type, un);
        if (cur == NULL)
            return -1;
        // Only the current member is listed, so the result depends on the data and not on the type
        // alone.
        return traverse_child(cur->type, un->un, prefix, sep, "%s%s%s", cur->name, 0, list);
    }
    default:
        lib_assert_fail("type->tclass is one of the six classes", __FILE__, __LINE__);
    }
}

int structs_traverse(const struct structs_type *type, const void *data, char ***listp, const char *mtype)
{
    struct leaf_list list = {NULL, 0, 0, mtype};
    // The walk starts with an empty prefix, so the listed paths can be passed to structs_find with
    // the same type and data.
    if (traverse_value(type, data, "", &list) == -1) {
        int saved = errno;
        // A partial list is taken apart completely and *listp is not written. The errno of the
        // failed step is kept across the releases.
        while (list.count > 0)
            typed_mem_free(mtype, list.names[--list.count]);
        typed_mem_free(mtype, list.names);
        errno = saved;
        return -1;
    }
    *listp = list.names;
    // On success the caller owns the array and each text in it. A value with no leaves gives 0 and
    // a null list.
    return (int)list.count;
}
