/* typed_mem_stats: the type description of the typed allocator's usage report, so that
 * the report can be shown, copied and released like any other typed value. */
#include "typed_mem.h"

#include "structs.h"
#include "structs_type_array.h"
#include "structs_type_int.h"
#include "structs_type_string.h"
#include "structs_type_struct.h"

static const struct structs_field typestats_fields[] = {
    STRUCTS_FIELD(typed_mem_typestats, type, &structs_type_fixedstring24),
    STRUCTS_FIELD(typed_mem_typestats, allocs, &structs_type_uint),
    STRUCTS_FIELD(typed_mem_typestats, bytes, &structs_type_uint),
    STRUCTS_FIELD_END,
};
static const struct structs_type typestats_type = STRUCTS_STRUCT_TYPE(typed_mem_typestats, typestats_fields);

const struct structs_type typed_mem_stats_type = STRUCTS_ARRAY_TYPE(&typestats_type, "typed_mem_stats", "type");
