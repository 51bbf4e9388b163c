/* structs_type_string: heap and bounded strings; see structs_type_string.h. */
#include "structs_type_string.h"

#include <errno.h>
#include <string.h>

// Implements two kinds of string: a pointer to heap text allocated under the memory type in
// args[0], and text held inline in a buffer of type->size bytes. Each has its own compare and text
// operations, while encode and decode are shared and reach them through the descriptor's ascify
// and binify. For heap strings, args[1] decides whether an empty value is stored as null or as an
// allocated "".
const struct structs_type structs_type_string = STRUCTS_STRING_TYPE(STRUCTS_STRING_MTYPE, 0);
const struct structs_type structs_type_string_null = STRUCTS_STRING_TYPE(STRUCTS_STRING_MTYPE, 1);
const struct structs_type structs_type_fixedstring24 = STRUCTS_FIXEDSTRING_TYPE(24);

int structs_string_init(const struct structs_type *type, void *data)
{
    char *text = NULL;
    // Unless empty is kept as null, even the default value owns an allocation, so init can fail.
    if (type->args[1].u == 0 && (text = typed_mem_strdup(type->args[0].s, "")) == NULL)
        return -1;
    *(char **)data = text;
    return 0;
}

int structs_string_equal(const struct structs_type *type, const void *data1, const void *data2)
{
    const char *a = *(const char *const *)data1;
    const char *b = *(const char *const *)data2;
    if (type->args[1].u != 0 || a == NULL || b == NULL) {
        /* null and "" are the same empty value */
        if (a == NULL)
            a = "";
        if (b == NULL)
            b = "";
    }
    return strcmp(a, b) == 0;
}

char *structs_string_ascify(const struct structs_type *, const char *mtype, const void *data)
{
    const char *text = *(const char *const *)data;
    return typed_mem_strdup(mtype, text != NULL ? text : "");
}

// The pointer in data is overwritten without being released, so a value already held there must be
// freed first. On allocation failure data is left as it was.
int structs_string_binify(const struct structs_type *type, const char *ascii, void *data, char *, size_t)
{
    char *text = NULL;
    if (!(type->args[1].u != 0 && *ascii == '\0') && (text = typed_mem_strdup(type->args[0].s, ascii)) == NULL)
        return -1;
    *(char **)data = text;
    return 0;
}

int structs_string_encode(const struct structs_type *type, const char *mtype, struct structs_encoding *code,
                          const void *data)
{
    char *text = type->ascify(type, mtype, data);
    if (text == NULL)
        return -1;
    // The encoding takes over the text allocated by ascify under mtype; no second copy is made.
    code->data = (unsigned char *)text;
    // The NUL is counted because decode finds the end by it: "abc" has length 4.
    code->length = (uint32_t)strlen(text) + 1;
    return 0;
}

int structs_string_decode(const struct structs_type *type, const unsigned char *code, size_t cmax, void *data,
                          char *ebuf, size_t emax)
{
    // The search is bounded by cmax, and finding the NUL is what lets binify treat the code as an
    // ordinary C string.
    const unsigned char *nul = (const unsigned char *)memchr(code, '\0', cmax);
    if (nul == NULL) {
        structs_message(ebuf, emax, "encoded string is truncated");
        errno = EINVAL;
        return -1;
    }
    if (type->binify(type, (const char *)code, data, ebuf, emax) == -1)
        return -1;
    // The result is the number of bytes consumed, NUL included, so "abc" gives 4 even if more data
    // follows.
    return (int)(nul - code) + 1;
}

void structs_string_free(const struct structs_type *type, void *data)
{
    char **text = (char **)data;
    if (*text != NULL) {
        // The text is released under the same memory type that init and binify allocate with;
        // clearing the pointer afterwards makes a repeated call do nothing.
        typed_mem_free(type->args[0].s, *text);
        *text = NULL;
    }
}

int structs_fixedstring_equal(const struct structs_type *type, const void *data1, const void *data2)
{
    // Comparison ends at the first NUL or at size bytes, so bytes after the NUL do not count.
    return strncmp((const char *)data1, (const char *)data2, type->size) == 0;
}

char *structs_fixedstring_ascify(const struct structs_type *type, const char *mtype, const void *data)
{
    // The length is bounded by size, so a buffer filled to the end without a NUL is still read
    // within its limits.
    size_t len = strnlen((const char *)data, type->size);
    char *text = (char *)typed_mem_realloc(mtype, NULL, len + 1);
    if (text == NULL)
        return NULL;
    memcpy(text, data, len);
    text[len] = '\0';
    return text;
}

int structs_fixedstring_binify(const struct structs_type *type, const char *ascii, void *data, char *ebuf,
                               size_t emax)
{
    size_t len = strlen(ascii);
    // One byte is reserved for the NUL: a size of 24 takes at most 23 characters.
    if (len + 1 > type->size) {
        structs_message(ebuf, emax, "string is too long for bounded length buffer");
        return -1;
    }
    strncpy((char *)data, ascii, type->size); /* pads with NULs, so equal values have equal bytes */
    return 0;
}
