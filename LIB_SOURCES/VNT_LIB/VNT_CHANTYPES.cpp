/* VNT_CHANTYPES: typed descriptions of the two channel layouts and the three
 * families they need (see VNT_CHANTYPES.h). Used by the channel XML reader, the
 * channel writer and the schema writer. Everything here is constant. */
#include "VNT_CHANTYPES.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "VNT_UTIL.h"
#include "structs_type_fixeddata.h"
#include "structs_type_float.h"
#include "structs_type_id.h"
#include "structs_type_int.h"
#include "structs_type_string.h"
#include "structs_type_struct.h"

/* ---- the families ---- */

static void invalid_value(char *ebuf, size_t emax, const char *ascii)
{
    // The message is optional: without a buffer, or with a zero size, only errno tells the caller
    // what went wrong. snprintf cuts a long value to emax - 1 characters and still ends it with a
    // NUL.
    if (ebuf != NULL && emax > 0)
        snprintf(ebuf, emax, "invalid value \"%s\"", ascii);
    // Set last, so that nothing snprintf does to errno can hide EINVAL.
    errno = EINVAL;
}

// Finds the record's flag word from a flag field's placeholder address. args[0] holds the
// placeholder position minus CHAN_FLAG_WORD_OFFSET, so for a field at 98 the subtraction turns
// record + 98 into record + CHAN_FLAG_WORD_OFFSET. The const is cast away because the reading and
// the writing callback share this helper.
static unsigned char *flag_word(const struct structs_type *type, const void *data)
{
    return (unsigned char *)data - type->args[0].u;
}

// Turns one flag bit into its word. args[0] leads to the flag word, args[1] is the bit number and
// args[2] the word table. The result is a fresh string of memory type mtype, which the caller has
// to free.
char *chan_bitfield_ascify(const struct structs_type *type, const char *mtype, const void *data)
{
    int bit = bits_test(flag_word(type, data), (int)type->args[1].u);
    for (const struct structs_id *w = (const struct structs_id *)type->args[2].v; w->id != NULL; w++) {
        // Compared for equality, not for truth: the tables hold 0 and 1, so a set bit finds its
        // word when bits_test yields exactly 1.
        if ((int)w->value == bit)
            return typed_mem_strdup(mtype, w->id);
    }
    return typed_mem_strdup(mtype, "INVALID");
}

// The reverse of chan_bitfield_ascify: looks the word up in the same table and changes just the
// one bit, leaving the other flags in the word alone. An unknown word returns -1 with the record
// untouched.
int chan_bitfield_binify(const struct structs_type *type, const char *ascii, void *data, char *ebuf, size_t emax)
{
    for (const struct structs_id *w = (const struct structs_id *)type->args[2].v; w->id != NULL; w++) {
        // Case counts unless the table entry sets imatch. The tables here leave it 0, so "on" does
        // not match "On" and ends as an invalid value.
        if (w->imatch ? _stricmp(ascii, w->id) != 0 : strcmp(ascii, w->id) != 0)
            continue;
        if (w->value != 0)
            bits_set(flag_word(type, data), (int)type->args[1].u);
        else
            bits_clear(flag_word(type, data), (int)type->args[1].u);
        return 0;
    }
    invalid_value(ebuf, emax, ascii);
    return -1;
}

// Each number is both the selector for the accessor pair and the offset of the text's first piece.
// It must therefore equal the offset given for Tag, Description and Units in the field tables, or
// the record's start is computed wrongly.
enum { PIECES_TAG = 0, PIECES_DESCRIPTION = 8, PIECES_UNITS = 32 };

// Steps back from the first piece to the start of the record, since the accessors need the whole
// record to join the pieces, then returns an allocated copy that the caller frees.
char *chan_nstring_ascify(const struct structs_type *type, const char *mtype, const void *data)
{
    const ChannelConfig *record = (const ChannelConfig *)((const char *)data - type->args[0].u);
    const char *text;
    switch (type->args[0].u) {
    case PIECES_TAG: text = chan_tag_get(record); break;
    case PIECES_DESCRIPTION: text = chan_description_get(record); break;
    case PIECES_UNITS: text = chan_units_get(record); break;
    default: return typed_mem_strdup(mtype, "INVALID");
    }
    // Bounded by the maximum in args[1], so a text that fills its field without a NUL is not read
    // past its end.
    size_t len = strnlen(text, type->args[1].u);
    // The extra zeroed byte is the terminator, which memcpy does not write. When the allocation
    // fails, NULL goes back to the caller.
    char *copy = (char *)typed_mem_calloc(mtype, 1, len + 1);
    if (copy != NULL)
        memcpy(copy, text, len);
    return copy;
}

// Hands the text to the setter that spreads it over the record's pieces. An unknown selector is
// the one case that fails here.
int chan_nstring_binify(const struct structs_type *type, const char *ascii, void *data, char *ebuf, size_t emax)
{
    ChannelConfig *record = (ChannelConfig *)((char *)data - type->args[0].u);
    switch (type->args[0].u) {
    case PIECES_TAG: chan_tag_set(record, ascii); return 0;
    case PIECES_DESCRIPTION: chan_description_set(record, ascii); return 0;
    case PIECES_UNITS: chan_units_set(record, ascii); return 0;
    default: invalid_value(ebuf, emax, ascii); return -1;
    }
}

/* Texts too long for the field are cut to its size and stored without a NUL;
 * shorter ones are NUL-padded so that equal texts leave equal bytes. */
int chan_cutstring_binify(const struct structs_type *type, const char *ascii, void *data, char *, size_t)
{
    // With a size of 32, a 40-character text stores its first 32 bytes and no NUL, while "Low"
    // stores 3 bytes and the memset below clears the other 29.
    size_t count = strnlen(ascii, type->size);
    memcpy(data, ascii, count);
    if (count < type->size)
        memset((char *)data + count, 0, type->size - count);
    return 0;
}

/* ---- the type records ---- */

const struct structs_id chan_words_off_on[] = {{"Off", 0, 0}, {"On", 1, 0}, STRUCTS_ID_END};
const struct structs_id chan_words_low_high[] = {{"Low", 0, 0}, {"High", 1, 0}, STRUCTS_ID_END};
// The values carry meaning beyond the names: DI (1) and DO (3) are odd, and chan_layout_of picks
// the digital layout by that low bit. CI (4) is even and so takes the analogue one. A new kind
// must keep to this.
const struct structs_id chan_type_ids[] = {
    {"AI", 0, 0}, {"DI", 1, 0}, {"AO", 2, 0}, {"DO", 3, 0}, {"CI", 4, 0}, STRUCTS_ID_END,
};

/* Size 0: the flag lives in the flag word, not at the field's position, so the
 * core never saves, clears or copies bytes there. */
#define CHAN_BITFIELD(back, bit, words)                                                                     \
    {                                                                                                       \
        0, "bitfield", STRUCTS_TYPE_PRIMITIVE, structs_unsupported_init, structs_unsupported_copy,          \
            structs_unsupported_equal, chan_bitfield_ascify, chan_bitfield_binify, structs_unsupported_encode, \
            structs_unsupported_decode, structs_nothing_free,                                               \
        {                                                                                                   \
            {(const void *)(uintptr_t)(back)}, {(const void *)(uintptr_t)(bit)}, { (words) }               \
        }                                                                                                   \
    }

/* Size 0 as well, the maximum length in args[1]: the pieces are spread over the
 * record, and a type size reaching past the first piece would let the core clear
 * the neighbouring fields (Type, ChannelFlags, Gain) before the text is split. */
#define CHAN_NSTRING(selector, max)                                                                         \
    {                                                                                                       \
        0, "chanconfignstring", STRUCTS_TYPE_PRIMITIVE, structs_unsupported_init, structs_unsupported_copy, \
            structs_unsupported_equal, chan_nstring_ascify, chan_nstring_binify, structs_unsupported_encode, \
            structs_unsupported_decode, structs_nothing_free,                                               \
        {                                                                                                   \
            {(const void *)(uintptr_t)(selector)}, {(const void *)(uintptr_t)(max)}, { NULL }              \
        }                                                                                                   \
    }

// The size of 32 is also the limit at which chan_cutstring_binify cuts, so it must match the width
// of the text fields in the tables.
const struct structs_type chan_type_text32 = {
    32, "fixedstring", STRUCTS_TYPE_PRIMITIVE, structs_bytes_init, structs_bytes_copy, structs_fixedstring_equal,
    structs_fixedstring_ascify, chan_cutstring_binify, structs_string_encode, structs_string_decode,
    structs_nothing_free, {{NULL}, {NULL}, {NULL}},
};
// Raw bytes for the hardware area at the end of each layout. These sizes, 16 and 24, are also the
// upper limits chan_layout_build sets for a device's own type.
const struct structs_type chan_type_analogue_bytes = STRUCTS_FIXEDDATA_TYPE(16);
const struct structs_type chan_type_digital_bytes = STRUCTS_FIXEDDATA_TYPE(24);

static const struct structs_type type_kind = STRUCTS_ID_TYPE(chan_type_ids, 1);
static const struct structs_type tag_text = CHAN_NSTRING(PIECES_TAG, CHAN_TAG_MAX);
static const struct structs_type description_text = CHAN_NSTRING(PIECES_DESCRIPTION, CHAN_DESCRIPTION_MAX);
static const struct structs_type units_text = CHAN_NSTRING(PIECES_UNITS, CHAN_UNITS_MAX);

/* A flag field at placeholder position pos for bit number bit (most significant
 * bit first per byte of the stored word). */
#define FLAG_TYPE(pos, bit, words) CHAN_BITFIELD((pos) - CHAN_FLAG_WORD_OFFSET, bit, words)

// The positions 75 to 89 are placeholders inside the bytes of HighAlarmText (74 to 105), which is
// why these types must keep size 0. Each position must be repeated as the field's offset in
// chan_analog_fields, because flag_word subtracts it again. Bit numbers are unique; 8 is not
// assigned here.
static const struct structs_type
    a_enable = FLAG_TYPE(75, 7, chan_words_off_on),
    a_error_alarm_enable = FLAG_TYPE(80, 10, chan_words_off_on),
    a_error_alarm_drive_common = FLAG_TYPE(81, 9, chan_words_off_on),
    a_event_enable = FLAG_TYPE(79, 6, chan_words_off_on),
    a_reference_enable = FLAG_TYPE(76, 14, chan_words_off_on),
    a_sig_change_enable = FLAG_TYPE(77, 15, chan_words_off_on),
    a_scaling_enable = FLAG_TYPE(78, 13, chan_words_off_on),
    a_low_alarm_enable = FLAG_TYPE(82, 2, chan_words_off_on),
    a_low_alarm_drive_common = FLAG_TYPE(83, 0, chan_words_off_on),
    a_low_warning_enable = FLAG_TYPE(84, 11, chan_words_off_on),
    a_low_alarm_deadband_enable = FLAG_TYPE(85, 1, chan_words_off_on),
    a_high_alarm_enable = FLAG_TYPE(86, 5, chan_words_off_on),
    a_high_alarm_drive_common = FLAG_TYPE(87, 3, chan_words_off_on),
    a_high_warning_enable = FLAG_TYPE(88, 12, chan_words_off_on),
    a_high_alarm_deadband_enable = FLAG_TYPE(89, 4, chan_words_off_on);

// Same scheme for the digital layout: positions 98 to 105 fall inside AlarmText (97 to 128), and
// the eight flags take up bits 0 to 7. The two state flags read as Low and High instead of Off and
// On.
static const struct structs_type
    d_enable = FLAG_TYPE(98, 7, chan_words_off_on),
    d_error_alarm_enable = FLAG_TYPE(101, 1, chan_words_off_on),
    d_error_alarm_drive_common = FLAG_TYPE(102, 0, chan_words_off_on),
    d_event_enable = FLAG_TYPE(99, 5, chan_words_off_on),
    d_event_state = FLAG_TYPE(100, 3, chan_words_low_high),
    d_alarm_enable = FLAG_TYPE(103, 4, chan_words_off_on),
    d_alarm_state = FLAG_TYPE(104, 2, chan_words_low_high),
    d_alarm_drive_common = FLAG_TYPE(105, 6, chan_words_off_on);

#define F(name, type, size, offset) {(name), (type), (size), (offset)}

// Offsets are bytes from the start of ChannelConfig, and the rows need not follow them. Analogue
// must stay the last row before the end marker, since chan_layout_build replaces the hardware area
// by index.
const struct structs_field chan_analog_fields[CHAN_ANALOG_LAYOUT_FIELDS + 1] = {
    F("Enable", &a_enable, 1, 75),
    F("Tag", &tag_text, 8, 0),
    F("Description", &description_text, 16, 8),
    F("Type", &type_kind, 1, 24),
    F("ErrorAlarmEnable", &a_error_alarm_enable, 1, 80),
    F("ErrorAlarmDriveCommon", &a_error_alarm_drive_common, 1, 81),
    F("ErrorAlarmPriority", &structs_type_uint8, 1, 165),
    F("ErrorAlarmDelay", &structs_type_uint16, 2, 166),
    F("EventEnable", &a_event_enable, 1, 79),
    F("LowEventLimit", &structs_type_float, 4, 48),
    F("HighEventLimit", &structs_type_float, 4, 44),
    F("Units", &units_text, 4, 32),
    F("MinimumUnits", &structs_type_float, 4, 172),
    F("MaximumUnits", &structs_type_float, 4, 168),
    F("ReferenceEnable", &a_reference_enable, 1, 76),
    F("SigChangeEnable", &a_sig_change_enable, 1, 77),
    F("SigChangeValue", &structs_type_float, 4, 68),
    F("ScalingEnable", &a_scaling_enable, 1, 78),
    F("Gain", &structs_type_float, 4, 36),
    F("Offset", &structs_type_float, 4, 40),
    F("LowAlarmEnable", &a_low_alarm_enable, 1, 82),
    F("LowAlarmDriveCommon", &a_low_alarm_drive_common, 1, 83),
    F("LowAlarmLimit", &structs_type_float, 4, 60),
    F("LowWarningEnable", &a_low_warning_enable, 1, 84),
    F("LowWarningLimit", &structs_type_float, 4, 180),
    F("LowAlarmDeadbandEnable", &a_low_alarm_deadband_enable, 1, 85),
    F("LowAlarmDeadband", &structs_type_float, 4, 64),
    F("LowAlarmPriority", &structs_type_uint8, 1, 73),
    F("LowAlarmDelay", &structs_type_uint16, 2, 186),
    F("LowAlarmText", &chan_type_text32, 32, 106),
    F("HighAlarmEnable", &a_high_alarm_enable, 1, 86),
    F("HighAlarmDriveCommon", &a_high_alarm_drive_common, 1, 87),
    F("HighAlarmLimit", &structs_type_float, 4, 52),
    F("HighWarningEnable", &a_high_warning_enable, 1, 88),
    F("HighWarningLimit", &structs_type_float, 4, 176),
    F("HighAlarmDeadbandEnable", &a_high_alarm_deadband_enable, 1, 89),
    F("HighAlarmDeadband", &structs_type_float, 4, 56),
    F("HighAlarmPriority", &structs_type_uint8, 1, 72),
    F("HighAlarmDelay", &structs_type_uint16, 2, 184),
    F("HighAlarmText", &chan_type_text32, 32, 74),
    F("Analogue", &chan_type_analogue_bytes, 16, 188),
    STRUCTS_FIELD_END,
};

// Tag, Description and Type lie where the analogue table has them, but later bytes are shared:
// offset 32 is Units there and HighStateText here. A record's kind must be known before those are
// read. Digital has to stay last, as Analogue does above.
const struct structs_field chan_digital_fields[CHAN_DIGITAL_LAYOUT_FIELDS + 1] = {
    F("Enable", &d_enable, 1, 98),
    F("Tag", &tag_text, 8, 0),
    F("Description", &description_text, 16, 8),
    F("Type", &type_kind, 1, 24),
    F("ErrorAlarmEnable", &d_error_alarm_enable, 1, 101),
    F("ErrorAlarmDriveCommon", &d_error_alarm_drive_common, 1, 102),
    F("ErrorAlarmPriority", &structs_type_uint8, 1, 186),
    F("ErrorAlarmDelay", &structs_type_uint16, 2, 188),
    F("EventEnable", &d_event_enable, 1, 99),
    F("EventState", &d_event_state, 1, 100),
    F("LowStateText", &chan_type_text32, 32, 64),
    F("HighStateText", &chan_type_text32, 32, 32),
    F("AlarmEnable", &d_alarm_enable, 1, 103),
    F("AlarmState", &d_alarm_state, 1, 104),
    F("AlarmDriveCommon", &d_alarm_drive_common, 1, 105),
    F("AlarmPriority", &structs_type_uint8, 1, 96),
    F("AlarmDelay", &structs_type_uint16, 2, 190),
    F("AlarmText", &chan_type_text32, 32, 97),
    F("Digital", &chan_type_digital_bytes, 24, 192),
    STRUCTS_FIELD_END,
};

// Both layouts describe the same ChannelConfig record; they differ in their field tables, reached
// through args[0].
const struct structs_type AnalogChannelLayout = STRUCTS_STRUCT_TYPE(ChannelConfig, chan_analog_fields);
const struct structs_type DigitalChannelLayout = STRUCTS_STRUCT_TYPE(ChannelConfig, chan_digital_fields);

/* ---- per-channel layouts ---- */

const struct structs_type *chan_layout_of(int type)
{
    // Only the lowest bit is looked at, so values outside chan_type_ids also get a layout: 5 gives
    // the digital one.
    return (type & 1) ? &DigitalChannelLayout : &AnalogChannelLayout;
}

// Makes a private copy of a layout in the caller's storage, with the hardware area described by
// hw, or left as raw bytes when hw is NULL. The returned type points into layout, so layout must
// outlive it and must not be moved or copied by plain assignment. hw is kept by pointer and must
// live as long.
const struct structs_type *chan_layout_build(ChanLayout *layout, int type, const struct structs_type *hw)
{
    const struct structs_type *base = chan_layout_of(type);
    const struct structs_field *fields = (const struct structs_field *)base->args[0].v;
    // Counts the real fields without the end marker, so count - 1 is the hardware area.
    size_t count = (type & 1) ? CHAN_DIGITAL_LAYOUT_FIELDS : CHAN_ANALOG_LAYOUT_FIELDS;
    const struct structs_field *area = &fields[count - 1];
    // A larger type would run past the area. A 20-byte hw fits the digital 24 but is refused for
    // the analogue 16; the check comes first, so layout is still unchanged on failure.
    if (hw != NULL && hw->size > area->size) {
        errno = EINVAL;
        return NULL;
    }
    memset(layout, 0, sizeof *layout);
    // One more than count, to bring the end marker along; a walk over the copied fields needs it
    // to stop.
    memcpy(layout->fields, fields, (count + 1) * sizeof *fields);
    if (hw != NULL) {
        layout->fields[count - 1].type = hw;
        // The cast loses nothing, as the check above keeps the size at 24 or less. Name and offset
        // stay those of the base table.
        layout->fields[count - 1].size = (uint16_t)hw->size;
    }
    layout->type = *base;
    // Must follow the structure copy, which brings in the pointer to the shared constant table.
    // Without this step the replaced hardware field would be ignored.
    layout->type.args[0].v = layout->fields;
    return &layout->type;
}
