/* The analog output channel dialog driven through its controls: the output types
 * and loop parameters per model, the number and visibility rules, validation, and
 * the hardware area's bytes after OK and Cancel. */
#include "cf_chan_fixture.h"

#include <float.h>
#include <math.h>
#include <stdlib.h>

namespace {

const char *const kTitle = "Analog Output Device Specific Configuration";

// These numbers must match the control ids in the dialog's own template, because the driver finds
// each control by id. VALUE_100 and VALUE_M100 are the edit fields behind the floats at kValue100
// and kValueM100.
enum { TYPE = 1139, NUMBER = 1141, NUMBER_LABEL = 1140, LOOP = 1148, BIPOLAR = 1077, PID = 1084,
       VALUE_100 = 1089, VALUE_M100 = 1094 };

/* The area's bytes by offset in the channel record. */
constexpr size_t kType = chan::kAnalogue + 0, kBipolar = chan::kAnalogue + 1, kPid = chan::kAnalogue + 2,
                 kLoop = chan::kAnalogue + 3, kValue100 = chan::kAnalogue + 4, kValueM100 = chan::kAnalogue + 8,
                 kNumber = chan::kAnalogue + 12, kSpare = chan::kAnalogue + 13;

// Each test writes a channel record with PrepareOutput, drives the dialog from the lambda given to
// Run, and then compares the record's bytes and changed() with what the controls were left
// showing.
class AoDialog : public ChanDialogTest {
protected:
    // Both values get finite numbers here, so that OK passes validation in tests that never touch
    // those fields. The bipolar, PID and spare bytes are not written; a test that depends on one
    // sets it after this call.
    void PrepareOutput(int16_t model, uint8_t type, uint8_t number, uint8_t loop = 0)
    {
        Prepare(model, 2);
        cf_put_u8(channel(), kType, type);
        cf_put_u8(channel(), kNumber, number);
        cf_put_u8(channel(), kLoop, loop);
        cf_put_float(channel(), kValue100, 100.0f);
        cf_put_float(channel(), kValueM100, -100.0f);
    }
};

TEST_F(AoDialog, OkWithoutChangesAndCancelStoreNothing)
{
    // Output 2 is the one on model 340 that shows the PID box, so the 1 stored in kPid has to
    // survive a trip through a visible control.
    PrepareOutput(340, 0, 2);
    cf_put_u8(channel(), kPid, 1);
    cf_put_u8(channel(), kSpare, 0x77);
    // The copy is taken after the last direct write to the record. Taken any earlier, it would
    // differ from the record even if the dialog stored nothing.
    std::vector<uint8_t> before = Record();
    Run(kTitle, [&](CfDriver &d, HWND dialog) { ClickOkAndClose(d, dialog); });
    EXPECT_EQ(changed(), 0);
    EXPECT_EQ(Record(), before);
    // Both edits are valid and would be stored by OK, so an unchanged record afterwards shows that
    // the dialog writes nothing before OK.
    Run(kTitle, [&](CfDriver &d, HWND dialog) {
        ASSERT_TRUE(d.set_text(dialog, VALUE_100, "5"));
        ASSERT_TRUE(d.click(dialog, BIPOLAR));
        CancelAndClose(d, dialog);
    });
    EXPECT_EQ(changed(), 0);
    EXPECT_EQ(Record(), before);
}

TEST_F(AoDialog, OkStoresEveryField)
{
    PrepareOutput(350, 0, 1);
    cf_put_u8(channel(), kSpare, 0x77);
    Run(kTitle, [&](CfDriver &d, HWND dialog) {
        ASSERT_TRUE(d.set_text(dialog, NUMBER, "3"));
        ASSERT_TRUE(d.click(dialog, BIPOLAR));
        // 12.5 and -0.25 have exact binary forms, so the stored floats can be compared with
        // EXPECT_EQ and need no tolerance.
        ASSERT_TRUE(d.set_text(dialog, VALUE_100, "12.5"));
        ASSERT_TRUE(d.set_text(dialog, VALUE_M100, "-0.25"));
        ClickOkAndClose(d, dialog);
    });
    EXPECT_EQ(changed(), 1);
    EXPECT_EQ(cf_get_u8(channel(), kType), 0);
    EXPECT_EQ(cf_get_u8(channel(), kNumber), 3);
    EXPECT_EQ(cf_get_u8(channel(), kBipolar), 1);
    EXPECT_EQ(cf_get_float(channel(), kValue100), 12.5f);
    EXPECT_EQ(cf_get_float(channel(), kValueM100), -0.25f);
    /* The list is hidden for an analog output; its first entry is what is stored. */
    EXPECT_EQ(cf_get_u8(channel(), kLoop), 4);
    // The spare byte has no control. It must keep its marker although the fields right before it
    // are rewritten, and the byte two further on must still be 0.
    EXPECT_EQ(cf_get_u8(channel(), kSpare), 0x77);
    EXPECT_EQ(cf_get_u8(channel(), kSpare + 2), 0);

    /* A control loop parameter. */
    PrepareOutput(350, 0, 1);
    Run(kTitle, [&](CfDriver &d, HWND dialog) {
        // The type is chosen first because the parameter list is hidden for an analog output, and
        // because changing the type can also change the number, as model 370 shows below.
        ASSERT_TRUE(d.select_text(dialog, TYPE, "Control Loop Parameter"));
        ASSERT_TRUE(d.select_text(dialog, LOOP, "Autotune"));
        ASSERT_TRUE(d.set_text(dialog, NUMBER, "2"));
        ClickOkAndClose(d, dialog);
    });
    EXPECT_EQ(cf_get_u8(channel(), kType), 1);
    // The byte holds the parameter's own value and not its place in the list: Autotune is stored
    // as 22 although model 350 lists only 15 entries.
    EXPECT_EQ(cf_get_u8(channel(), kLoop), 22);
    EXPECT_EQ(cf_get_u8(channel(), kNumber), 2);
}

/* The parameters each model offers, in value order, and the entry a stored value
 * selects (the first when the model lacks it). */
TEST_F(AoDialog, LoopParametersPerModel)
{
    // A stored value the model lacks falls back to the value of its first entry. On model 340 a
    // stored 5 is not offered and becomes 0, the value of "Control Filter Enable"; on 330 the 22
    // of Autotune does the same. Model 350 offers Autotune and keeps 22.
    struct Case {
        int16_t model;
        size_t count;
        const char *first;
        bool autotune;
        uint8_t stored, stored_after;
    } cases[] = {
        {218, 22, "Control Filter Enable", false, 21, 21},
        {340, 20, "Control Filter Enable", false, 5, 0},
        {350, 15, "Max Current", true, 22, 22},
        {370, 16, "Control Filter Enable", false, 13, 0},
        {330, 22, "Control Filter Enable", false, 22, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        // Model 218 has no loop parameter type, so it is opened as an analog output. Its list is
        // filled all the same and can be read while hidden.
        PrepareOutput(c.model, c.model == 218 ? 0 : 1, 1, c.stored);
        Run(kTitle, [&](CfDriver &d, HWND dialog) {
            CfControl loop = d.control(dialog, LOOP);
            // This has to be an ASSERT because items[0] is read next. It returns from the lambda
            // only, not from the test.
            ASSERT_EQ(loop.items.size(), c.count);
            EXPECT_EQ(loop.items[0], c.first);
            bool autotune = false;
            for (const std::string &item : loop.items)
                autotune |= item == "Autotune";
            EXPECT_EQ(autotune, c.autotune);
            // OK is pressed without touching the list, so the byte checked afterwards is the entry
            // the dialog selected by itself on opening.
            ClickOkAndClose(d, dialog);
        });
        EXPECT_EQ(cf_get_u8(channel(), kLoop), c.stored_after);
    }
}

/* Stored output types and numbers the lists and bounds do not hold. */
TEST_F(AoDialog, StoredTypesAndNumbersOutsideTheirListsOpenAsTheFirst)
{
    // Each row holds one value the dialog cannot show. A bad type opens as "Analog Output" and
    // keeps a number that is in range, as with type 7 and number 3. A bad number opens as 1: 0 and
    // 9 on model 340, and 3 on model 370, which has a single loop.
    struct Case {
        int16_t model;
        uint8_t type, number;
        const char *type_shown, *number_shown;
        uint8_t type_after, number_after;
    } cases[] = {
        {218, 1, 2, "Analog Output", "2", 0, 2},
        {340, 7, 3, "Analog Output", "3", 0, 3},
        {340, 0xFF, 2, "Analog Output", "2", 0, 2},
        {340, 0, 0, "Analog Output", "1", 0, 1},
        {340, 1, 9, "Control Loop Parameter", "1", 1, 1},
        {370, 1, 3, "Control Loop Parameter", "1", 1, 1},
    };
    for (const Case &c : cases) {
        // The casts make the two bytes print as numbers; a uint8_t would be streamed as a
        // character.
        SCOPED_TRACE(testing::Message() << c.model << " type " << (int)c.type << " number " << (int)c.number);
        PrepareOutput(c.model, c.type, c.number);
        Run(kTitle, [&](CfDriver &d, HWND dialog) {
            EXPECT_EQ(d.control(dialog, TYPE).text, c.type_shown);
            EXPECT_EQ(d.control(dialog, NUMBER).text, c.number_shown);
            ClickOkAndClose(d, dialog);
        });
        // Nothing was edited, yet OK reports a change, because the value shown on opening already
        // differs from the stored one.
        EXPECT_EQ(changed(), 1);
        EXPECT_EQ(cf_get_u8(channel(), kType), c.type_after);
        EXPECT_EQ(cf_get_u8(channel(), kNumber), c.number_after);
    }
    /* Model 218 offers analog outputs only. */
    PrepareOutput(218, 0, 1);
    Run(kTitle, [&](CfDriver &d, HWND dialog) {
        EXPECT_EQ(d.control(dialog, TYPE).items, std::vector<std::string>{"Analog Output"});
        CancelAndClose(d, dialog);
    });
}

TEST_F(AoDialog, VisibilityAndNumberRules)
{
    /* Model 340: "PID Controlled" belongs to output 2; its value stays when hidden. */
    PrepareOutput(340, 0, 1);
    cf_put_u8(channel(), kPid, 1);
    // The dialog ends with the type and number it opened with, so OK must find no change. That
    // also needs the hidden PID box to keep its 1, and the first parameter of model 340 to have
    // the value 0 that PrepareOutput stored.
    Run(kTitle, [&](CfDriver &d, HWND dialog) {
        EXPECT_FALSE(d.control(dialog, PID).visible);
        EXPECT_EQ(d.control(dialog, NUMBER_LABEL).text, "Output Number");
        // Visibility follows the text as it is typed; no OK or change of focus is needed in
        // between.
        ASSERT_TRUE(d.set_text(dialog, NUMBER, "2"));
        EXPECT_TRUE(d.control(dialog, PID).visible);
        ASSERT_TRUE(d.set_text(dialog, NUMBER, "1"));
        EXPECT_FALSE(d.control(dialog, PID).visible);
        EXPECT_FALSE(d.control(dialog, LOOP).visible);
        ASSERT_TRUE(d.select_text(dialog, TYPE, "Control Loop Parameter"));
        EXPECT_EQ(d.control(dialog, NUMBER_LABEL).text, "Control Loop Number");
        EXPECT_TRUE(d.control(dialog, LOOP).visible);
        EXPECT_TRUE(d.control(dialog, NUMBER).enabled);
        for (int id : {BIPOLAR, PID, VALUE_100, VALUE_M100})
            EXPECT_FALSE(d.control(dialog, id).visible) << id;
        ASSERT_TRUE(d.select_text(dialog, TYPE, "Analog Output"));
        ClickOkAndClose(d, dialog);
    });
    EXPECT_EQ(changed(), 0);
    EXPECT_EQ(cf_get_u8(channel(), kPid), 1);

    /* Model 370: PID for any output; its one loop is number 1, not editable. */
    PrepareOutput(370, 0, 3);
    Run(kTitle, [&](CfDriver &d, HWND dialog) {
        EXPECT_TRUE(d.control(dialog, PID).visible);
        ASSERT_TRUE(d.select_text(dialog, TYPE, "Control Loop Parameter"));
        EXPECT_EQ(d.control(dialog, NUMBER).text, "1");
        EXPECT_FALSE(d.control(dialog, NUMBER).enabled);
        ASSERT_TRUE(d.select_text(dialog, TYPE, "Analog Output"));
        EXPECT_TRUE(d.control(dialog, NUMBER).enabled);
        ClickOkAndClose(d, dialog);
    });
    EXPECT_EQ(cf_get_u8(channel(), kType), 0);
    // The stored 3 was replaced by 1 when the loop type was selected. Going back to an analog
    // output makes the field editable again but does not bring the 3 back, so OK stores 1.
    EXPECT_EQ(cf_get_u8(channel(), kNumber), 1);
}

TEST_F(AoDialog, ValidationRefusesBadNumbers)
{
    struct Case {
        int control;
        const char *typed, *message;
    } cases[] = {
        {VALUE_100, "abc", "Enter a number."},
        {VALUE_M100, "", "Enter a number."},
        {NUMBER, "5", "Enter a whole number from 1 to 4."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        PrepareOutput(340, 0, 1);
        std::vector<uint8_t> before = Record();
        Run(kTitle, [&](CfDriver &d, HWND dialog) {
            if (c.control == NUMBER) {
                /* Each edit of the number is validated at once. */
                ASSERT_TRUE(d.set_text(dialog, c.control, c.typed));
                // The box raised by the edit is answered before OK is tried. The 5 stays in the
                // field, so the refusal expected below shows the same message a second time.
                CfMessage box = d.message_box();
                EXPECT_EQ(box.text, c.message);
                d.answer(box);
            } else {
                ASSERT_TRUE(d.set_text(dialog, c.control, c.typed));
            }
            ExpectRefusal(d, dialog, c.message);
            CancelAndClose(d, dialog);
        });
        EXPECT_EQ(changed(), 0);
        EXPECT_EQ(Record(), before);
    }
}

/* A stored float is shown so that it reads back as itself: an untouched OK then
 * stores nothing and reports no change, however many digits the float needs. */
TEST_F(AoDialog, StoredFloatsReadBackAsThemselves)
{
    // The texts are the shortest that give the same float again. 123456.789f is held as
    // 123456.7890625, and "123456.79" already leads back to it. 16777217 is 2^24 + 1, which a
    // float cannot hold, so the literal itself becomes 16777216. The last two values are
    // subnormal, smaller in size than FLT_MIN.
    struct Case {
        float value;
        const char *shown; /* nullptr: only read back */
    } cases[] = {
        {1234.567f, "1234.567"}, {123456.789f, "123456.79"}, {0.1f, "0.1"}, {-2.5f, "-2.5"},
        {16777217.0f, "16777216"}, {3.14159274f, "3.1415927"}, {-0.0f, "-0"}, {FLT_MAX, nullptr},
        {FLT_MIN, nullptr}, {-1e-45f, nullptr}, {7.0e-39f, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown ? c.shown : "");
        PrepareOutput(340, 0, 1);
        cf_put_float(channel(), kValue100, c.value);
        // The second field gets the opposite sign, so each magnitude passes through the dialog
        // both as a positive and as a negative number.
        cf_put_float(channel(), kValueM100, -c.value);
        std::vector<uint8_t> before = Record();
        std::string shown;
        Run(kTitle, [&](CfDriver &d, HWND dialog) {
            shown = d.control(dialog, VALUE_100).text;
            ClickOkAndClose(d, dialog);
        });
        if (c.shown) {
            EXPECT_EQ(shown, c.shown);
        }
        EXPECT_EQ((float)strtod(shown.c_str(), nullptr), c.value) << shown;
        EXPECT_EQ(changed(), 0) << shown;
        // The byte comparison also covers the sign of zero, which the float comparison above
        // misses because -0.0f equals 0.0f.
        EXPECT_EQ(Record(), before) << shown;
    }
}

/* A stored value that is no number cannot be shown as one: OK asks for a number,
 * and stores the one typed. */
TEST_F(AoDialog, StoredNanIsRefusedUntilANumberIsTyped)
{
    PrepareOutput(340, 0, 1);
    cf_put_float(channel(), kValueM100, NAN);
    Run(kTitle, [&](CfDriver &d, HWND dialog) {
        // The refusal comes without any edit: the NaN alone stops OK. The other field still holds
        // 100, so typing one number is enough for OK to pass.
        ExpectRefusal(d, dialog, "Enter a number.");
        ASSERT_TRUE(d.set_text(dialog, VALUE_M100, "-7"));
        ClickOkAndClose(d, dialog);
    });
    EXPECT_EQ(changed(), 1);
    EXPECT_EQ(cf_get_float(channel(), kValueM100), -7.0f);
}

TEST_F(AoDialog, F1OpensTheDialogsTopic)
{
    CfHelpLog help;
    PrepareOutput(340, 0, 1);
    Run(kTitle, [&](CfDriver &d, HWND dialog) {
        ASSERT_TRUE(d.press_key(dialog, NUMBER, VK_F1));
        // The wait comes before Cancel, so the help call is seen while the dialog is still open.
        ASSERT_TRUE(WaitForHelpCalls(help, 1));
        CancelAndClose(d, dialog);
    });
    ExpectHelpCalls(help, 1, "CRYV_AOCHANDEVSPEC.htm");
}

TEST_F(AoDialog, Screenshots)
{
    // The rows cover the layouts that differ: model 340 with output 2 shows the PID box, and the
    // two loop rows show the parameter list, on model 370 with the number field disabled.
    struct Case {
        int16_t model;
        uint8_t type, number;
        const char *name;
    } cases[] = {{218, 0, 1, "ao_218"}, {340, 0, 2, "ao_340"}, {350, 1, 1, "ao_350_loop"}, {370, 1, 1, "ao_370_loop"}};
    for (const Case &c : cases) {
        PrepareOutput(c.model, c.type, c.number);
        Run(kTitle, [&](CfDriver &d, HWND dialog) {
            EXPECT_TRUE(d.screenshot(dialog, c.name));
            CancelAndClose(d, dialog);
        });
    }
}

}  // namespace
