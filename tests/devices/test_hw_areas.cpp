/* The hardware areas are read and written bit for bit by the driver, the dialogs
 * and stored channel files: a view lies over the right bytes of the record and a
 * field write touches no bit outside its mask. */
#include <gtest/gtest.h>

#include <string.h>

#include "hw_areas.h"

TEST(HwAreas, ViewsLieOverTheRecordsBytes)
{
    ChannelConfig record;
    memset(&record, 0, sizeof record);
    unsigned char *raw = reinterpret_cast<unsigned char *>(&record);
    /* Analog input: set-up word Reading 2, Configure, Sensor Type 5, Range 31;
     * curve word Curve 21, Filter, Filter Points 10; Dwell 7; Input "C1". */
    uint32_t setup = 2u | 0x4u | (5u << 3) | (31u << 16);
    uint32_t curve = 21u | 0x40u | (10u << 7);
    memcpy(raw + 188, &setup, 4);
    memcpy(raw + 192, &curve, 4);
    raw[196] = 7;
    memcpy(raw + 200, "C1", 3);
    AnalogInputHardware ai = hw_ai_read(&record);
    EXPECT_EQ(hw_field_get(ai.setup, AI_READING), 2u);
    EXPECT_EQ(hw_field_get(ai.setup, AI_CONFIGURE), 1u);
    EXPECT_EQ(hw_field_get(ai.setup, AI_SENSOR_TYPE), 5u);
    EXPECT_EQ(hw_field_get(ai.setup, AI_RANGE), 31u);
    EXPECT_EQ(hw_field_get(ai.curve, AI_CURVE), 21u);
    EXPECT_EQ(hw_field_get(ai.curve, AI_FILTER), 1u);
    EXPECT_EQ(hw_field_get(ai.curve, AI_FILTER_POINTS), 10u);
    EXPECT_EQ(ai.dwell_time, 7);
    char name[HW_INPUT_SIZE + 1];
    hw_ai_input_text(&ai, name);
    EXPECT_STREQ(name, "C1");

    /* A full Input has no NUL in the field; the text still ends after 3 bytes. */
    memcpy(raw + 200, "ABCD", 4);
    ai = hw_ai_read(&record);
    hw_ai_input_text(&ai, name);
    EXPECT_STREQ(name, "ABC");

    /* Analog output. */
    memset(&record, 0, sizeof record);
    float full = 100.0f, minus = -50.0f;
    raw[188] = 1; raw[189] = 1; raw[190] = 1; raw[191] = 20;
    memcpy(raw + 192, &full, 4);
    memcpy(raw + 196, &minus, 4);
    raw[200] = 3;
    AnalogOutputHardware ao = hw_ao_read(&record);
    EXPECT_EQ(ao.output_type, AO_LOOP_PARAMETER);
    EXPECT_EQ(ao.loop_parameter, 20);
    EXPECT_FLOAT_EQ(ao.output_100, 100.0f);
    EXPECT_FLOAT_EQ(ao.output_minus_100, -50.0f);
    EXPECT_EQ(ao.output_number, 3);

    /* Digital areas start at +192. */
    memset(&record, 0, sizeof record);
    raw[192] = 1; raw[193] = 7; raw[194] = 3; raw[195] = 16;
    DigitalOutputHardware dout = hw_do_read(&record);
    EXPECT_EQ(dout.output_type, DO_RELAY);
    EXPECT_EQ(dout.output, 7);
    EXPECT_EQ(dout.alarm_type, DO_ALARM_BOTH);
    EXPECT_EQ(dout.alarm_channel, 16);
    EXPECT_EQ(hw_di_read(&record).input_number, 1);
}

TEST(HwAreas, FieldWritesKeepEveryOtherBit)
{
    /* Range 31 into a word whose unnamed bits 23-31 are all set. */
    uint32_t word = 0xFF800000u | 0x7u;
    word = hw_field_set(word, AI_RANGE, 31);
    EXPECT_EQ(word, 0xFF800000u | 0x7u | 0x1F0000u);
    /* A value wider than its field is cut to the field. */
    word = hw_field_set(0, AI_READING, 7);
    EXPECT_EQ(word, 0x3u);
    word = hw_field_set(0xFFFFFFFFu, AI_FILTER_POINTS, 2);
    EXPECT_EQ(word, (0xFFFFFFFFu & ~0x3F80u) | (2u << 7));

    /* Writing a view back changes only the area. */
    ChannelConfig record;
    memset(&record, 0xAB, sizeof record);
    ChannelConfig before = record;
    AnalogInputHardware ai = hw_ai_read(&record);
    ai.window = 9;
    hw_ai_write(&record, &ai);
    unsigned char *raw = reinterpret_cast<unsigned char *>(&record);
    unsigned char *old = reinterpret_cast<unsigned char *>(&before);
    for (int i = 0; i < (int)sizeof record; i++) {
        if (i != 199) {
            EXPECT_EQ(raw[i], old[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(raw[199], 9);
}

TEST(HwAreas, FreshAnalogInputAreaByModel)
{
    /* A zeroed area has no Input: the driver neither configures nor reads it. */
    ChannelConfig record;
    memset(&record, 0, sizeof record);
    char name[HW_INPUT_SIZE + 1];
    AnalogInputHardware zero = hw_ai_read(&record);
    hw_ai_input_text(&zero, name);
    EXPECT_STREQ(name, "");

    for (int model : {218, 340, 350, 370}) {
        SCOPED_TRACE(model);
        AnalogInputHardware hw = hw_ai_fresh(model);
        hw_ai_input_text(&hw, name);
        EXPECT_STREQ(name, "A");
        EXPECT_EQ(hw_field_get(hw.setup, AI_SENSOR_TYPE), model == 340 ? 1u : 0u);
        EXPECT_EQ(hw_field_get(hw.setup, AI_READING), 0u);
        EXPECT_EQ(hw_field_get(hw.setup, AI_CONFIGURE), 0u);
        EXPECT_EQ(hw_field_get(hw.curve, AI_FILTER_POINTS), 2u);
        EXPECT_EQ(hw_field_get(hw.curve, AI_CURVE), 0u);
        EXPECT_EQ(hw.dwell_time, 1);
        EXPECT_EQ(hw.pause_time, 3);
        EXPECT_EQ(hw.settle_time, 1);
        EXPECT_EQ(hw.window, 1);
    }
    EXPECT_STREQ(hw_loop_parameter_names[0], "Control Filter Enable");
    EXPECT_STREQ(hw_loop_parameter_names[14], "Power up enable");
    EXPECT_STREQ(hw_loop_parameter_names[HW_LOOP_PARAMETER_COUNT - 1], "Autotune");
}
