/* The analog output channel dialog's tables and rules (see dlg_ao_lists.h). */
#include "dlg_ao_lists.h"

#include <string.h>

#include "device_config.h"

// The order must agree with AO_ANALOG_OUTPUT and AO_LOOP_PARAMETER, as the position is the stored
// type. A model with fewer types gets the front part of the array.
const char *const ao_output_type_names[2] = {"Analog Output", "Control Loop Parameter"};

int ao_output_type_count(int model)
{
    return model == MODEL_218 ? 1 : 2;
}

unsigned ao_output_number_shown(int model, int output_type, unsigned number)
{
    if (number < AO_OUTPUT_NUMBER_MIN || number > AO_OUTPUT_NUMBER_MAX)
        return AO_OUTPUT_NUMBER_MIN;
    if (model == MODEL_370 && output_type == AO_LOOP_PARAMETER)
        return AO_OUTPUT_NUMBER_MIN;
    return number;
}

// The type is corrected before the number because the number rule depends on it. Model 218 with a
// stored type of 1 opens as an analog output, and its number is then judged as an output number.
AoFields ao_fields_load(int model, const AnalogOutputHardware *hw)
{
    AoFields f;
    memset(&f, 0, sizeof f);
    /* A stored type outside the list would be no selection, read back as -1 and
     * stored as 0xFF: it opens as the first entry instead. */
    f.output_type = hw->output_type < ao_output_type_count(model) ? (int)hw->output_type : (int)AO_ANALOG_OUTPUT;
    f.output_number = ao_output_number_shown(model, f.output_type, hw->output_number);
    f.bipolar = hw->bipolar;
    f.pid_controlled = hw->pid_controlled;
    f.loop_parameter = hw->loop_parameter;
    f.output_100 = hw->output_100;
    f.output_minus_100 = hw->output_minus_100;
    return f;
}

/* Values each model's list leaves out. */
static const int removed_340[] = {5, 7, 22};
// Unlike the other three lists this one does not contain 22, so model 350 alone offers that
// parameter.
static const int removed_350[] = {0, 1, 2, 3, 5, 7, 12, 13};
static const int removed_370[] = {1, 2, 3, 4, 13, 14, 22};
static const int removed_other[] = {22};

// Models without a list of their own use removed_other. The tables hold stored parameter values,
// not list positions.
bool ao_loop_parameter_offered(int model, int value)
{
    const int *removed = removed_other;
    size_t count = sizeof removed_other / sizeof removed_other[0];
    if (model == MODEL_340) {
        removed = removed_340;
        count = sizeof removed_340 / sizeof removed_340[0];
    } else if (model == MODEL_350) {
        removed = removed_350;
        count = sizeof removed_350 / sizeof removed_350[0];
    } else if (model == MODEL_370) {
        removed = removed_370;
        count = sizeof removed_370 / sizeof removed_370[0];
    }
    // Values outside the name table are refused, so a value accepted here can index
    // hw_loop_parameter_names.
    if (value < 0 || value >= HW_LOOP_PARAMETER_COUNT)
        return false;
    for (size_t i = 0; i < count; i++)
        if (removed[i] == value)
            return false;
    return true;
}

// The members are compared at full width with the stored bytes. A number corrected on loading,
// such as a stored 0 opened as 1, therefore counts as a change and is saved by OK without any
// edit.
bool ao_fields_differ(const AoFields *f, const AnalogOutputHardware *hw)
{
    return f->output_type != hw->output_type || f->output_number != hw->output_number ||
           f->bipolar != hw->bipolar || f->pid_controlled != hw->pid_controlled ||
           f->loop_parameter != hw->loop_parameter || !(f->output_100 == hw->output_100) ||
           !(f->output_minus_100 == hw->output_minus_100);
}

// Integers are cut to one byte, so a -1 would be stored as 255. The members must hold a real list
// position and a checked number by now.
void ao_fields_store(const AoFields *f, AnalogOutputHardware *hw)
{
    hw->output_type = (uint8_t)f->output_type;
    hw->output_number = (uint8_t)f->output_number;
    hw->bipolar = (uint8_t)f->bipolar;
    hw->pid_controlled = (uint8_t)f->pid_controlled;
    hw->loop_parameter = (uint8_t)f->loop_parameter;
    hw->output_100 = f->output_100;
    hw->output_minus_100 = f->output_minus_100;
}

// Has to agree with ao_output_number_shown, which fixes the number to 1 in exactly this case.
bool ao_number_enabled(int model, int output_type)
{
    return !(model == MODEL_370 && output_type == AO_LOOP_PARAMETER);
}

// The output number matters on model 340 only; model 370 shows the box for any analog output.
// Hiding it does not clear pid_controlled, which is still stored.
bool ao_pid_shown(int model, int output_type, unsigned output_number)
{
    return output_type == AO_ANALOG_OUTPUT &&
           ((model == MODEL_340 && output_number == 2) || model == MODEL_370);
}

// Any type other than the analog output gets the loop label.
const char *ao_number_label(int output_type)
{
    return output_type == AO_ANALOG_OUTPUT ? "Output Number" : "Control Loop Number";
}
