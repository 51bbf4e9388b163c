/* The analog input channel dialog driven through its controls: what it shows per
 * model and set-up, its reactions, its validation, and the hardware area's bytes
 * after OK and Cancel. */
#include "cf_chan_fixture.h"

#include <stdio.h>

namespace {

const char *const kTitle = "Analog Input Device Specific Configuration";

/* Control ids of the dialog's template. */
enum {
    INPUT = 1129, READING = 1117, CONFIGURE = 1103, SENSOR = 1083, COEFF = 1088, UNITS = 1093,
    UNITS_LABEL = 1115, EXCIT = 1096, EXCIT_LABEL = 1118, EXCIT_ON = 1135, RANGE = 1030, AUTO = 1136,
    DWELL = 1099, PAUSE = 1100, COMP = 1101, CURVE = 1109, FILTER = 1106, POINTS = 1108, SETTLE = 1110,
    WINDOW = 1112, HELP = 57670,
};

/* The area's bytes by offset in the channel record. */
constexpr size_t kSetup = chan::kAnalogue + 0, kCurve = chan::kAnalogue + 4, kDwell = chan::kAnalogue + 8,
                 kPause = chan::kAnalogue + 9, kSettle = chan::kAnalogue + 10, kWindow = chan::kAnalogue + 11,
                 kInput = chan::kAnalogue + 12, kSpare = chan::kAnalogue + 15;

/* Set-up word fields: {first bit, width}. */
struct Bits {
    // The shift counts from the word's lowest bit, so {11, 5} covers bits 11 to 15 and holds 0 to
    // 31.
    int shift, width;
};
// These fields fill bits 0 to 22 without a gap. Bits 23 to 31 belong to none of them, which is the
// mask 0xFF800000 used further down.
constexpr Bits kReading{0, 2}, kConfigure{2, 1}, kSensorType{3, 4}, kCoefficient{7, 2}, kUnitsMode{9, 2},
    kExcitation{11, 5}, kRange{16, 5}, kCompensation{21, 2};
// These fields fill bits 0 to 15, and the upper half of the word belongs to none of them.
constexpr Bits kCurveNo{0, 6}, kFilter{6, 1}, kPoints{7, 7}, kExcOn{14, 1}, kAutorange{15, 1};

// Replaces one field and leaves the word's other bits alone, so calls can be nested to build up a
// word. A value too wide for its field is cut to the field's width: 5 put into the two bits of
// kReading becomes 1.
uint32_t put(uint32_t word, Bits b, unsigned v)
{
    // For kSensorType the mask is 0xF << 3 = 0x78, and a value of 2 lands there as 0x10. The width
    // has to stay below 32, or the shift is undefined.
    uint32_t mask = ((1u << b.width) - 1) << b.shift;
    return (word & ~mask) | ((v << b.shift) & mask);
}
// The inverse of put(): 0x10 read through kSensorType is 0x10 >> 3 = 2.
unsigned get(uint32_t word, Bits b)
{
    return (word >> b.shift) & ((1u << b.width) - 1);
}

// Each test patches bytes of the channel record, runs the dialog over them with a lambda that
// works the controls, and then reads the same record back. The two readers fetch the word anew on
// each call, so after Run they give what the dialog left there.
class AiDialog : public ChanDialogTest {
protected:
    /* A channel with input "B", "Configure" ticked, the given sensor type and valid
     * bytes: a record the dialog can store as it stands. */
    void PrepareConfigured(int16_t model, unsigned sensor_type, uint32_t extra_setup = 0)
    {
        // Has to come first, since the lines below write over the record it sets up.
        Prepare(model, 0);
        // The extra bits go in first, so Configure and the sensor type win over the same bits in
        // extra_setup. A test that needs Configure unticked must clear the bit after this call.
        cf_put_u32(channel(), kSetup, put(put(extra_setup, kConfigure, 1), kSensorType, sensor_type));
        // Ten points are within the accepted 2 to 64. Curve number, filter and the two flags are
        // left at 0.
        cf_put_u32(channel(), kCurve, put(0, kPoints, 10));
        // 5, 7, 9 and 11 lie within their fields' bounds and differ from the fresh values 1, 3, 1
        // and 1, so a field wrongly reset to its default would show up as a change.
        cf_put_u8(channel(), kDwell, 5);
        cf_put_u8(channel(), kPause, 7);
        cf_put_u8(channel(), kSettle, 9);
        cf_put_u8(channel(), kWindow, 11);
        cf_put_u8(channel(), kInput, 'B');
    }
    uint32_t SetupWord() { return cf_get_u32(channel(), kSetup); }
    uint32_t CurveWord() { return cf_get_u32(channel(), kCurve); }
};

/* A zeroed area opens with the fresh values, and OK stores them (a change). */
TEST_F(AiDialog, FreshAreaOpensWithDefaultsAndOkStoresThem)
{
    // The sensor type is both the expected list position and the value expected in the stored
    // word. Model 340 is the one that starts at 1 instead of 0.
    struct Case {
        int16_t model;
        unsigned sensor_type;
        const char *sensor_text;  /* "" when the sensor list is not offered */
    } cases[] = {
        {218, 0, "2.5V Diode"}, {340, 1, "Silicon Diode"}, {350, 0, "Disabled"}, {370, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        Prepare(c.model, 0);
        // No control edits this byte, so the marker must come through OK unchanged.
        cf_put_u8(channel(), kSpare, 0x5A);
        /* Ticked, so that the sensor list is shown where the model offers it. */
        Run(kTitle, [&](CfDriver &d, HWND dialog) {
            EXPECT_EQ(d.control(dialog, INPUT).text, "A");
            // A failed ASSERT returns from the lambda only: the rest of the dialog steps are
            // skipped, but the checks after Run still execute.
            ASSERT_TRUE(d.click(dialog, CONFIGURE));
            CfControl sensor = d.control(dialog, SENSOR);
            EXPECT_EQ(sensor.visible, c.sensor_text[0] != '\0');
            // The selection is compared even where the list is hidden, as on model 370.
            EXPECT_EQ(sensor.selection, (int)c.sensor_type);
            if (sensor.visible) {
                EXPECT_EQ(sensor.text, c.sensor_text);
            }
            // Filter is clear in a fresh area, so points, settle and window are hidden here, yet
            // their texts must already hold the defaults.
            EXPECT_EQ(d.control(dialog, POINTS).text, "2");
            EXPECT_EQ(d.control(dialog, DWELL).text, "1");
            EXPECT_EQ(d.control(dialog, PAUSE).text, "3");
            EXPECT_EQ(d.control(dialog, SETTLE).text, "1");
            EXPECT_EQ(d.control(dialog, WINDOW).text, "1");
            // Takes the tick back, because the set-up word expected below has the Configure bit
            // clear.
            ASSERT_TRUE(d.click(dialog, CONFIGURE));
            ClickOkAndClose(d, dialog);
        });
        // The two clicks cancel each other out, so the change comes from the defaults that replace
        // the zeroed bytes.
        EXPECT_EQ(changed(), 1);
        // For model 340 this is 1 << 3 = 8, for the other models 0.
        EXPECT_EQ(SetupWord(), put(0, kSensorType, c.sensor_type));
        // Two points give 2 << 7 = 0x100, with curve 0 and every flag clear.
        EXPECT_EQ(CurveWord(), put(0, kPoints, 2));
        EXPECT_EQ(cf_get_u8(channel(), kDwell), 1);
        EXPECT_EQ(cf_get_u8(channel(), kPause), 3);
        EXPECT_EQ(cf_get_u8(channel(), kSettle), 1);
        EXPECT_EQ(cf_get_u8(channel(), kWindow), 1);
        EXPECT_EQ(cf_get_text(channel(), kInput, 3), "A");
        EXPECT_EQ(cf_get_u8(channel(), kInput + 1), 0);
        EXPECT_EQ(cf_get_u8(channel(), kSpare), 0x5A);
    }
}

TEST_F(AiDialog, OkWithoutChangesAndCancelStoreNothing)
{
    // Range 4, reading 1 and the Configure tick make the set-up word 0x40005. All of it is valid
    // for model 340, so the dialog has nothing to correct when it opens.
    PrepareConfigured(340, 0, put(put(0, kRange, 4), kReading, 1));
    std::vector<uint8_t> before = Record();
    Run(kTitle, [&](CfDriver &d, HWND dialog) { ClickOkAndClose(d, dialog); });
    EXPECT_EQ(changed(), 0);
    EXPECT_EQ(Record(), before);

    // Runs over the same record, which the first pass must have left as it was, so the earlier
    // copy still serves for comparison.
    Run(kTitle, [&](CfDriver &d, HWND dialog) {
        ASSERT_TRUE(d.set_text(dialog, INPUT, "C"));
        ASSERT_TRUE(d.select(dialog, RANGE, 7));
        CancelAndClose(d, dialog);
    });
    EXPECT_EQ(changed(), 0);
    EXPECT_EQ(Record(), before);
}

/* Every edited field lands in its bits; the bits no field covers keep theirs. */
TEST_F(AiDialog, OkWritesEachFieldIntoItsBitsOnly)
{
    // Sets the nine bits above the last set-up field, so that a store which rebuilt the word from
    // its fields alone would lose them.
    PrepareConfigured(370, 0, 0xFF800000u);
    // Does the same for the upper half of the curve word, and keeps the points valid.
    cf_put_u32(channel(), kCurve, 0xFFFF0000u | put(0, kPoints, 10));
    cf_put_u8(channel(), kSpare, 0xA5);
    Run(kTitle, [&](CfDriver &d, HWND dialog) {
        ASSERT_TRUE(d.set_text(dialog, INPUT, "C2"));
        ASSERT_TRUE(d.select(dialog, READING, 2));
        ASSERT_TRUE(d.select(dialog, COEFF, 1));
        // Has to come before the excitation: with units mode 0 the model 370 list has 12 entries,
        // and position 21 exists only among the 22 currents of mode 1.
        ASSERT_TRUE(d.select(dialog, UNITS, 1));
        ASSERT_TRUE(d.select(dialog, EXCIT, 21));
        ASSERT_TRUE(d.select(dialog, RANGE, 21));
        // Both flags start clear in the prepared record, so one click each sets them.
        ASSERT_TRUE(d.click(dialog, EXCIT_ON));
        ASSERT_TRUE(d.click(dialog, AUTO));
        // 200 is the upper bound for dwell, pause and settle. It also has the byte's top bit set,
        // so reading it as a signed value would fail the checks below.
        ASSERT_TRUE(d.set_text(dialog, DWELL, "200"));
        ASSERT_TRUE(d.set_text(dialog, PAUSE, "200"));
        // Chosen by text because a curve's position in the list need not be its number. On model
        // 218, curve 12 stands at position 10.
        ASSERT_TRUE(d.select_text(dialog, CURVE, "20 - Curve 20"));
        // Filter starts clear, so this click ticks it and brings up the three fields typed into
        // next.
        ASSERT_TRUE(d.click(dialog, FILTER));
        // 64 is the largest count accepted and the reason the field needs seven bits: six would
        // end at 63.
        ASSERT_TRUE(d.set_text(dialog, POINTS, "64"));
        ASSERT_TRUE(d.set_text(dialog, SETTLE, "200"));
        ASSERT_TRUE(d.set_text(dialog, WINDOW, "100"));
        ClickOkAndClose(d, dialog);
    });
    EXPECT_EQ(changed(), 1);
    uint32_t s = SetupWord(), c = CurveWord();
    // The nine marker bits must survive next to fields that were all rewritten.
    EXPECT_EQ(s & 0xFF800000u, 0xFF800000u);
    EXPECT_EQ(get(s, kReading), 2u);
    EXPECT_EQ(get(s, kConfigure), 1u);
    EXPECT_EQ(get(s, kCoefficient), 1u);
    EXPECT_EQ(get(s, kUnitsMode), 1u);
    EXPECT_EQ(get(s, kExcitation), 21u);
    EXPECT_EQ(get(s, kRange), 21u);
    EXPECT_EQ(c & 0xFFFF0000u, 0xFFFF0000u);
    EXPECT_EQ(get(c, kCurveNo), 20u);
    EXPECT_EQ(get(c, kFilter), 1u);
    EXPECT_EQ(get(c, kPoints), 64u);
    EXPECT_EQ(get(c, kExcOn), 1u);
    EXPECT_EQ(get(c, kAutorange), 1u);
    EXPECT_EQ(cf_get_u8(channel(), kDwell), 200);
    EXPECT_EQ(cf_get_u8(channel(), kPause), 200);
    EXPECT_EQ(cf_get_u8(channel(), kSettle), 200);
    EXPECT_EQ(cf_get_u8(channel(), kWindow), 100);
    EXPECT_EQ(cf_get_text(channel(), kInput, 3), "C2");
    // The byte after a two-character text must be zero, or the stored text would run on.
    EXPECT_EQ(cf_get_u8(channel(), kInput + 2), 0);
    EXPECT_EQ(cf_get_u8(channel(), kSpare), 0xA5);
}

/* Which controls each model and set-up shows. */
TEST_F(AiDialog, VisibilityFollowsModelSensorTypeConfigureAndFilter)
{
    // The order here fixes what each letter of the shown strings means, so ids and strings must be
    // changed together. In "x.........xx..." the letters stand for the sensor list, the curve and
    // the filter box.
    const int ids[] = {SENSOR, COEFF, UNITS, EXCIT, RANGE, COMP, EXCIT_ON, AUTO, DWELL, PAUSE, CURVE, FILTER,
                       POINTS, SETTLE, WINDOW};
    // The rows with Configure unticked are dots throughout, even with Filter ticked: Configure
    // overrides the rest. Filter then adds the last three letters, and model and sensor type
    // decide those between.
    struct Case {
        int16_t model;
        unsigned sensor_type;
        bool configure, filter;
        const char *shown;  /* one letter per id above: 'x' shown, '.' hidden */
    } cases[] = {
        {218, 2, true, false, "x.........xx..."},
        {340, 0, true, true, "xxxxxx....xxxxx"},
        {340, 1, true, false, "x.........xx..."},
        {340, 0, false, true, "..............."},
        {350, 0, true, false, "x.........xx..."},
        {350, 1, true, false, "x...x.....xx..."},
        {350, 2, true, false, "x..xxx....xx..."},
        {350, 3, true, true, "x..xxx....xxxxx"},
        {350, 4, true, false, "x...xx....xx..."},
        {370, 0, true, false, ".xxxx.xxxxxx..."},
        {370, 0, false, false, "..............."},
        {330, 0, true, true, "..........xxxxx"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " sensor " << c.sensor_type << " configure "
                                        << c.configure << " filter " << c.filter);
        PrepareConfigured(c.model, c.sensor_type);
        // PrepareConfigured always ticks Configure, so the cases without it have to clear the bit
        // here.
        uint32_t s = put(SetupWord(), kConfigure, c.configure);
        cf_put_u32(channel(), kSetup, s);
        cf_put_u32(channel(), kCurve, put(CurveWord(), kFilter, c.filter));
        Run(kTitle, [&](CfDriver &d, HWND dialog) {
            std::string shown;
            for (int id : ids)
                shown += d.control(dialog, id).visible ? 'x' : '.';
            // Comparing one string shows the whole pattern in a failure, not just the first
            // control that differs.
            EXPECT_EQ(shown, c.shown);
            // These three do not depend on model or set-up and stay visible even with Configure
            // unticked.
            EXPECT_TRUE(d.control(dialog, INPUT).visible && d.control(dialog, READING).visible &&
                        d.control(dialog, CONFIGURE).visible);
            CancelAndClose(d, dialog);
        });
    }
}

/* Unticking "Configure" hides the set-up; its values stay and are stored. */
TEST_F(AiDialog, UntickingConfigureHidesTheSetUpAndKeepsItsValues)
{
    // Sensor type 0 on model 340 shows every field in the list below once Filter is ticked, so
    // each of them has something to lose.
    PrepareConfigured(340, 0, put(put(0, kCompensation, 2), kRange, 5));
    cf_put_u32(channel(), kCurve, put(put(CurveWord(), kFilter, 1), kCurveNo, 3));
    std::vector<uint8_t> before = Record();
    Run(kTitle, [&](CfDriver &d, HWND dialog) {
        // Makes sure the field was visible before the click, so that its absence afterwards is the
        // click's doing.
        ASSERT_TRUE(d.control(dialog, COMP).visible);
        ASSERT_TRUE(d.click(dialog, CONFIGURE));
        for (int id : {SENSOR, COEFF, UNITS, EXCIT, RANGE, COMP, CURVE, FILTER, POINTS, WINDOW})
            EXPECT_FALSE(d.control(dialog, id).visible) << id;
        ClickOkAndClose(d, dialog);
    });
    EXPECT_EQ(changed(), 1);
    std::vector<uint8_t> after = Record();
    // Configure is bit 2, which lies in the word's first byte because the word is stored low byte
    // first. Setting it again must give back the old record exactly.
    after[kSetup] |= 1u << kConfigure.shift;  /* the one bit that changed */
    EXPECT_EQ(after, before);
}

/* Selecting a sensor type re-applies the field rows; "Filter" shows its fields. */
TEST_F(AiDialog, SensorTypeAndFilterReactions)
{
    // Starts from type 1, which hides the compensation on model 340, so that choosing type 0 has a
    // visible effect.
    PrepareConfigured(340, 1);
    Run(kTitle, [&](CfDriver &d, HWND dialog) {
        EXPECT_FALSE(d.control(dialog, COMP).visible);
        ASSERT_TRUE(d.select(dialog, SENSOR, 0));
        for (int id : {COEFF, UNITS, EXCIT, RANGE, COMP})
            EXPECT_TRUE(d.control(dialog, id).visible) << id;
        // Choosing the sensor type must not bring up the filter's fields: Filter is still clear at
        // this point.
        EXPECT_FALSE(d.control(dialog, WINDOW).visible);
        ASSERT_TRUE(d.click(dialog, FILTER));
        EXPECT_TRUE(d.control(dialog, WINDOW).visible);
        // Possible only after the change of sensor type, which is what made this list visible.
        ASSERT_TRUE(d.select(dialog, COMP, 1));
        ClickOkAndClose(d, dialog);
    });
    EXPECT_EQ(changed(), 1);
    EXPECT_EQ(get(SetupWord(), kSensorType), 0u);
    EXPECT_EQ(get(SetupWord(), kCompensation), 1u);
    EXPECT_EQ(get(CurveWord(), kFilter), 1u);
}

/* The lists and labels each model gives. */
TEST_F(AiDialog, ModelListsAndLabels)
{
    struct Case {
        int16_t model;
        size_t sensor_types;
        const char *last_sensor;
        const char *units_label, *excitation_label;
        size_t ranges;
        const char *first_range;
    } cases[] = {
        {218, 6, "Cernox", "Sensor Units", "Input Excitation", 13, "1 mV"},
        {340, 13, "Thermocouple", "Sensor Units", "Input Excitation", 13, "1 mV"},
        {350, 6, "Capacitance (3061 option) only", "Sensor Units", "Sensor Excitation", 7, "10 Ohm"},
        {370, 13, "Thermocouple", "Excitation Range", "Input Excitation", 22, "2.00 mOhm"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        // Type 2 is used for every model because the model 350 range list depends on it: type 2 is
        // the one with seven ranges.
        PrepareConfigured(c.model, 2);
        Run(kTitle, [&](CfDriver &d, HWND dialog) {
            CfControl sensor = d.control(dialog, SENSOR);
            // Model 370 hides this list but still fills it. A wrong count stops the lambda here,
            // so back() is not reached on an empty list.
            ASSERT_EQ(sensor.items.size(), c.sensor_types);
            EXPECT_EQ(sensor.items.back(), c.last_sensor);
            EXPECT_EQ(d.control(dialog, UNITS_LABEL).text, c.units_label);
            EXPECT_EQ(d.control(dialog, EXCIT_LABEL).text, c.excitation_label);
            CfControl range = d.control(dialog, RANGE);
            ASSERT_EQ(range.items.size(), c.ranges);
            EXPECT_EQ(range.items[0], c.first_range);
            EXPECT_EQ(d.control(dialog, READING).items, (std::vector<std::string>{"Kelvin", "Celsius", "Sensor Units"}));
            CancelAndClose(d, dialog);
        });
    }
    /* The template's excitations carry the micro sign as the Windows-1252 byte. */
    PrepareConfigured(340, 0);
    Run(kTitle, [&](CfDriver &d, HWND dialog) {
        CfControl excitation = d.control(dialog, EXCIT);
        ASSERT_EQ(excitation.items.size(), 13u);
        // The literal is split because a hex escape takes in every hex digit that follows: written
        // as one, the A would become part of the escape.
        EXPECT_EQ(excitation.items[4], "1 \xB5" "A");
        EXPECT_EQ(excitation.items[12], "1 mV");
        CancelAndClose(d, dialog);
    });
}

/* Model 350's ranges, excitations and compensations by sensor type. */
TEST_F(AiDialog, Model350ListsBySensorType)
{
    // Type 0 has an empty range list but still offers one entry for excitation and one for
    // compensation.
    struct Case {
        unsigned sensor_type;
        size_t ranges;
        std::vector<std::string> excitations;
        size_t compensations;
    } cases[] = {
        {0, 0, {"n/a"}, 1}, {1, 2, {"n/a"}, 1}, {2, 7, {"10mV"}, 2},
        {3, 10, {"1mV", "10mV"}, 2}, {4, 1, {"n/a"}, 2}, {5, 2, {"n/a"}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sensor_type);
        PrepareConfigured(350, c.sensor_type);
        Run(kTitle, [&](CfDriver &d, HWND dialog) {
            EXPECT_EQ(d.control(dialog, RANGE).items.size(), c.ranges);
            EXPECT_EQ(d.control(dialog, EXCIT).items, c.excitations);
            EXPECT_EQ(d.control(dialog, COMP).items.size(), c.compensations);
            CancelAndClose(d, dialog);
        });
    }
}

/* A stored position beyond its rebuilt list is reset and stored so. */
TEST_F(AiDialog, PositionsBeyondTheirListsAreReset)
{
    // Most stored values are the first position past the end: seven ranges end at 6, so 7 goes
    // back to 0. Model 340's sensor type goes back to 1, its fresh value, and not to 0. The last
    // two rows share one record, each checking another field: excitation 5 is reset to 0, which
    // gives ten ranges, and so range 9 stays.
    struct Case {
        int16_t model;
        uint32_t setup;
        Bits field;
        unsigned stored_after;
    } cases[] = {
        {350, put(put(0, kSensorType, 2), kRange, 7), kRange, 0},
        {218, put(0, kSensorType, 6), kSensorType, 0},
        {340, put(0, kSensorType, 13), kSensorType, 1},
        {370, put(put(0, kUnitsMode, 0), kExcitation, 12), kExcitation, 0},
        {370, put(0, kRange, 22), kRange, 0},
        /* The NTC RTD's excitation is reset first: with it, all ten ranges stand. */
        {350, put(put(put(0, kSensorType, 3), kExcitation, 5), kRange, 9), kExcitation, 0},
        {350, put(put(put(0, kSensorType, 3), kExcitation, 5), kRange, 9), kRange, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " setup " << std::hex << c.setup);
        PrepareConfigured(c.model, 0);
        // Replaces the whole set-up word, so the sensor type passed above does not matter. Only
        // the Configure tick is added again.
        cf_put_u32(channel(), kSetup, put(c.setup, kConfigure, 1));
        Run(kTitle, [&](CfDriver &d, HWND dialog) { ClickOkAndClose(d, dialog); });
        // Nothing is edited, so the reset alone must count as a change.
        EXPECT_EQ(changed(), 1);
        EXPECT_EQ(get(SetupWord(), c.field), c.stored_after);
    }
}

/* Model 370: the units mode chooses voltages or currents for the excitation. */
TEST_F(AiDialog, Model370UnitsModeRebuildsTheExcitations)
{
    // Position 15 is valid among the 22 currents but lies beyond the 12 voltages, so the switch of
    // mode has to drop it.
    PrepareConfigured(370, 0, put(put(0, kUnitsMode, 1), kExcitation, 15));
    Run(kTitle, [&](CfDriver &d, HWND dialog) {
        CfControl excitation = d.control(dialog, EXCIT);
        ASSERT_EQ(excitation.items.size(), 22u);
        EXPECT_EQ(excitation.selection, 15);
        EXPECT_EQ(excitation.items[21], "31.6 mA");
        ASSERT_TRUE(d.select(dialog, UNITS, 0));
        // Fetched again to see the list as rebuilt by the selection.
        excitation = d.control(dialog, EXCIT);
        ASSERT_EQ(excitation.items.size(), 12u);
        EXPECT_EQ(excitation.items[0], "2.00 uV");
        EXPECT_EQ(excitation.selection, 0);
        ClickOkAndClose(d, dialog);
    });
    EXPECT_EQ(get(SetupWord(), kUnitsMode), 0u);
    EXPECT_EQ(get(SetupWord(), kExcitation), 0u);
}

/* Model 350's NTC RTD: its highest range exists only with the lowest excitation,
 * so choosing an excitation rebuilds the range list. */
TEST_F(AiDialog, Model350ExcitationChoiceRebuildsTheRanges)
{
    // Excitation 0 is the lowest, which makes the tenth range, position 9, available from the
    // start.
    PrepareConfigured(350, 3, put(put(0, kExcitation, 0), kRange, 9));
    Run(kTitle, [&](CfDriver &d, HWND dialog) {
        CfControl range = d.control(dialog, RANGE);
        ASSERT_EQ(range.items.size(), 10u);
        EXPECT_EQ(range.items[9], "300 kOhm");
        EXPECT_EQ(range.selection, 9);
        ASSERT_TRUE(d.select(dialog, EXCIT, 1));
        range = d.control(dialog, RANGE);
        EXPECT_EQ(range.items.size(), 9u);
        // Position 9 is gone from a list of nine entries, so the selection falls back to the
        // first.
        EXPECT_EQ(range.selection, 0);
        // Going back must bring the tenth range in again, which shows that the list is rebuilt on
        // each choice and not merely shortened.
        ASSERT_TRUE(d.select(dialog, EXCIT, 0));
        EXPECT_EQ(d.control(dialog, RANGE).items.size(), 10u);
        ASSERT_TRUE(d.select(dialog, EXCIT, 1));
        ClickOkAndClose(d, dialog);
    });
    EXPECT_EQ(get(SetupWord(), kExcitation), 1u);
    EXPECT_EQ(get(SetupWord(), kRange), 0u);
}

/* Dwell and pause time are shown on model 370 only: elsewhere a stored value out of
 * their ranges is brought into them, so that the record can still be stored. */
TEST_F(AiDialog, HiddenDwellAndPauseTimesAreBroughtIntoRange)
{
    // Dwell is held to 1 to 200 and pause to 3 to 200. In the first row 250 comes down to 200 and
    // 1 goes up to 3. In the third, 0 becomes 1 and 250 becomes 200.
    struct Case {
        int16_t model;
        uint8_t dwell, pause, dwell_after, pause_after;
    } cases[] = {
        {218, 250, 1, 200, 3}, {340, 201, 255, 200, 200}, {350, 0, 250, 1, 200}, {330, 255, 201, 200, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        PrepareConfigured(c.model, 1);
        cf_put_u8(channel(), kDwell, c.dwell);
        cf_put_u8(channel(), kPause, c.pause);
        Run(kTitle, [&](CfDriver &d, HWND dialog) { ClickOkAndClose(d, dialog); });
        EXPECT_EQ(changed(), 1);
        EXPECT_EQ(cf_get_u8(channel(), kDwell), c.dwell_after);
        EXPECT_EQ(cf_get_u8(channel(), kPause), c.pause_after);
    }
}

/* Coefficient and units mode exchange their position in two-entry lists: a stored
 * value outside them opens as the first entry and is stored as 0, never as 3.
 * Reading and compensation keep a stored value no entry shows. */
TEST_F(AiDialog, StoredPositionsOutsideTheTwoEntryListsBecomeTheFirst)
{
    // The coefficient gets 3 and the units mode 2, the two values a two-bit field can hold beyond
    // a list of two entries.
    PrepareConfigured(340, 0, put(put(put(put(0, kCoefficient, 3), kUnitsMode, 2), kReading, 3), kCompensation, 3));
    Run(kTitle, [&](CfDriver &d, HWND dialog) {
        EXPECT_EQ(d.control(dialog, COEFF).selection, 0);
        EXPECT_EQ(d.control(dialog, UNITS).selection, 0);
        // The reading list has three entries, so a stored 3 matches none and nothing is selected.
        // The value is still expected back after OK.
        EXPECT_EQ(d.control(dialog, READING).selection, -1);
        ClickOkAndClose(d, dialog);
    });
    EXPECT_EQ(changed(), 1);
    EXPECT_EQ(get(SetupWord(), kCoefficient), 0u);
    EXPECT_EQ(get(SetupWord(), kUnitsMode), 0u);
    EXPECT_EQ(get(SetupWord(), kReading), 3u);
    EXPECT_EQ(get(SetupWord(), kCompensation), 3u);
}

/* Each refusal names the field's bounds and keeps the dialog open, also for a
 * hidden field; after the correction OK stores. */
TEST_F(AiDialog, ValidationRefusesOutOfRangeValues)
{
    // A row uses either a bad byte already in the record or a text typed into a control, and the
    // other half is 0. A typed number out of bounds gets the message with the bounds, while a text
    // that is no number gets a different one.
    struct Case {
        int16_t model;
        size_t offset;    /* a stored byte out of range (0: none) */
        uint8_t stored;
        int control;      /* a control typed into (0: none) */
        const char *typed;
        const char *message;
    } cases[] = {
        {340, kWindow, 150, 0, "", "Enter a whole number from 1 to 100."},
        {370, kPause, 250, 0, "", "Enter a whole number from 3 to 200."},
        {370, kDwell, 201, 0, "", "Enter a whole number from 1 to 200."},
        {340, 0, 0, INPUT, "ABC", "Enter at most 2 characters."},
        {340, 0, 0, SETTLE, "0", "Enter a whole number from 1 to 200."},
        {340, 0, 0, POINTS, "65", "Enter a whole number from 2 to 64."},
        {340, 0, 0, POINTS, "x", "Enter a whole number that is not negative."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        PrepareConfigured(c.model, 1);
        // Filter is ticked for each row but the first. There it stays clear, so the window's bad
        // 150 sits in a hidden field and must still be refused.
        cf_put_u32(channel(), kCurve, put(CurveWord(), kFilter, c.offset != kWindow));
        if (c.offset)
            cf_put_u8(channel(), c.offset, c.stored);
        // Copied after the bad byte is written, so the comparison below shows that neither the
        // refusal nor Cancel touched it.
        std::vector<uint8_t> before = Record();
        Run(kTitle, [&](CfDriver &d, HWND dialog) {
            if (c.control) {
                ASSERT_TRUE(d.set_text(dialog, c.control, c.typed));
            }
            ExpectRefusal(d, dialog, c.message);
            CancelAndClose(d, dialog);
        });
        EXPECT_EQ(changed(), 0);
        EXPECT_EQ(Record(), before);
    }
    /* Corrected, the value is stored. */
    PrepareConfigured(370, 0);
    cf_put_u8(channel(), kPause, 250);
    Run(kTitle, [&](CfDriver &d, HWND dialog) {
        // The refused OK leaves the dialog open, so the correction is typed into the same dialog.
        ExpectRefusal(d, dialog, "Enter a whole number from 3 to 200.");
        ASSERT_TRUE(d.set_text(dialog, PAUSE, "150"));
        ClickOkAndClose(d, dialog);
    });
    EXPECT_EQ(changed(), 1);
    EXPECT_EQ(cf_get_u8(channel(), kPause), 150);
}

/* Curve entries: the names the instrument link gives (a stored name first), the
 * model's count, and unnamed curves left out. */
TEST_F(AiDialog, CurveListNamesTheModelsCurves)
{
    /* Stored names are keyed by the current directory's last component; curve 12
     * gets one (model 218 has no name of its own for it). */
    char directory[MAX_PATH];
    // The path returned ends in a backslash, so the directory name can be appended directly.
    ASSERT_NE(GetTempPathA(sizeof directory, directory), 0u);
    std::string own = std::string(directory) + "cfchan_curves";
    // The result is not checked, because the directory may be there from an earlier run. The
    // switch into it below fails if it does not exist.
    CreateDirectoryA(own.c_str(), NULL);
    char previous[MAX_PATH];
    // The current directory belongs to the whole process, so it is kept here and restored at the
    // end for the tests that follow.
    ASSERT_NE(GetCurrentDirectoryA(sizeof previous, previous), 0u);
    ASSERT_TRUE(SetCurrentDirectoryA(own.c_str()));
    HKEY key;
    // Writing below HKEY_LOCAL_MACHINE needs an account with the rights for it; otherwise the test
    // stops here.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmorquist\\Cryvantis", 0, NULL, 0, KEY_SET_VALUE,
                              NULL, &key, NULL),
              ERROR_SUCCESS);
    const char stored[] = "Ruox 2k";
    // The value's name is the directory's last component, an underscore and the curve number. The
    // size counts the closing zero, as REG_SZ data should.
    ASSERT_EQ(RegSetValueExA(key, "cfchan_curves_12", 0, REG_SZ, (const BYTE *)stored, sizeof stored),
              ERROR_SUCCESS);

    // Model 218 has 19 entries: "0 - None", curves 1 to 9, curve 12 thanks to its stored name, and
    // eight user curves from 21 on. Model 370 ends at curve 20 and model 330 lists no curve, so
    // their stored 25 and 3 open as "0 - None".
    struct Case {
        int16_t model;
        size_t entries;
        int stored_curve;
        const char *selected;
    } cases[] = {
        {218, 1 + 9 + 1 + 8, 21, "21 - User Curve 21"},
        {340, 61, 60, "60 - Curve 60"},
        {350, 60, 12, "12 - Ruox 2k"},
        {370, 21, 25, "0 - None"},
        {330, 1, 3, "0 - None"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        PrepareConfigured(c.model, 1);
        cf_put_u32(channel(), kCurve, put(CurveWord(), kCurveNo, (unsigned)c.stored_curve));
        Run(kTitle, [&](CfDriver &d, HWND dialog) {
            CfControl curve = d.control(dialog, CURVE);
            EXPECT_EQ(curve.items.size(), c.entries);
            EXPECT_EQ(curve.text, c.selected);
            if (c.model == 218) {
                ASSERT_GE(curve.items.size(), 12u);
                EXPECT_EQ(curve.items[2], "2 - DT-500");
                EXPECT_EQ(curve.items[9], "9 - DT-470");
                // Without the stored name, curve 12 would be left out and user curve 21 would
                // stand here.
                EXPECT_EQ(curve.items[10], "12 - Ruox 2k");
                EXPECT_EQ(curve.items[11], "21 - User Curve 21");
                ASSERT_TRUE(d.select_text(dialog, CURVE, "3 - CTI DIODE"));
                ClickOkAndClose(d, dialog);
            } else {
                CancelAndClose(d, dialog);
            }
        });
        if (c.model == 218) {
            // The stored value is the curve's number, taken from the entry that was chosen by its
            // text.
            EXPECT_EQ(get(CurveWord(), kCurveNo), 3u);
        }
    }
    // Removed so that the name does not turn up in later curve lists.
    RegDeleteValueA(key, "cfchan_curves_12");
    RegCloseKey(key);
    SetCurrentDirectoryA(previous);
}

TEST_F(AiDialog, HelpOpensTheDialogsTopic)
{
    CfHelpLog help;
    PrepareConfigured(340, 1);
    Run(kTitle, [&](CfDriver &d, HWND dialog) {
        ASSERT_TRUE(d.click(dialog, HELP));
        ASSERT_TRUE(WaitForHelpCalls(help, 1));
        // F1 pressed in an edit field must lead to the same topic as the Help button. The count
        // runs on, so this second call is awaited as 2.
        ASSERT_TRUE(d.press_key(dialog, INPUT, VK_F1));
        ASSERT_TRUE(WaitForHelpCalls(help, 2));
        CancelAndClose(d, dialog);
    });
    ExpectHelpCalls(help, 2, "CRYV_AI_Chan_Spec.htm");
}

/* One picture per model family, the set-up shown. */
TEST_F(AiDialog, Screenshots)
{
    // Model 350 uses type 3, whose set-up shows the excitation, range and compensation fields as
    // well.
    struct Case {
        int16_t model;
        unsigned sensor_type;
        const char *name;
    } cases[] = {{218, 0, "ai_218"}, {340, 0, "ai_340"}, {350, 3, "ai_350"}, {370, 0, "ai_370"}};
    for (const Case &c : cases) {
        PrepareConfigured(c.model, c.sensor_type);
        // Ticks Filter so that points, settle and window are in the picture too.
        cf_put_u32(channel(), kCurve, put(CurveWord(), kFilter, 1));
        Run(kTitle, [&](CfDriver &d, HWND dialog) {
            // EXPECT and not ASSERT, so the dialog is still cancelled when a picture fails.
            EXPECT_TRUE(d.screenshot(dialog, c.name));
            CancelAndClose(d, dialog);
        });
    }
}

}  // namespace
