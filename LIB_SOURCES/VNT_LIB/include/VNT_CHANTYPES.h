/* VNT_CHANTYPES: the two layouts of the channel record described as typed
 * structures, so that a channel converts field by field to and from text by path.
 *
 * The field names and their order are the element names and the element order of
 * the channel XML files: the XML reader, the channel writer and the schema writer
 * walk these tables. Besides the typed-structure library's own families the record
 * needs three: "bitfield" (one flag of the ChannelFlags word), "chanconfignstring"
 * (a text stored in pieces) and a "fixedstring" that cuts a long text instead of
 * refusing it.
 *
 * A flag field sits at a placeholder position inside HighAlarmText (analogue) or
 * AlarmText (digital) so that each flag has a path of its own; its type leads back
 * from there to the flag word and never touches the placeholder bytes. A split text
 * sits at the position of its first piece, which is also its distance from the
 * record start. Field sizes differ from their types' sizes on purpose: these layouts
 * are never initialised, copied or compared as whole structures, only converted
 * leaf by leaf (structs_get_string / structs_set_string).
 *
 * The last field (Analogue, Digital) is the channel's hardware area. Its type is
 * the device type's own (the extension library's Ex_Get_Channel_Hw_Type) or plain
 * hexadecimal bytes. The constant layouts carry the plain bytes; a caller that has
 * a hardware type builds a ChanLayout of its own for the channel at hand and drops
 * it before it frees the extension library, so no type record of a freed library
 * stays reachable from shared state. */
#ifndef VNT_CHANTYPES_H
#define VNT_CHANTYPES_H

#include "VNT_CHANNEL.h"
#include "structs.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CHAN_ANALOG_LAYOUT_FIELDS  41
#define CHAN_DIGITAL_LAYOUT_FIELDS 19
#define CHAN_FLAG_WORD_OFFSET      28

/* Parameters of a "bitfield" type: args[0] distance back to the flag word,
 * args[1] bit number counted most significant bit first within each stored byte,
 * args[2] the word list (structs_id). Of a "chanconfignstring" type: args[0] the
 * piece selector (0 tag, 8 description, 32 units), args[1] the maximum length. */
extern const struct structs_id chan_words_off_on[];
extern const struct structs_id chan_words_low_high[];
extern const struct structs_id chan_type_ids[];

/* The cutting text of the channel's alarm and state texts (32 bytes). */
extern const struct structs_type chan_type_text32;
/* The hardware areas as plain bytes. */
extern const struct structs_type chan_type_analogue_bytes;
extern const struct structs_type chan_type_digital_bytes;

extern const struct structs_field chan_analog_fields[CHAN_ANALOG_LAYOUT_FIELDS + 1];
extern const struct structs_field chan_digital_fields[CHAN_DIGITAL_LAYOUT_FIELDS + 1];
extern const struct structs_type AnalogChannelLayout;
extern const struct structs_type DigitalChannelLayout;

/* Family operations (installed in the type records above; exported for the
 * families' tests and for libraries that describe records with split texts). */
char *chan_bitfield_ascify(const struct structs_type *type, const char *mtype, const void *data);
int chan_bitfield_binify(const struct structs_type *type, const char *ascii, void *data, char *ebuf, size_t emax);
char *chan_nstring_ascify(const struct structs_type *type, const char *mtype, const void *data);
int chan_nstring_binify(const struct structs_type *type, const char *ascii, void *data, char *ebuf, size_t emax);
int chan_cutstring_binify(const struct structs_type *type, const char *ascii, void *data, char *ebuf, size_t emax);

/* A layout of one channel: the constant table with the hardware field's type
 * replaced. Lives as long as its owner keeps it; nothing else refers to it. */
typedef struct ChanLayout {
    struct structs_field fields[CHAN_ANALOG_LAYOUT_FIELDS + 1];
    struct structs_type type;
} ChanLayout;

/* The layout that a record of this Type byte uses (odd: digital). */
const struct structs_type *chan_layout_of(int type);
/* Fills layout with the layout of this Type byte whose hardware field has the type
 * hw, or the plain bytes when hw is null, and returns its type record. A hardware
 * type larger than the area is refused (null, errno EINVAL). */
const struct structs_type *chan_layout_build(ChanLayout *layout, int type, const struct structs_type *hw);

#ifdef __cplusplus
}
#endif

#endif
