/* VNT_CHANNEL: joining and splitting the record's piecewise texts, their registry
 * length limits, and the shortening of long process names into a tag and
 * description pair.
 *
 * Called by the channel configuration readers and writers, the configuration
 * dialogs, the scan evaluation and the error-slot lookup of the "SYSER" pseudo
 * device. Results of the get and name operations live in the module's static
 * buffers (chan_state), so callers use them from one thread at a time. */
#include "VNT_CHANNEL.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "VNT_REGISTRY.h"

#define CHAN_NAME_COPY_MAX 129 /* characters of a process name looked at */
#define CHAN_NAME_CUT      47  /* longest short name: 15-character tag part and 32 */
#define CHAN_TAG_PART      15  /* where the description part of a short name begins */
#define CHAN_EXPORT_PREFIX "EXP "
#define CHAN_EXPORT_CUT    43

/* One piece of a split text: where it lies in the record and how wide it is. */
typedef struct ChanPiece {
    size_t offset;
    size_t width;
} ChanPiece;

static const ChanPiece chan_tag_pieces[] = {
    {offsetof(ChannelConfig, TagPiece1), sizeof(ChannelConfig::TagPiece1)},
    {offsetof(ChannelConfig, analog.Pieces.TagPiece2), sizeof(ChannelTextPieces::TagPiece2)},
    {offsetof(ChannelConfig, analog.Pieces.TagPiece3), sizeof(ChannelTextPieces::TagPiece3)},
};
static const ChanPiece chan_description_pieces[] = {
    {offsetof(ChannelConfig, DescriptionPiece1), sizeof(ChannelConfig::DescriptionPiece1)},
    {offsetof(ChannelConfig, analog.Pieces.DescriptionPiece2), sizeof(ChannelTextPieces::DescriptionPiece2)},
};
static const ChanPiece chan_units_pieces[] = {
    {offsetof(ChannelConfig, analog.UnitsPiece1), sizeof(ChannelConfigAnalog::UnitsPiece1)},
    {offsetof(ChannelConfig, analog.UnitsPiece2), sizeof(ChannelConfigAnalog::UnitsPiece2)},
};

/* The module's state: the static result buffers and the working copy of a name. */
static struct {
    char tag[CHAN_TAG_MAX + 1];
    char description[CHAN_DESCRIPTION_MAX + 1];
    char units[CHAN_UNITS_MAX + 1];
    char short_name[CHAN_NAME_SIZE];
    char export_name[CHAN_NAME_SIZE];
    char name_copy[CHAN_NAME_COPY_MAX + 1];
} chan_state;

/* Each piece lands at its fixed place in the buffer, padded with NUL, so the
 * joined text ends where the first piece that is not full ends. */
static const char *chan_join(const ChannelConfig *config, const ChanPiece *pieces, size_t count, char *buffer)
{
    const char *record = (const char *)config;
    size_t at = 0;
    for (size_t i = 0; i < count; i++) {
        strncpy(buffer + at, record + pieces[i].offset, pieces[i].width);
        at += pieces[i].width;
    }
    buffer[at] = '\0';
    return buffer;
}

/* A later piece gets text only when the earlier ones are full; otherwise its
 * first byte is NUL. What is beyond the last piece is dropped. */
static void chan_split(ChannelConfig *config, const ChanPiece *pieces, size_t count, const char *text)
{
    char *record = (char *)config;
    size_t length = strlen(text);
    size_t at = 0;
    for (size_t i = 0; i < count; i++) {
        char *piece = record + pieces[i].offset;
        if (i == 0)
            strncpy(piece, text, pieces[i].width);
        else if (length > at)
            strncpy(piece, text + at, pieces[i].width);
        else
            piece[0] = '\0';
        at += pieces[i].width;
    }
}

#define CHAN_COUNT(table) (sizeof(table) / sizeof((table)[0]))

const char *chan_tag_get(const ChannelConfig *config)
{
    return chan_join(config, chan_tag_pieces, CHAN_COUNT(chan_tag_pieces), chan_state.tag);
}

const char *chan_description_get(const ChannelConfig *config)
{
    return chan_join(config, chan_description_pieces, CHAN_COUNT(chan_description_pieces),
                     chan_state.description);
}

const char *chan_units_get(const ChannelConfig *config)
{
    return chan_join(config, chan_units_pieces, CHAN_COUNT(chan_units_pieces), chan_state.units);
}

void chan_tag_set(ChannelConfig *config, const char *text)
{
    chan_split(config, chan_tag_pieces, CHAN_COUNT(chan_tag_pieces), text);
}

void chan_description_set(ChannelConfig *config, const char *text)
{
    chan_split(config, chan_description_pieces, CHAN_COUNT(chan_description_pieces), text);
}

void chan_units_set(ChannelConfig *config, const char *text)
{
    chan_split(config, chan_units_pieces, CHAN_COUNT(chan_units_pieces), text);
}

/* A 32-bit limit of the product's key, the user's setting before the machine's.
 * Only a REG_DWORD of exactly four bytes counts; anything else, a failed read, 0
 * or a value above the maximum gives the maximum. */
static int chan_limit(const char *value_name, int maximum)
{
    uint32_t value = 0;
    uint32_t type = REG_NONE;
    uint32_t size = sizeof value;
    LONG rc = registry_access_value(HKEY_CURRENT_USER, REGISTRY_PRODUCT_KEY, KEY_QUERY_VALUE, value_name, &type,
                                    &value, &size);
    if (rc != ERROR_SUCCESS) {
        type = REG_NONE;
        size = sizeof value;
        rc = registry_access_value(HKEY_LOCAL_MACHINE, REGISTRY_PRODUCT_KEY, KEY_QUERY_VALUE, value_name, &type,
                                   &value, &size);
    }
    if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value)
        return maximum;
    if (value == 0 || value > (uint32_t)maximum)
        return maximum;
    return (int)value;
}

int chan_tag_size(void)
{
    return chan_limit(CHAN_TAG_SIZE_VALUE, CHAN_TAG_MAX);
}

int chan_description_size(void)
{
    return chan_limit(CHAN_DESCRIPTION_SIZE_VALUE, CHAN_DESCRIPTION_MAX);
}

int chan_units_size(void)
{
    return chan_limit(CHAN_UNITS_SIZE_VALUE, CHAN_UNITS_MAX);
}

/* The plain shortening: the (copied) name cut to 47 characters. */
static const char *chan_cut_name(const char *copy)
{
    strncpy(chan_state.short_name, copy, CHAN_NAME_CUT);
    chan_state.short_name[CHAN_NAME_CUT] = '\0';
    return chan_state.short_name;
}

/* Finds the first five underscores of the copy; returns how many there are. */
static int chan_underscores(char *copy, char *at[5])
{
    int found = 0;
    char *p = copy;
    while (found < 5 && (p = strchr(p, '_')) != NULL)
        at[found++] = p++;
    return found;
}

/* A "wendo" name: lead_A_B_C_D[_E...]. The tag part is A and B in 15 characters
 * filled with blanks, the description part C, D and E from position 15. */
static const char *chan_wendo_name(char *copy)
{
    char *at[5];
    int found = chan_underscores(copy, at);
    if (found < 4)
        return chan_cut_name(copy);
    for (int i = 1; i < found; i++)
        *at[i] = '\0'; /* ends A, B, C and D */
    const char *a = at[0] + 1, *b = at[1] + 1, *c = at[2] + 1, *d = at[3] + 1;
    char e = found == 5 ? at[4][1] : '\0';
    char *out = chan_state.short_name;
    int written = snprintf(out, CHAN_NAME_SIZE, "%-1.2s_%1.12s", a, b);
    memset(out + written, ' ', CHAN_NAME_CUT - written);
    out[CHAN_NAME_CUT] = '\0';
    if (e != '\0')
        snprintf(out + CHAN_TAG_PART, CHAN_NAME_SIZE - CHAN_TAG_PART, "_%-1.14s_%-1.14s_%c", c, d, e);
    else
        snprintf(out + CHAN_TAG_PART, CHAN_NAME_SIZE - CHAN_TAG_PART, "_%-1.15s_%-1.15s", c, d);
    return out;
}

const char *chan_short_name(const char *typeName, const char *name)
{
    if (strlen(name) <= CHAN_TAG_MAX)
        return name;
    strncpy(chan_state.name_copy, name, CHAN_NAME_COPY_MAX);
    chan_state.name_copy[CHAN_NAME_COPY_MAX] = '\0';
    if (_strnicmp(typeName, "wendo", 5) != 0)
        return chan_cut_name(chan_state.name_copy);
    return chan_wendo_name(chan_state.name_copy);
}

const char *chan_export_name(const char *typeName, const char *name)
{
    const char *short_name = chan_short_name(typeName, name);
    memset(chan_state.export_name, 0, sizeof chan_state.export_name);
    memcpy(chan_state.export_name, CHAN_EXPORT_PREFIX, sizeof CHAN_EXPORT_PREFIX - 1);
    strncpy(chan_state.export_name + sizeof CHAN_EXPORT_PREFIX - 1, short_name, CHAN_EXPORT_CUT);
    return chan_state.export_name;
}
