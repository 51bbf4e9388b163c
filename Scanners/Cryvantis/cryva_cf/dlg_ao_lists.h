/* The analog output channel dialog's rules that need no window: the members as
 * read from and written back into a channel's AnalogOutputHardware, the loop
 * parameters each model offers, and the number and visibility rules.
 *
 * CAOChanDevSpec (dlg_ao.cpp) is the only caller. */
#ifndef CRYVA_DLG_AO_LISTS_H
#define CRYVA_DLG_AO_LISTS_H

#include "hw_areas.h"

typedef struct AoFields {
    int output_type;          /* list position: AO_ANALOG_OUTPUT or AO_LOOP_PARAMETER */
    unsigned output_number;
    int bipolar;
    int pid_controlled;
    int loop_parameter;       /* the stored value; the dialog stores the selected entry's */
    float output_100;
    float output_minus_100;
} AoFields;

/* The output types in list order ("Analog Output", "Control Loop Parameter");
 * model 218 offers only the first. */
int ao_output_type_count(int model);
extern const char *const ao_output_type_names[2];

/* The members as the dialog opens: an output type outside the model's list is
 * the first entry, the output number is brought to 1 where the dialog shows 1. */
AoFields ao_fields_load(int model, const AnalogOutputHardware *hw);

/* The output number the dialog keeps: 0 and values above 4, and any number of a
 * control loop on model 370 (it has one loop), become 1. */
unsigned ao_output_number_shown(int model, int output_type, unsigned number);

/* Whether the model offers the loop parameter value. */
bool ao_loop_parameter_offered(int model, int value);

/* Whether the members (with the selected loop parameter) differ from the area;
 * the floats compare as floats, so a NaN never equals. */
bool ao_fields_differ(const AoFields *fields, const AnalogOutputHardware *hw);
void ao_fields_store(const AoFields *fields, AnalogOutputHardware *hw);

/* Visibility. */
bool ao_number_enabled(int model, int output_type);
bool ao_pid_shown(int model, int output_type, unsigned output_number);
const char *ao_number_label(int output_type);

#endif
