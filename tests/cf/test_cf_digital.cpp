/* The digital input and digital output channel dialogs driven through their
 * controls: the numbers they show and store, the output limits per model, the
 * alarm list and its visibility, validation, and the area's bytes afterwards. */
#include "cf_chan_fixture.h"

namespace {

// Run is given one of these titles together with the steps for that dialog. Prepare's second
// argument has to match: 1 goes with the input dialog, 3 with the output dialog.
const char *const kDiTitle = "Digital Input Device Specific Configuration";
const char *const kDoTitle = "Digital Output Device Specific Configuration";

enum { DI_NUMBER = 1145, DO_TYPE = 1074, DO_OUTPUT = 1071, DO_ALARM = 1079, DO_ALARM_LABEL = 1147,
       DO_CHANNEL = 1085, DO_CHANNEL_LABEL = 1149 };

// The same byte as kOutputType below: what the start of the digital area holds depends on the
// channel's kind, so these offsets only mean something after Prepare has been called with the
// matching kind.
constexpr size_t kInputNumber = chan::kDigital + 0;
constexpr size_t kOutputType = chan::kDigital + 0, kOutput = chan::kDigital + 1, kAlarmType = chan::kDigital + 2,
                 kAlarmChannel = chan::kDigital + 3, kSpare = chan::kDigital + 4;

class DigitalDialog : public ChanDialogTest {
protected:
    // Sets up an output channel whose bytes may be out of range on purpose. The bytes are written
    // straight into the record, so a test can start from values the dialog itself would not store.
    // 0x3C and 0xC3 are markers in two bytes that the dialog must leave alone;
    // OutputLimitsPerModel checks them after OK.
    void PrepareOutput(int16_t model, uint8_t type, uint8_t output, uint8_t alarm, uint8_t channel_number)
    {
        Prepare(model, 3);
        cf_put_u8(channel(), kOutputType, type);
        cf_put_u8(channel(), kOutput, output);
        cf_put_u8(channel(), kAlarmType, alarm);
        cf_put_u8(channel(), kAlarmChannel, channel_number);
        cf_put_u8(channel(), kSpare, 0x3C);
        cf_put_u8(channel(), chan::kRecordEnd - 1, 0xC3);
    }
};

// A stored number outside 1 to 8 is shown as 1, and OK then stores that 1 and counts as a change,
// even though nobody typed anything. A typed number outside the range is refused instead.
TEST_F(DigitalDialog, InputNumberShownStoredAndValidated)
{
    struct Case {
        uint8_t stored;
        const char *typed;   /* NULL: OK as opened */
        const char *shown;
        uint8_t stored_after;
        int changed;
    } cases[] = {
        {0, NULL, "1", 1, 1}, {9, NULL, "1", 1, 1}, {255, NULL, "1", 1, 1},
        {5, NULL, "5", 5, 0}, {5, "8", "5", 8, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((int)c.stored);
        Prepare(340, 1);
        cf_put_u8(channel(), kInputNumber, c.stored);
        // A marker in the byte after the number: a store wider than one byte would overwrite it.
        cf_put_u8(channel(), kInputNumber + 1, 0x99);
        Run(kDiTitle, [&](CfDriver &d, HWND dialog) {
            EXPECT_EQ(d.control(dialog, DI_NUMBER).text, c.shown);
            if (c.typed) {
                // A failed ASSERT returns from the lambda only, so the checks after Run are still
                // reached.
                ASSERT_TRUE(d.set_text(dialog, DI_NUMBER, c.typed));
            }
            ClickOkAndClose(d, dialog);
        });
        EXPECT_EQ(changed(), c.changed);
        EXPECT_EQ(cf_get_u8(channel(), kInputNumber), c.stored_after);
        EXPECT_EQ(cf_get_u8(channel(), kInputNumber + 1), 0x99);
    }
    // Two different messages: "9" and "0" are numbers outside the range, while "two" fails
    // earlier, as text that is not a number.
    struct Refusal {
        const char *typed, *message;
    } refusals[] = {{"9", "Enter a whole number from 1 to 8."}, {"0", "Enter a whole number from 1 to 8."},
                    {"two", "Enter a whole number that is not negative."}};
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.typed);
        Prepare(340, 1);
        // 3 is valid and differs from what is typed, so the checks below can tell a refused entry
        // from a stored or corrected one.
        cf_put_u8(channel(), kInputNumber, 3);
        Run(kDiTitle, [&](CfDriver &d, HWND dialog) {
            ASSERT_TRUE(d.set_text(dialog, DI_NUMBER, r.typed));
            ExpectRefusal(d, dialog, r.message);
            // The refusal leaves the dialog open with the bad text in it, so it has to be
            // cancelled to end the run.
            CancelAndClose(d, dialog);
        });
        EXPECT_EQ(changed(), 0);
        EXPECT_EQ(cf_get_u8(channel(), kInputNumber), 3);
    }
}

/* What OK stores from a stored area, per model: the limits, model 218's relays,
 * and types outside the list. */
TEST_F(DigitalDialog, OutputLimitsPerModel)
{
    // Each row needs at least one byte that OK corrects, because the loop expects changed() to be
    // 1. The type is settled before the output limit is applied: on model 370, type 5 becomes 0
    // and output 9 becomes 5, whereas with type 1 the same 9 becomes 2. The channel is corrected
    // even when the alarm is 0, as in the second row, where 0 becomes 1.
    struct Case {
        int16_t model;
        uint8_t type, output, alarm, channel;
        uint8_t type_after, output_after, channel_after;
    } cases[] = {
        {218, 0, 12, 1, 9, 1, 8, 8},      /* relays only, 8 of them; 8 inputs */
        {218, 1, 0, 0, 0, 1, 1, 1},
        {340, 1, 3, 3, 40, 1, 2, 40},     /* two relays; no channel bound */
        {340, 0, 6, 0, 1, 0, 5, 1},       /* five digital outputs */
        {350, 1, 3, 2, 255, 1, 2, 255},
        {370, 1, 9, 1, 20, 1, 2, 16},     /* 16 inputs */
        {370, 5, 9, 1, 3, 0, 5, 3},       /* a type outside the list is a digital output */
        {340, 0xFF, 0, 0, 1, 0, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " type " << (int)c.type << " output " << (int)c.output);
        PrepareOutput(c.model, c.type, c.output, c.alarm, c.channel);
        Run(kDoTitle, [&](CfDriver &d, HWND dialog) { ClickOkAndClose(d, dialog); });
        EXPECT_EQ(changed(), 1);
        EXPECT_EQ(cf_get_u8(channel(), kOutputType), c.type_after);
        EXPECT_EQ(cf_get_u8(channel(), kOutput), c.output_after);
        // The alarm type comes through OK as stored in every row, including the 1 that model 340's
        // list does not offer.
        EXPECT_EQ(cf_get_u8(channel(), kAlarmType), c.alarm);
        EXPECT_EQ(cf_get_u8(channel(), kAlarmChannel), c.channel_after);
        EXPECT_EQ(cf_get_u8(channel(), kSpare), 0x3C);
        EXPECT_EQ(cf_get_u8(channel(), chan::kRecordEnd - 1), 0xC3);
    }
}

// All the stored values are within model 350's limits (relay 2 of 2, alarm 2, channel 7), so OK
// has nothing to correct and must not report a change.
TEST_F(DigitalDialog, OutputOkWithoutChangesAndCancelStoreNothing)
{
    PrepareOutput(350, 1, 2, 2, 7);
    std::vector<uint8_t> before = Record();
    Run(kDoTitle, [&](CfDriver &d, HWND dialog) { ClickOkAndClose(d, dialog); });
    EXPECT_EQ(changed(), 0);
    EXPECT_EQ(Record(), before);
    // Opened on the same record without preparing it again. Both edits are valid and differ from
    // the stored 2 and 2, so a Cancel that stored either of them would show up in the comparison.
    Run(kDoTitle, [&](CfDriver &d, HWND dialog) {
        ASSERT_TRUE(d.set_text(dialog, DO_OUTPUT, "1"));
        ASSERT_TRUE(d.select_text(dialog, DO_ALARM, "Both"));
        CancelAndClose(d, dialog);
    });
    EXPECT_EQ(changed(), 0);
    EXPECT_EQ(Record(), before);
}

// The alarm list appears only for a relay, and the alarm channel only once an alarm other than
// "None" is chosen. The stored output 4 is valid for a digital output, but switching the type to
// relay lowers the limit, so OK stores 2.
TEST_F(DigitalDialog, OutputTypeAndAlarmVisibility)
{
    PrepareOutput(350, 0, 4, 0, 1);
    Run(kDoTitle, [&](CfDriver &d, HWND dialog) {
        EXPECT_TRUE(d.control(dialog, DO_TYPE).enabled);
        EXPECT_EQ(d.control(dialog, DO_TYPE).items, (std::vector<std::string>{"Digital Output", "Relay"}));
        for (int id : {DO_ALARM, DO_ALARM_LABEL, DO_CHANNEL, DO_CHANNEL_LABEL})
            EXPECT_FALSE(d.control(dialog, id).visible) << id;
        ASSERT_TRUE(d.select_text(dialog, DO_TYPE, "Relay"));
        EXPECT_TRUE(d.control(dialog, DO_ALARM).visible);
        EXPECT_EQ(d.control(dialog, DO_ALARM).items, (std::vector<std::string>{"None", "Low", "High", "Both"}));
        EXPECT_FALSE(d.control(dialog, DO_CHANNEL).visible);
        ASSERT_TRUE(d.select_text(dialog, DO_ALARM, "High"));
        EXPECT_TRUE(d.control(dialog, DO_CHANNEL).visible && d.control(dialog, DO_CHANNEL_LABEL).visible);
        ASSERT_TRUE(d.set_text(dialog, DO_CHANNEL, "12"));
        ClickOkAndClose(d, dialog);
    });
    EXPECT_EQ(changed(), 1);
    EXPECT_EQ(cf_get_u8(channel(), kOutputType), 1);
    EXPECT_EQ(cf_get_u8(channel(), kOutput), 2);  /* a relay number: at most 2 */
    EXPECT_EQ(cf_get_u8(channel(), kAlarmType), 2);
    EXPECT_EQ(cf_get_u8(channel(), kAlarmChannel), 12);

    /* Model 218: relays only, the type cannot be changed. */
    PrepareOutput(218, 1, 1, 3, 2);
    // The stored alarm is 3, so the channel is visible as soon as the dialog opens, without a
    // selection first.
    Run(kDoTitle, [&](CfDriver &d, HWND dialog) {
        CfControl type = d.control(dialog, DO_TYPE);
        EXPECT_EQ(type.text, "Relay");
        EXPECT_FALSE(type.enabled);
        EXPECT_TRUE(d.control(dialog, DO_CHANNEL).visible);
        CancelAndClose(d, dialog);
    });
}

/* Model 340 offers "None" and "Both" and never the alarm channel; a stored alarm
 * it does not offer stays unless the user picks an entry. */
TEST_F(DigitalDialog, Model340Alarms)
{
    PrepareOutput(340, 1, 1, 1, 4);
    std::vector<uint8_t> before = Record();
    Run(kDoTitle, [&](CfDriver &d, HWND dialog) {
        CfControl alarm = d.control(dialog, DO_ALARM);
        EXPECT_EQ(alarm.items, (std::vector<std::string>{"None", "Both"}));
        // The stored 1 has no entry in this list, so "None" is shown; OK must still keep the 1
        // rather than store 0 for the entry on display.
        EXPECT_EQ(alarm.text, "None");
        EXPECT_FALSE(d.control(dialog, DO_CHANNEL).visible);
        ClickOkAndClose(d, dialog);
    });
    EXPECT_EQ(changed(), 0);
    EXPECT_EQ(Record(), before);
    // The record still holds alarm 1 here. "Both" is the second of two entries but is stored as 3,
    // the same value as in the four-entry list, so the entry's position cannot serve as the stored
    // value.
    Run(kDoTitle, [&](CfDriver &d, HWND dialog) {
        ASSERT_TRUE(d.select_text(dialog, DO_ALARM, "Both"));
        EXPECT_FALSE(d.control(dialog, DO_CHANNEL).visible);
        ClickOkAndClose(d, dialog);
    });
    EXPECT_EQ(changed(), 1);
    EXPECT_EQ(cf_get_u8(channel(), kAlarmType), 3);
}

/* Typed numbers beyond the limits are corrected silently; one beyond the byte the
 * field is stored in is the byte's highest value, never its low 8 bits. Text that
 * is not a number is refused. */
TEST_F(DigitalDialog, TypedOutputNumbers)
{
    // Each row starts from a stored 1, so the corrected value always counts as a change. Keeping
    // only the low 8 bits would turn 300 into 44, and 70000 into 112.
    struct Case {
        int16_t model;
        int control;
        const char *typed;
        size_t offset;
        uint8_t stored_after;
    } cases[] = {
        {350, DO_CHANNEL, "300", kAlarmChannel, 255},
        {340, DO_OUTPUT, "70000", kOutput, 2},
        {370, DO_CHANNEL, "17", kAlarmChannel, 16},
        {218, DO_OUTPUT, "12", kOutput, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " " << c.typed);
        PrepareOutput(c.model, 1, 1, 1, 1);
        Run(kDoTitle, [&](CfDriver &d, HWND dialog) {
            ASSERT_TRUE(d.set_text(dialog, c.control, c.typed));
            ClickOkAndClose(d, dialog);
        });
        EXPECT_EQ(changed(), 1);
        EXPECT_EQ(cf_get_u8(channel(), c.offset), c.stored_after);
    }
    PrepareOutput(350, 1, 1, 1, 1);
    Run(kDoTitle, [&](CfDriver &d, HWND dialog) {
        // A negative number is refused, not raised to 1 the way a stored 0 is.
        ASSERT_TRUE(d.set_text(dialog, DO_OUTPUT, "-1"));
        ExpectRefusal(d, dialog, "Enter a whole number that is not negative.");
        CancelAndClose(d, dialog);
    });
    EXPECT_EQ(changed(), 0);
}

TEST_F(DigitalDialog, F1OpensEachDialogsTopic)
{
    struct Case {
        int kind;
        const char *title;
        int control;
        const char *topic;
    } cases[] = {{1, kDiTitle, DI_NUMBER, "CRYV_DICHANDEVSPEC.htm"}, {3, kDoTitle, DO_OUTPUT, "CRYV_DOCHANDEVSPEC.htm"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.topic);
        // A new log for each case, so that the expected count is 1 both times.
        CfHelpLog help;
        Prepare(340, c.kind);
        Run(c.title, [&](CfDriver &d, HWND dialog) {
            ASSERT_TRUE(d.press_key(dialog, c.control, VK_F1));
            // Waits for the help call while the dialog is still open; the topic is checked once
            // the run is over.
            ASSERT_TRUE(WaitForHelpCalls(help, 1));
            CancelAndClose(d, dialog);
        });
        ExpectHelpCalls(help, 1, c.topic);
    }
}

// Checks only that each picture could be taken, not what it shows.
TEST_F(DigitalDialog, Screenshots)
{
    Prepare(340, 1);
    cf_put_u8(channel(), kInputNumber, 2);
    Run(kDiTitle, [&](CfDriver &d, HWND dialog) {
        EXPECT_TRUE(d.screenshot(dialog, "di_340"));
        CancelAndClose(d, dialog);
    });
    struct Case {
        int16_t model;
        const char *name;
    } cases[] = {{218, "do_218"}, {340, "do_340"}, {370, "do_370"}};
    for (const Case &c : cases) {
        // Model 340 gets alarm 3 because its list lacks the entry for 2; the other two models show
        // "High" together with the alarm channel.
        PrepareOutput(c.model, 1, 1, c.model == 340 ? 3 : 2, 3);
        Run(kDoTitle, [&](CfDriver &d, HWND dialog) {
            EXPECT_TRUE(d.screenshot(dialog, c.name));
            CancelAndClose(d, dialog);
        });
    }
}

}  // namespace
