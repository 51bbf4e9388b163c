/* The digital channel dialogs' rules that need no window: the input number they
 * show, the digital output's limits per model and output type, its alarm list and
 * visibility, and its members as read from and written into the area.
 *
 * CDIChanDevSpec and CDOChanDevSpec (dlg_digital.cpp) are the only callers. */
#ifndef CRYVA_DLG_DIGITAL_LISTS_H
#define CRYVA_DLG_DIGITAL_LISTS_H

#include "hw_areas.h"

/* The input number the digital input dialog shows: 0 and values above 8 are 1. */
unsigned di_input_number_shown(unsigned stored);

typedef struct DoFields {
    int output_type;          /* list position: DO_DIGITAL_OUTPUT or DO_RELAY */
    unsigned output;
    int alarm_type;           /* one byte as stored; set by selecting an entry */
    unsigned alarm_channel;
} DoFields;

extern const char *const do_output_type_names[2];
extern const char *const do_alarm_names[4]; /* by value: "None", "Low", "High", "Both" */

/* Whether the model's alarm list holds the value (model 340: "None" and "Both"). */
bool do_alarm_offered(int model, int value);

/* The members as the dialog opens, the limits applied: model 218's outputs are
 * relays; a stored type outside the list is the first entry. */
DoFields do_fields_load(int model, const DigitalOutputHardware *hw);

/* The limits, applied at initialisation and again on OK. A value that none of the
 * model's limits bounds is kept within the byte it is stored in. */
void do_apply_limits(int model, DoFields *fields);

bool do_fields_differ(const DoFields *fields, const DigitalOutputHardware *hw);
void do_fields_store(const DoFields *fields, DigitalOutputHardware *hw);

/* Visibility. */
bool do_alarm_shown(const DoFields *fields);
bool do_alarm_channel_shown(int model, const DoFields *fields);

#endif
