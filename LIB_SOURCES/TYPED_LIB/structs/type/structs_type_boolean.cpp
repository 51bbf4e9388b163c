/* structs_type_boolean: boolean word pairs; see structs_type_boolean.h. */
#include "structs_type_boolean.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>

// Converts booleans stored in a byte or a 32-bit int to and from word pairs. Each record pairs a
// storage size with the matching args[0] flag, and its args[1] picks the words for output. Both
// functions share the bool_words table: ascify indexes it by pair and value, while binify searches
// all of it, so text written by one type can be read by another.
const struct structs_type structs_type_boolean_char = STRUCTS_BOOLEAN_TYPE(1, 0, STRUCTS_BOOL_FALSE_TRUE);
const struct structs_type structs_type_boolean_int = STRUCTS_BOOLEAN_TYPE(4, 1, STRUCTS_BOOL_FALSE_TRUE);
const struct structs_type structs_type_boolean_char_01 = STRUCTS_BOOLEAN_TYPE(1, 0, STRUCTS_BOOL_0_1);
const struct structs_type structs_type_boolean_int_01 = STRUCTS_BOOLEAN_TYPE(4, 1, STRUCTS_BOOL_0_1);
const struct structs_type structs_type_boolean_char_onoff = STRUCTS_BOOLEAN_TYPE(1, 0, STRUCTS_BOOL_OFF_ON);
const struct structs_type structs_type_boolean_int_onoff = STRUCTS_BOOLEAN_TYPE(4, 1, STRUCTS_BOOL_OFF_ON);

/* (false word, true word), in the order binify tries them. */
static const char *const bool_words[][2] = {
    {"False", "True"}, {"No", "Yes"}, {"Off", "On"}, {"Disabled", "Enabled"}, {"0", "1"},
};
// Taken from the table, so the range check and the search follow it when a pair is added.
#define BOOL_PAIRS (sizeof(bool_words) / sizeof(bool_words[0]))

char *structs_boolean_ascify(const struct structs_type *type, const char *mtype, const void *data)
{
    // The width must match the storage, or the neighbouring bytes would be read too. Any non-zero
    // value counts as true.
    bool value = type->args[0].u != 0 ? *(const int32_t *)data != 0 : *(const uint8_t *)data != 0;
    // A pair number outside the table falls back to the first pair.
    uint32_t pair = type->args[1].u < BOOL_PAIRS ? type->args[1].u : 0;
    return typed_mem_strdup(mtype, bool_words[pair][value ? 1 : 0]);
}

int structs_boolean_binify(const struct structs_type *type, const char *ascii, void *data, char *ebuf, size_t emax)
{
    while (isspace((unsigned char)*ascii))
        ascii++;
    size_t len = strlen(ascii);
    while (len > 0 && isspace((unsigned char)ascii[len - 1]))
        len--;
    char word[64];
    // Cutting at 63 characters cannot create a match, as the longest word in the table has 8.
    if (len > sizeof(word) - 1)
        len = sizeof(word) - 1;
    memcpy(word, ascii, len);
    word[len] = '\0';
    for (size_t pair = 0; pair < BOOL_PAIRS; pair++) {
        for (int value = 0; value < 2; value++) {
            // The column is the value itself: "yes" matches pair 1, column 1, and stores 1. On no
            // match data is left unchanged.
            if (strcasecmp(word, bool_words[pair][value]) != 0)
                continue;
            if (type->args[0].u != 0)
                *(int32_t *)data = value;
            else
                *(uint8_t *)data = (uint8_t)value;
            return 0;
        }
    }
    structs_message(ebuf, emax, "invalid Boolean value");
    errno = EINVAL;
    return -1;
}
