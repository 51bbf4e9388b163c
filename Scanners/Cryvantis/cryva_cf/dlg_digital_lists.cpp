/* The digital channel dialogs' tables and rules (see dlg_digital_lists.h). */
#include "dlg_digital_lists.h"

#include "device_config.h"

#define BYTE_MAX_VALUE 255u

const char *const do_output_type_names[2] = {"Digital Output", "Relay"};
const char *const do_alarm_names[4] = {"None", "Low", "High", "Both"};

unsigned di_input_number_shown(unsigned stored)
{
    return stored < DI_INPUT_NUMBER_MIN || stored > DI_INPUT_NUMBER_MAX ? DI_INPUT_NUMBER_MIN : stored;
}

bool do_alarm_offered(int model, int value)
{
    if (value < DO_ALARM_NONE || value > DO_ALARM_BOTH)
        return false;
    return model != MODEL_340 || value == DO_ALARM_NONE || value == DO_ALARM_BOTH;
}

static unsigned at_most(unsigned value, unsigned high)
{
    return value > high ? high : value;
}

void do_apply_limits(int model, DoFields *f)
{
    if (f->output == 0)
        f->output = 1;
    if (f->output_type == DO_DIGITAL_OUTPUT)
        f->output = at_most(f->output, DO_DIGITAL_OUTPUT_MAX);
    else if (f->output_type == DO_RELAY)
        f->output = at_most(f->output, model == MODEL_218 ? DO_RELAY_MAX_218 : DO_RELAY_MAX_OTHER);
    if (f->alarm_channel == 0)
        f->alarm_channel = 1;
    if (model == MODEL_218)
        f->alarm_channel = at_most(f->alarm_channel, DO_ALARM_CHANNEL_MAX_218);
    else if (model == MODEL_370)
        f->alarm_channel = at_most(f->alarm_channel, DO_ALARM_CHANNEL_MAX_370);
    /* The other models set no upper limit, but the field is one byte: a larger
     * number would be stored as its low 8 bits, a different input. */
    f->output = at_most(f->output, BYTE_MAX_VALUE);
    f->alarm_channel = at_most(f->alarm_channel, BYTE_MAX_VALUE);
}

DoFields do_fields_load(int model, const DigitalOutputHardware *hw)
{
    DoFields f;
    /* A stored type outside the two-entry list would be no selection, read back
     * as -1 and stored as 0xFF: it opens as the first entry instead. */
    f.output_type = hw->output_type <= DO_RELAY ? (int)hw->output_type : (int)DO_DIGITAL_OUTPUT;
    if (model == MODEL_218)
        f.output_type = DO_RELAY;
    f.output = hw->output;
    f.alarm_type = hw->alarm_type;
    f.alarm_channel = hw->alarm_channel;
    do_apply_limits(model, &f);
    return f;
}

bool do_fields_differ(const DoFields *f, const DigitalOutputHardware *hw)
{
    return f->output_type != hw->output_type || f->output != hw->output || f->alarm_type != hw->alarm_type ||
           f->alarm_channel != hw->alarm_channel;
}

void do_fields_store(const DoFields *f, DigitalOutputHardware *hw)
{
    hw->output_type = (uint8_t)f->output_type;
    hw->output = (uint8_t)f->output;
    hw->alarm_type = (uint8_t)f->alarm_type;
    hw->alarm_channel = (uint8_t)f->alarm_channel;
}

bool do_alarm_shown(const DoFields *f)
{
    return f->output_type == DO_RELAY;
}

bool do_alarm_channel_shown(int model, const DoFields *f)
{
    return model != MODEL_340 && f->output_type == DO_RELAY && f->alarm_type != DO_ALARM_NONE;
}
