/* The analog input channel dialog's tables and rules (see dlg_ai_lists.h). The
 * lists are the system's own texts; the micro sign is the single Windows-1252
 * byte 0xB5, and the lists go into the combo boxes through the ANSI calls. */
#include "dlg_ai_lists.h"

#include "device_config.h"

#include <string.h>

// The count comes from sizeof, so the argument must be a true array in scope. A pointer would
// compile and give a wrong count. An entry added to a table below changes its count by itself.
#define AI_LIST(array) AiList{array, (int)(sizeof(array) / sizeof((array)[0]))}

static const char *const reading_items[] = {"Kelvin", "Celsius", "Sensor Units"};
static const char *const coefficient_items[] = {"Negative", "Positive"};
static const char *const units_mode_items[] = {"Voltage", "Current"};

static const char *const sensor_types_template[] = {
    "Special", "Silicon Diode", "GaAlAs Diode", "Platinum 100 (250O)", "Platinum 100 (500O)",
    "Platinum 1000", "Rhodium Iron", "Carbon-Glass", "Cernox", "RuOx", "Germanium", "Capacitor",
    "Thermocouple",
};
static const char *const sensor_types_218[] = {
    "2.5V Diode", "7.5V Diode", "250 Ohm Platinum", "500 Ohm Platinum", "5k Ohm Platinum", "Cernox",
};
// The order must match Sensor350 below: a sensor type of 3 is both "NTC RTD" here and S350_NTC in
// the range, excitation and visibility rules.
static const char *const sensor_types_350[] = {
    "Disabled", "Diode (3062 option) only", "Platinum RTD", "NTC RTD", "Thermocouple (3062 option) only",
    "Capacitance (3061 option) only",
};

/* "\xB5" "A": the micro sign must end its escape before a hex letter follows. */
static const char *const excitations_template[] = {
    "Off", "30 nA", "100 nA", "300 nA", "1 \xB5" "A", "3 \xB5" "A", "10 \xB5" "A", "30 \xB5" "A",
    "100 \xB5" "A", "300 \xB5" "A", "1 mA", "10 mV", "1 mV",
};
static const char *const excitations_none_350[] = {"n/a"};
static const char *const excitations_platinum_350[] = {"10mV"};
static const char *const excitations_ntc_350[] = {"1mV", "10mV"};
static const char *const excitations_voltage_370[] = {
    "2.00 uV", "6.32 uV", "20.0 uV", "63.2 uV", "200 uV", "632 uV",
    "2.00 mV", "6.32 mV", "20.0 mV", "63.2 mV", "200 mV", "632 mV",
};
// With 22 entries this list is longer than the 12 voltages, so a position such as 15 ("31.6 uA")
// lies outside the list once the units mode goes back to voltage and needs ai_position_reset.
static const char *const excitations_current_370[] = {
    "1.00 pA", "3.16 pA", "10.0 pA", "31.6 pA", "100 pA", "316 pA", "1.00 nA", "3.16 nA",
    "10.0 nA", "31.6 nA", "100 nA", "316 nA", "1.00 uA", "3.16 uA", "10.0 uA", "31.6 uA",
    "100 uA", "316 uA", "1.00 mA", "3.16 mA", "10.0 mA", "31.6 mA",
};

static const char *const ranges_template[] = {
    "1 mV", "2.5 mV", "5 mV", "10 mV", "25 mV", "50 mV", "100 mV", "250 mV", "500 mV", "1 V",
    "2.5 V", "5 V", "7.5 V",
};
static const char *const ranges_370[] = {
    "2.00 mOhm", "6.32 mOhm", "20.0 mOhm", "63.2 mOhm", "200 mOhm", "632 mOhm", "2.00 Ohm",
    "6.32 Ohm", "20.0 Ohm", "63.2 Ohm", "200 Ohm", "632 Ohm", "2.00 kOhm", "6.32 kOhm",
    "20.0 kOhm", "63.2 kOhm", "200 kOhm", "632 kOhm", "2.00 MOhm", "6.32 MOhm", "20.0 MOhm",
    "63.2 MOhm",
};
static const char *const ranges_diode_350[] = {"2.5 V", "10 V"};
/* Platinum offers the first seven, NTC all ten while its excitation is 1mV (0)
 * and the first nine otherwise. */
static const char *const ranges_resistive_350[] = {
    "10 Ohm", "30 Ohm", "100 Ohm", "300 Ohm", "1 kOhm", "3 kOhm", "10 kOhm", "30 kOhm",
    "100 kOhm", "300 kOhm",
};
static const char *const ranges_thermocouple_350[] = {"50 mV"};
static const char *const ranges_capacitance_350[] = {"15 nF", "150 nF"};

static const char *const compensations_template[] = {"Off", "On", "Pause"};
static const char *const compensations_off_350[] = {"Off"};
static const char *const compensations_on_350[] = {"Off", "On"};

// The enumerators are the positions in sensor_types_350. Their order counts as well as their
// values: the compensation and visibility rules compare with <= and > S350_DIODE, so a type
// inserted before or after the diode changes which side of those tests it falls on.
enum Sensor350 { S350_DISABLED, S350_DIODE, S350_PLATINUM, S350_NTC, S350_THERMOCOUPLE, S350_CAPACITANCE };

AiList ai_reading_list(void) { return AI_LIST(reading_items); }
AiList ai_coefficient_list(void) { return AI_LIST(coefficient_items); }
AiList ai_units_mode_list(void) { return AI_LIST(units_mode_items); }

AiList ai_sensor_type_list(int model)
{
    if (model == MODEL_218)
        return AI_LIST(sensor_types_218);
    if (model == MODEL_350)
        return AI_LIST(sensor_types_350);
    return AI_LIST(sensor_types_template);
}

// Sensor type and input excitation matter on model 350 only. There the list has to be rebuilt when
// either changes: position 9 ("300 kOhm") is valid for NTC at 1mV, but the list ends at position 8
// once the excitation is 10mV.
AiList ai_range_list(int model, int sensor_type, int input_excitation)
{
    if (model == MODEL_370)
        return AI_LIST(ranges_370);
    if (model != MODEL_350)
        return AI_LIST(ranges_template);
    switch (sensor_type) {
    case S350_DIODE: return AI_LIST(ranges_diode_350);
    case S350_PLATINUM: return AiList{ranges_resistive_350, 7};
    case S350_NTC: return AiList{ranges_resistive_350, input_excitation == 0 ? 10 : 9};
    case S350_THERMOCOUPLE: return AI_LIST(ranges_thermocouple_350);
    case S350_CAPACITANCE: return AI_LIST(ranges_capacitance_350);
    // "Disabled" and any number outside the enum get an empty list. The items pointer still refers
    // to a real table, and the count of 0 keeps its entries from being offered.
    default: return AiList{ranges_template, 0};
    }
}

bool ai_model_builds_excitations(int model)
{
    // These are the two models for which ai_excitation_list returns something other than the
    // template list, so a model given its own list there has to be added here too.
    return model == MODEL_350 || model == MODEL_370;
}

AiList ai_excitation_list(int model, int sensor_type, int units_mode)
{
    // Units mode 0 is "Voltage" in units_mode_items; any other value selects the currents.
    if (model == MODEL_370)
        return units_mode == 0 ? AI_LIST(excitations_voltage_370) : AI_LIST(excitations_current_370);
    if (model != MODEL_350)
        return AI_LIST(excitations_template);
    if (sensor_type == S350_PLATINUM)
        return AI_LIST(excitations_platinum_350);
    if (sensor_type == S350_NTC)
        return AI_LIST(excitations_ntc_350);
    // Disabled, diode, thermocouple and capacitance types get the single entry "n/a", so the list
    // is not empty and position 0 stays valid.
    return AI_LIST(excitations_none_350);
}

AiList ai_compensation_list(int model, int sensor_type)
{
    if (model != MODEL_350)
        return AI_LIST(compensations_template);
    // The comparison takes in "Disabled" and the diode, and also a negative position. Types above
    // the diode can choose "On", but "Pause" exists only in the template list of the other models.
    return sensor_type <= S350_DIODE ? AI_LIST(compensations_off_350) : AI_LIST(compensations_on_350);
}

const char *ai_units_mode_label(int model)
{
    return model == MODEL_370 ? "Excitation Range" : "Sensor Units";
}

const char *ai_excitation_label(int model)
{
    return model == MODEL_350 ? "Sensor Excitation" : "Input Excitation";
}

int ai_fresh_sensor_type(int model)
{
    // On model 340 type 0 is "Special", which makes ai_visible_groups show the coefficient, units,
    // excitation, range and compensation groups. Starting at 1 keeps a new channel on the short
    // set-up.
    return model == MODEL_340 ? 1 : 0;
}

// With a count of 9, position 8 stays and position 9 becomes the reset value. With a count of 0
// every position is replaced. The reset value itself is not checked against the count, so the
// caller has to pass one that fits the list.
int ai_position_reset(int position, int count, int reset_value)
{
    return position < 0 || position >= count ? reset_value : position;
}

static unsigned at_least(unsigned value, unsigned low)
{
    return value < low ? low : value;
}

static unsigned at_most(unsigned value, unsigned high)
{
    return value > high ? high : value;
}

// Corrections made here change only the returned members, not the area. ai_fields_differ compares
// the members with the area, so a corrected value, such as a stored coefficient of 2 opened as 0,
// counts as a change even when the user edits nothing.
AiFields ai_fields_load(int model, const AnalogInputHardware *hw)
{
    AiFields f;
    memset(&f, 0, sizeof f);
    hw_ai_input_text(hw, f.input);
    uint32_t s = hw->setup, c = hw->curve;
    // An empty input marks a channel that was not set up yet, so its stored sensor type is
    // ignored. The remaining fields are still read from the stored words.
    if (f.input[0] == '\0') {
        memcpy(f.input, AI_FRESH_INPUT, sizeof AI_FRESH_INPUT);
        f.sensor_type = ai_fresh_sensor_type(model);
    } else {
        f.sensor_type = (int)hw_field_get(s, AI_SENSOR_TYPE);
    }
    f.reading = (int)hw_field_get(s, AI_READING);
    f.configure = (int)hw_field_get(s, AI_CONFIGURE);
    /* The two-entry lists exchange their position: a stored 2 or 3 would be read
     * back as -1 and masked into the field as 3. */
    f.coefficient = ai_position_reset((int)hw_field_get(s, AI_COEFFICIENT), ai_coefficient_list().count, 0);
    f.units_mode = ai_position_reset((int)hw_field_get(s, AI_UNITS_MODE), ai_units_mode_list().count, 0);
    f.input_excitation = (int)hw_field_get(s, AI_INPUT_EXCITATION);
    f.range = (int)hw_field_get(s, AI_RANGE);
    f.compensation = (int)hw_field_get(s, AI_COMPENSATION);
    f.curve = (int)hw_field_get(c, AI_CURVE);
    f.filter = (int)hw_field_get(c, AI_FILTER);
    // A stored value below the minimum, such as the 0 of a cleared area, is raised so that the
    // dialog opens on a number its range accepts.
    f.filter_points = at_least(hw_field_get(c, AI_FILTER_POINTS), AI_FILTER_POINTS_MIN);
    f.excitation_on = (int)hw_field_get(c, AI_EXCITATION_ON);
    f.autorange = (int)hw_field_get(c, AI_AUTORANGE);
    f.dwell_time = at_least(hw->dwell_time, AI_DWELL_TIME_MIN);
    f.pause_time = at_least(hw->pause_time, AI_PAUSE_TIME_MIN);
    f.settle_time = at_least(hw->settle_time, AI_SETTLE_TIME_MIN);
    f.window = at_least(hw->window, AI_WINDOW_MIN);
    if (model != MODEL_370) {
        /* Only model 370 ever shows these two: elsewhere nobody could correct a
         * value out of range, and its validation would refuse every OK. */
        f.dwell_time = at_most(f.dwell_time, AI_DWELL_TIME_MAX);
        f.pause_time = at_most(f.pause_time, AI_PAUSE_TIME_MAX);
    }
    return f;
}

/* The set-up and curve words as the members would write them over the stored ones. */
static uint32_t setup_word(const AiFields *f, uint32_t stored)
{
    // Starting from the stored word keeps the bits that belong to none of these fields.
    // ai_fields_differ relies on this: such bits are equal on both sides and cannot look like a
    // change.
    uint32_t s = stored;
    s = hw_field_set(s, AI_READING, (unsigned)f->reading);
    s = hw_field_set(s, AI_CONFIGURE, (unsigned)f->configure);
    s = hw_field_set(s, AI_SENSOR_TYPE, (unsigned)f->sensor_type);
    s = hw_field_set(s, AI_COEFFICIENT, (unsigned)f->coefficient);
    s = hw_field_set(s, AI_UNITS_MODE, (unsigned)f->units_mode);
    s = hw_field_set(s, AI_INPUT_EXCITATION, (unsigned)f->input_excitation);
    s = hw_field_set(s, AI_RANGE, (unsigned)f->range);
    s = hw_field_set(s, AI_COMPENSATION, (unsigned)f->compensation);
    return s;
}

// Works like setup_word, for the second packed word. A field added to either word must be set here
// or there and also read in ai_fields_load, or the dialog would drop its edits.
static uint32_t curve_word(const AiFields *f, uint32_t stored)
{
    uint32_t c = stored;
    c = hw_field_set(c, AI_CURVE, (unsigned)f->curve);
    c = hw_field_set(c, AI_FILTER, (unsigned)f->filter);
    c = hw_field_set(c, AI_FILTER_POINTS, f->filter_points);
    c = hw_field_set(c, AI_EXCITATION_ON, (unsigned)f->excitation_on);
    c = hw_field_set(c, AI_AUTORANGE, (unsigned)f->autorange);
    return c;
}

/* The stored input as the dialog writes it: the text, then NULs to the end of
 * the three bytes. */
static void input_bytes(const AiFields *f, char out[HW_INPUT_SIZE])
{
    // Clearing first and copying at most two characters leaves the last of the three bytes NUL. An
    // input of one character is followed by two NULs, so nothing remains of a longer earlier name.
    memset(out, 0, HW_INPUT_SIZE);
    size_t n = strnlen(f->input, AI_INPUT_MAX_CHARS);
    memcpy(out, f->input, n);
}

bool ai_fields_differ(const AiFields *f, const AnalogInputHardware *hw)
{
    char stored[HW_INPUT_SIZE + 1];
    hw_ai_input_text(hw, stored);
    /* Every field is compared as the area would hold it; a member's value wider
     * than its bits could not be told apart from the stored one otherwise. */
    return strcmp(stored, f->input) != 0 || setup_word(f, hw->setup) != hw->setup ||
           curve_word(f, hw->curve) != hw->curve || f->dwell_time != hw->dwell_time ||
           f->pause_time != hw->pause_time || f->settle_time != hw->settle_time || f->window != hw->window;
}

// The packed words are rebuilt from their own stored values, while the four times and counts are
// cut to one byte. Their ranges must therefore have been checked before the call, since a value
// above 255 would lose its upper bits.
void ai_fields_store(const AiFields *f, AnalogInputHardware *hw)
{
    input_bytes(f, hw->input);
    hw->setup = setup_word(f, hw->setup);
    hw->curve = curve_word(f, hw->curve);
    hw->dwell_time = (uint8_t)f->dwell_time;
    hw->pause_time = (uint8_t)f->pause_time;
    hw->settle_time = (uint8_t)f->settle_time;
    hw->window = (uint8_t)f->window;
}

// Builds the set from the model, the sensor type and the two check boxes, so it has to be asked
// again after a change to one of them. Model 350 with NTC and the filter off gives sensor type 1,
// excitation 4, range 8, compensation 16 and curve/filter 64, together 93.
unsigned ai_visible_groups(int model, const AiFields *f)
{
    // Without "Configure" the whole set-up is hidden, whatever the other members hold. Their
    // values are kept and return when it is ticked again.
    if (!f->configure)
        return 0;
    int st = f->sensor_type;
    bool m340_special = model == MODEL_340 && st == 0;
    unsigned shown = AI_SHOW_CURVE_FILTER;
    if (model == MODEL_218 || model == MODEL_340 || model == MODEL_350)
        shown |= AI_SHOW_SENSOR_TYPE;
    if (model == MODEL_370 || m340_special)
        shown |= AI_SHOW_COEFF_UNITS;
    // On model 350 these are the two types for which ai_excitation_list offers real values instead
    // of "n/a".
    if (model == MODEL_370 || m340_special || (model == MODEL_350 && (st == S350_PLATINUM || st == S350_NTC)))
        shown |= AI_SHOW_EXCITATION;
    // Leaves out the disabled type of model 350, whose range list is empty.
    if (model == MODEL_370 || m340_special || (model == MODEL_350 && st != S350_DISABLED))
        shown |= AI_SHOW_RANGE;
    // Follows ai_compensation_list: on model 350 the types up to the diode offer only "Off", so
    // there is nothing to choose.
    if (m340_special || (model == MODEL_350 && st > S350_DIODE))
        shown |= AI_SHOW_COMPENSATION;
    if (model == MODEL_370)
        shown |= AI_SHOW_370_SETUP;
    // Tested after the early return above, so the filter's own fields need both "Configure" and
    // the filter to be on.
    if (f->filter)
        shown |= AI_SHOW_FILTER_FIELDS;
    return shown;
}
