/* A small set of described records shared by the path and family tests: a structure
 * with a primitive of each common family, a fixed and a variable array, a union with
 * two members and a pointer to a nested structure; and a union one of whose members
 * holds another union. */
#ifndef TYPED_FIXTURE_TYPES_H
#define TYPED_FIXTURE_TYPES_H

#include <string>

#include "structs.h"
#include "structs_type_array.h"
#include "structs_type_boolean.h"
#include "structs_type_fixeddata.h"
#include "structs_type_int.h"
#include "structs_type_string.h"
#include "structs_type_struct.h"

struct Inner {
    int32_t x;
    char *s;
};

struct MemberA {
    int32_t v;
};

struct MemberB {
    int32_t x;
    int32_t y;
    char *s;
};

struct Top {
    int32_t Gain;
    char *Name;
    int32_t fixed[8];
    struct structs_array items; /* of Inner */
    struct structs_union u;     /* a: MemberA, b: MemberB */
    struct Inner *ptr;
    uint8_t flag;
    uint8_t Key[2];
};

/* u: a: MemberA, h: Holder, whose inner union is a: MemberA, b: MemberB */
struct Holder {
    struct structs_union inner;
};

struct Nest {
    struct structs_union u;
};

extern const struct structs_type inner_type;
extern const struct structs_type top_type;
extern const struct structs_type member_b_type;
extern const struct structs_type nest_type;

/* Every primitive leaf of a value as "path=text" lines: the whole value at a glance. */
std::string snapshot(const struct structs_type *type, const void *data);

#endif
