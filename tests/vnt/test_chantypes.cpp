/* The typed descriptions of the channel record: every field of both layouts as
 * text by name, the flags' bit numbering, the split and cut texts, and the
 * per-channel hardware type. */
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "VNT_CHANTYPES.h"
#include "structs_type_fixeddata.h"
#include "structs_type_int.h"
#include "structs_type_struct.h"

namespace {

// Checks the channel record's two layouts by passing values through their text form. The sample
// builders fill a zeroed record, all_texts walks a layout's field table and reads each field
// through text_of, and expect_round_trip writes those texts into an empty record with set_text and
// compares bytes. The tests then take the harder rules one at a time: flag bits, refused words,
// cut texts and per-channel hardware areas. Records are built afresh for each case, so no test
// depends on another. MT is the memory tag that text_of passes both when it obtains a text and
// when it frees it.
const char *const MT = "test_chantypes";

// Copies the allocated text into a std::string and frees it, so callers own nothing. A failed read
// becomes a string holding errno, which makes an ordinary comparison fail with the cause visible
// instead of dereferencing NULL.
std::string text_of(const structs_type *layout, const char *path, const ChannelConfig &record)
{
    char *text = structs_get_string(layout, path, &record, MT);
    if (text == NULL)
        return "<null errno " + std::to_string(errno) + ">";
    std::string out = text;
    typed_mem_free(MT, text);
    return out;
}

int set_text(const structs_type *layout, const char *path, const char *text, ChannelConfig &record,
             std::string *message = NULL)
{
    // Starts as an empty string, so a caller that asks for the message gets a terminated text even
    // when the setter writes none.
    char ebuf[128] = "";
    int r = structs_set_string(layout, path, text, &record, ebuf, sizeof ebuf);
    if (message)
        *message = ebuf;
    return r;
}

ChannelConfig zero_record(uint8_t type)
{
    ChannelConfig record;
    // Clears the whole record, not just its named fields, because later checks compare raw bytes.
    // A stray byte in padding or in an unused text tail would fail them.
    memset(&record, 0, sizeof record);
    record.Type = type;
    return record;
}

// Uses the layout's own table rather than a list of names, so a field added to the table turns up
// here by itself. The result keeps table order, which the expected lists must follow.
std::vector<std::pair<std::string, std::string>> all_texts(const structs_type *layout, const ChannelConfig &record)
{
    std::vector<std::pair<std::string, std::string>> texts;
    // The first type argument points to the field array; an entry with a NULL name ends it, so the
    // loop needs no count.
    for (const structs_field *f = (const structs_field *)layout->args[0].v; f->name != NULL; f++)
        texts.emplace_back(f->name, text_of(layout, f->name, record));
    return texts;
}

/* Every field's text written into a zeroed record gives the record back. */
void expect_round_trip(const structs_type *layout, const ChannelConfig &original)
{
    // Starts with Type 0, so the original's Type has to arrive through its text: a digital sample
    // gets its 3 from "DO".
    ChannelConfig copy = zero_record(0);
    for (const auto &field : all_texts(layout, original)) {
        // Names the field in any failure below. The ASSERT leaves only this helper, and the
        // calling test goes on after it.
        SCOPED_TRACE(field.first + " = " + field.second);
        ASSERT_EQ(set_text(layout, field.first.c_str(), field.second.c_str(), copy), 0);
    }
    // Covers the whole record, so a byte that no field describes must be zero in the original too.
    // Comparing byte by byte reports the offset of each difference, which a single memcmp would
    // not.
    for (size_t i = 0; i < sizeof copy; i++)
        EXPECT_EQ(((const unsigned char *)&copy)[i], ((const unsigned char *)&original)[i]) << "byte " << i;
}

// Fills the analogue fields with values that are easy to tell apart. Several tests rely on the
// details: the full-length tag, units and low alarm text, and the counting hardware bytes.
// Changing one means changing the expected texts as well.
ChannelConfig analogue_sample()
{
    ChannelConfig r = zero_record(2);
    chan_tag_set(&r, "CRYOSTAT-TEMP01");               /* all three pieces */
    chan_description_set(&r, "Second stage sensor, upper plate"); /* 32: both pieces */
    chan_units_set(&r, "Kelvin-A");
    // Sets Enable, HighAlarmEnable, LowAlarmEnable, ReferenceEnable, LowWarningEnable and
    // ErrorAlarmDriveCommon; the other flags must read "Off".
    r.ChannelFlags = 0x1 | 0x4 | 0x20 | 0x200 | 0x1000 | 0x4000;
    ChannelConfigAnalog &a = r.analog;
    a.Gain = 1.25f;
    a.Offset = -273.15f;
    a.HighEventLimit = 300.5f;
    a.LowEventLimit = 1.5e-3f;
    a.HighAlarmLimit = 310.0f;
    a.HighAlarmDeadband = 305.0f;
    a.LowAlarmLimit = 0.1f;
    a.LowAlarmDeadband = 0.2f;
    a.SigChangeValue = 0.05f;
    a.HighAlarmPriority = 200;
    a.LowAlarmPriority = 7;
    strcpy(a.HighAlarmText, "Too warm");
    memset(a.LowAlarmText, 'L', sizeof a.LowAlarmText); /* full: no NUL */
    // 255 and 65535 have all 8 and all 16 bits set, so a signed reading would show up as -1.
    a.ErrorAlarmPriority = 255;
    a.ErrorAlarmDelay = 65535;
    a.MaximumUnits = 400.0f;
    a.MinimumUnits = -1.0f;
    a.HighWarningLimit = 290.0f;
    a.LowWarningLimit = 2.0f;
    a.HighAlarmDelay = 30;
    // 513 is 0x0201: its two bytes differ, so swapping them would give 258 and be noticed.
    a.LowAlarmDelay = 513;
    // Each byte is different, A0 to AF, so the hex text also proves the order, and byte 3 can be
    // recognised as A3 in the hardware type test.
    for (int i = 0; i < 16; i++)
        a.Analogue[i] = (uint8_t)(0xA0 + i);
    return r;
}

// The digital counterpart. Its texts are all shorter than their fields, so the round trip also
// needs the bytes after each text to be zero.
ChannelConfig digital_sample()
{
    ChannelConfig r = zero_record(3);
    chan_tag_set(&r, "VALVE-7");
    chan_description_set(&r, "Helium return valve");
    // Enable, AlarmEnable, EventState and ErrorAlarmDriveCommon. The clear bit 0x20 makes
    // AlarmState read "Low", not "Off".
    r.ChannelFlags = 0x1 | 0x8 | 0x10 | 0x80;
    ChannelConfigDigital &d = r.digital;
    strcpy(d.HighStateText, "Open");
    strcpy(d.LowStateText, "Closed");
    d.AlarmPriority = 12;
    strcpy(d.AlarmText, "Valve left open");
    d.ErrorAlarmPriority = 3;
    d.ErrorAlarmDelay = 1000;
    d.AlarmDelay = 258;
    // The last value is 23 * 11 = 253, so the steps stay within a byte and no value repeats.
    for (int i = 0; i < 24; i++)
        d.Digital[i] = (uint8_t)(i * 11);
    return r;
}

} // namespace

TEST(ChanTypes, AnalogueFieldsAsTextAndBack)
{
    const ChannelConfig record = analogue_sample();
    const auto texts = all_texts(&AnalogChannelLayout, record);
    // Stops on a wrong field count before the long comparison, and ties the constant to the
    // table's real length.
    ASSERT_EQ(texts.size(), (size_t)CHAN_ANALOG_LAYOUT_FIELDS);
    // In table order, since vector equality is sensitive to order. Floats appear as the stored
    // single-precision value with up to 16 significant digits: 0.1f is printed as
    // 0.1000000014901161, while 1.25 is exact and stays short.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Enable", "On"}, {"Tag", "CRYOSTAT-TEMP01"}, {"Description", "Second stage sensor, upper plate"},
        {"Type", "AO"}, {"ErrorAlarmEnable", "Off"}, {"ErrorAlarmDriveCommon", "On"},
        {"ErrorAlarmPriority", "255"}, {"ErrorAlarmDelay", "65535"}, {"EventEnable", "Off"},
        {"LowEventLimit", "0.001500000013038516"}, {"HighEventLimit", "300.5"}, {"Units", "Kelvin-A"},
        {"MinimumUnits", "-1"}, {"MaximumUnits", "400"}, {"ReferenceEnable", "On"}, {"SigChangeEnable", "Off"},
        {"SigChangeValue", "0.05000000074505806"}, {"ScalingEnable", "Off"}, {"Gain", "1.25"},
        {"Offset", "-273.1499938964844"}, {"LowAlarmEnable", "On"}, {"LowAlarmDriveCommon", "Off"},
        {"LowAlarmLimit", "0.1000000014901161"}, {"LowWarningEnable", "On"}, {"LowWarningLimit", "2"},
        {"LowAlarmDeadbandEnable", "Off"}, {"LowAlarmDeadband", "0.2000000029802322"}, {"LowAlarmPriority", "7"},
        {"LowAlarmDelay", "513"}, {"LowAlarmText", std::string(32, 'L')}, {"HighAlarmEnable", "On"},
        {"HighAlarmDriveCommon", "Off"}, {"HighAlarmLimit", "310"}, {"HighWarningEnable", "Off"},
        {"HighWarningLimit", "290"}, {"HighAlarmDeadbandEnable", "Off"}, {"HighAlarmDeadband", "305"},
        {"HighAlarmPriority", "200"}, {"HighAlarmDelay", "30"}, {"HighAlarmText", "Too warm"},
        {"Analogue", "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"},
    };
    EXPECT_EQ(texts, expected);
    expect_round_trip(&AnalogChannelLayout, record);
}

TEST(ChanTypes, DigitalFieldsAsTextAndBack)
{
    const ChannelConfig record = digital_sample();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Enable", "On"}, {"Tag", "VALVE-7"}, {"Description", "Helium return valve"}, {"Type", "DO"},
        {"ErrorAlarmEnable", "Off"}, {"ErrorAlarmDriveCommon", "On"}, {"ErrorAlarmPriority", "3"},
        {"ErrorAlarmDelay", "1000"}, {"EventEnable", "Off"}, {"EventState", "High"}, {"LowStateText", "Closed"},
        {"HighStateText", "Open"}, {"AlarmEnable", "On"}, {"AlarmState", "Low"}, {"AlarmDriveCommon", "Off"},
        {"AlarmPriority", "12"}, {"AlarmDelay", "258"}, {"AlarmText", "Valve left open"},
        {"Digital", "000b16212c37424d58636e79848f9aa5b0bbc6d1dce7f2fd"},
    };
    EXPECT_EQ(all_texts(&DigitalChannelLayout, record), expected);
    expect_round_trip(&DigitalChannelLayout, record);
}

/* Each flag field owns exactly its bit of the word: reading a word with that bit
 * alone, and writing "On" into an empty word and "Off" into a full one. */
TEST(ChanTypes, EachFlagOwnsItsBit)
{
    struct Flag {
        const char *name;
        uint32_t mask;
        // Both words are kept per flag because EventState and AlarmState use "High" and "Low"
        // where the others use "On" and "Off".
        const char *on, *off;
    };
    const Flag analogue[] = {
        {"Enable", 0x1, "On", "Off"}, {"EventEnable", 0x2, "On", "Off"}, {"HighAlarmEnable", 0x4, "On", "Off"},
        {"HighAlarmDeadbandEnable", 0x8, "On", "Off"}, {"HighAlarmDriveCommon", 0x10, "On", "Off"},
        {"LowAlarmEnable", 0x20, "On", "Off"}, {"LowAlarmDeadbandEnable", 0x40, "On", "Off"},
        {"LowAlarmDriveCommon", 0x80, "On", "Off"}, {"SigChangeEnable", 0x100, "On", "Off"},
        {"ReferenceEnable", 0x200, "On", "Off"}, {"ScalingEnable", 0x400, "On", "Off"},
        {"HighWarningEnable", 0x800, "On", "Off"}, {"LowWarningEnable", 0x1000, "On", "Off"},
        {"ErrorAlarmEnable", 0x2000, "On", "Off"}, {"ErrorAlarmDriveCommon", 0x4000, "On", "Off"},
    };
    const Flag digital[] = {
        {"Enable", 0x1, "On", "Off"}, {"AlarmDriveCommon", 0x2, "On", "Off"}, {"EventEnable", 0x4, "On", "Off"},
        {"AlarmEnable", 0x8, "On", "Off"}, {"EventState", 0x10, "High", "Low"}, {"AlarmState", 0x20, "High", "Low"},
        {"ErrorAlarmEnable", 0x40, "On", "Off"}, {"ErrorAlarmDriveCommon", 0x80, "On", "Off"},
    };
    struct Layout {
        const structs_type *type;
        uint8_t kind;
        const Flag *flags;
        size_t count;
    } layouts[] = {{&AnalogChannelLayout, 0, analogue, sizeof analogue / sizeof *analogue},
                   {&DigitalChannelLayout, 1, digital, sizeof digital / sizeof *digital}};
    for (const Layout &l : layouts) {
        for (size_t i = 0; i < l.count; i++) {
            SCOPED_TRACE(std::string(l.flags[i].name) + " kind " + std::to_string(l.kind));
            ChannelConfig r = zero_record(l.kind);
            r.ChannelFlags = l.flags[i].mask;
            // With one bit set, reads every flag of the layout: only field i may show its "on"
            // word. Two fields sharing a bit, or one looking at the wrong bit, would fail here.
            for (size_t j = 0; j < l.count; j++)
                EXPECT_EQ(text_of(l.type, l.flags[j].name, r), i == j ? l.flags[j].on : l.flags[j].off)
                    << l.flags[j].name;

            r.ChannelFlags = 0;
            ASSERT_EQ(set_text(l.type, l.flags[i].name, l.flags[i].on, r), 0);
            EXPECT_EQ(r.ChannelFlags, l.flags[i].mask);
            // The full word shows that clearing is confined to one bit: "Off" for mask 0x4 must
            // leave 0xFFFFFFFB.
            r.ChannelFlags = 0xFFFFFFFFu;
            ASSERT_EQ(set_text(l.type, l.flags[i].name, l.flags[i].off, r), 0);
            EXPECT_EQ(r.ChannelFlags, ~l.flags[i].mask);
            /* the placeholder bytes inside the alarm text are never touched */
            for (size_t b = 32; b < sizeof r; b++)
                EXPECT_EQ(((unsigned char *)&r)[b], 0) << "byte " << b;
        }
    }
    /* The same word means different flags in the two layouts. */
    ChannelConfig a = zero_record(0), d = zero_record(1);
    // Bit 0x2000 is ErrorAlarmEnable in the analogue layout, whereas the digital one keeps that
    // flag at 0x40, which 0x2001 leaves clear.
    a.ChannelFlags = d.ChannelFlags = 0x2001;
    EXPECT_EQ(text_of(&AnalogChannelLayout, "ErrorAlarmEnable", a), "On");
    EXPECT_EQ(text_of(&DigitalChannelLayout, "ErrorAlarmEnable", d), "Off");
}

TEST(ChanTypes, WordsAndKindsMatchExactly)
{
    struct Case {
        const structs_type *layout;
        const char *path, *text;
    } refused[] = {
        {&AnalogChannelLayout, "Enable", "on"},
        {&AnalogChannelLayout, "Enable", "1"},
        {&DigitalChannelLayout, "EventState", "high"},
        {&DigitalChannelLayout, "AlarmState", "On"},
        {&AnalogChannelLayout, "Type", "ci"},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(std::string(c.path) + " " + c.text);
        ChannelConfig r = zero_record(0);
        // Bit 0x1 is clear in 0x55AA, so wrongly accepting "on" or "1" for Enable would give
        // 0x55AB and show in the memcmp below. Likewise 0x10 is clear for EventState "high".
        r.ChannelFlags = 0x55AA;
        const ChannelConfig before = r;
        std::string message;
        // Cleared for each case, so that EINVAL can only come from this call.
        errno = 0;
        EXPECT_EQ(set_text(c.layout, c.path, c.text, r, &message), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(message, "invalid value \"" + std::string(c.text) + "\"");
        EXPECT_EQ(memcmp(&r, &before, sizeof r), 0);
    }
    ChannelConfig r = zero_record(0);
    ASSERT_EQ(set_text(&AnalogChannelLayout, "Type", "CI", r), 0);
    EXPECT_EQ(r.Type, 4);
    /* a message buffer shorter than the message is filled and ended, never overrun */
    char small[8];
    memset(small, '#', sizeof small);
    // A size of 5 leaves room for four characters and the NUL at small[4]; small[5] lies outside
    // the stated size and must keep its '#'.
    EXPECT_EQ(structs_set_string(&AnalogChannelLayout, "Enable", "maybe", &r, small, 5), -1);
    EXPECT_STREQ(small, "inva");
    EXPECT_EQ(small[5], '#');
}

/* A split text written by name goes into its pieces and nowhere else: the fields
 * between and after the pieces (Type, flags, Gain, the later description piece)
 * keep their values. */
TEST(ChanTypes, SplitTextsTouchOnlyTheirPieces)
{
    // The limits are 15 characters for the tag, 32 for the description and 8 for the units. The
    // short texts "T1" and "K" replace full ones, so leftovers in a later piece would show up as
    // extra characters.
    struct Case {
        const char *path, *text, *expected;
    } cases[] = {
        {"Tag", "NEWTAG-LONGER-THAN-15", "NEWTAG-LONGER-T"},
        {"Tag", "T1", "T1"},
        {"Description", "A description that runs past thirty-two", "A description that runs past thi"},
        {"Units", "mbar-abs!", "mbar-abs"},
        {"Units", "K", "K"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        ChannelConfig r = analogue_sample();
        const ChannelConfig before = r;
        ASSERT_EQ(set_text(&AnalogChannelLayout, c.path, c.text, r), 0);
        EXPECT_EQ(text_of(&AnalogChannelLayout, c.path, r), c.expected);
        for (const char *other : {"Tag", "Description", "Units"}) {
            if (strcmp(other, c.path) != 0) {
                EXPECT_EQ(text_of(&AnalogChannelLayout, other, r), text_of(&AnalogChannelLayout, other, before));
            }
        }
        EXPECT_EQ(r.Type, before.Type);
        EXPECT_EQ(r.ChannelFlags, before.ChannelFlags);
        EXPECT_EQ(r.analog.Gain, before.analog.Gain);
        EXPECT_EQ(r.analog.ErrorAlarmPriority, before.analog.ErrorAlarmPriority);
    }
    /* The digital layout's tag and description use the same pieces. */
    ChannelConfig d = digital_sample();
    ASSERT_EQ(set_text(&DigitalChannelLayout, "Description", "Return line valve of the cold box", d), 0);
    // Reads back through the accessor instead of the layout, so both must agree on where the
    // pieces lie. The result has 32 characters.
    EXPECT_STREQ(chan_description_get(&d), "Return line valve of the cold bo");
    EXPECT_STREQ(d.digital.HighStateText, "Open");
}

/* The channel texts cut what does not fit instead of refusing it. */
TEST(ChanTypes, AlarmAndStateTextsAreCutAtTheirField)
{
    const std::string forty(40, 'x');
    ChannelConfig r = analogue_sample();
    ASSERT_EQ(set_text(&AnalogChannelLayout, "HighAlarmText", forty.c_str(), r), 0);
    // Checks the raw bytes first: all 32 are text with no NUL, so this field must never be read as
    // a plain C string. The neighbouring text and the flags have to survive the cut.
    EXPECT_EQ(memcmp(r.analog.HighAlarmText, forty.data(), 32), 0);
    EXPECT_EQ(text_of(&AnalogChannelLayout, "HighAlarmText", r), std::string(32, 'x'));
    EXPECT_EQ(text_of(&AnalogChannelLayout, "LowAlarmText", r), std::string(32, 'L'));
    EXPECT_EQ(text_of(&AnalogChannelLayout, "Enable", r), "On");

    /* a shorter text replaces the whole old one */
    ASSERT_EQ(set_text(&AnalogChannelLayout, "LowAlarmText", "Cold", r), 0);
    // The initialiser zeroes the remaining 28 bytes, so the setter must clear the old 'L' tail as
    // well as end the new text.
    unsigned char expected[32] = {'C', 'o', 'l', 'd'};
    EXPECT_EQ(memcmp(r.analog.LowAlarmText, expected, 32), 0);

    ChannelConfig d = digital_sample();
    ASSERT_EQ(set_text(&DigitalChannelLayout, "AlarmText", forty.c_str(), d), 0);
    EXPECT_EQ(text_of(&DigitalChannelLayout, "AlarmText", d), std::string(32, 'x'));
    // None of the eight characters cut from the 40 may land in the reserved bytes.
    EXPECT_EQ(d.digital.reserved129[0], 0);
}

/* A channel's own hardware type is used through a layout of its own; the shared
 * layouts keep the plain bytes. */
TEST(ChanTypes, HardwareTypePerChannel)
{
    // The last number of each entry is the offset within the hardware area: 3 picks Analogue[3],
    // and 14 picks the final two bytes of 16.
    static const structs_field fields[] = {
        {"Gain Step", &structs_type_uint8, 1, 3},
        {"Limit", &structs_type_uint16, 2, 14},
        STRUCTS_FIELD_END,
    };
    struct Area16 {
        unsigned char bytes[16];
    };
    static const structs_type area = STRUCTS_STRUCT_TYPE(Area16, fields);

    ChanLayout own;
    const structs_type *layout = chan_layout_build(&own, 0, &area);
    ASSERT_NE(layout, nullptr);
    ChannelConfig r = analogue_sample();
    EXPECT_EQ(text_of(layout, "Analogue.Gain Step", r), std::to_string(0xA3));
    // 4660 is 0x1234, stored low byte first: 0x34 at 14 and 0x12 at 15. The shared layout then
    // shows the same bytes as "...3412".
    ASSERT_EQ(set_text(layout, "Analogue.Limit", "4660", r), 0);
    EXPECT_EQ(r.analog.Analogue[14], 0x34);
    EXPECT_EQ(r.analog.Analogue[15], 0x12);
    EXPECT_EQ(text_of(layout, "Gain", r), "1.25");
    EXPECT_EQ(text_of(&AnalogChannelLayout, "Analogue", r), "a0a1a2a3a4a5a6a7a8a9aaabacad3412");
    // The shared table's last entry must still be the plain bytes, so building a channel's own
    // layout may not alter the table other channels use.
    EXPECT_EQ(chan_analog_fields[CHAN_ANALOG_LAYOUT_FIELDS - 1].type, &chan_type_analogue_bytes);

    /* no hardware type: the plain bytes; a digital Type: the digital layout */
    ChanLayout plain;
    const structs_type *digital = chan_layout_build(&plain, 3, NULL);
    ASSERT_NE(digital, nullptr);
    EXPECT_EQ(text_of(digital, "Digital", digital_sample()), text_of(&DigitalChannelLayout, "Digital", digital_sample()));
    EXPECT_EQ(chan_layout_of(1), &DigitalChannelLayout);
    EXPECT_EQ(chan_layout_of(4), &AnalogChannelLayout);

    /* a hardware type larger than the area would reach past the record */
    static const structs_type too_big = STRUCTS_FIXEDDATA_TYPE(20);
    errno = 0;
    EXPECT_EQ(chan_layout_build(&own, 0, &too_big), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_NE(chan_layout_build(&own, 1, &too_big), nullptr); /* the digital area has 24 bytes */
}
