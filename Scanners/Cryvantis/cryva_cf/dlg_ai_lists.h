/* The analog input channel dialog's rules that need no window: the dialog's
 * members as read from and written back into a channel's AnalogInputHardware,
 * the lists that each model and sensor type offers, the position reset that every
 * list build applies, and which control groups each model and set-up shows.
 *
 * CChanDevSpec (dlg_ai.cpp) is the only caller; it keeps one AiFields as its
 * members, fills its lists from these tables and shows or hides its controls by
 * ai_visible_groups. */
#ifndef CRYVA_DLG_AI_LISTS_H
#define CRYVA_DLG_AI_LISTS_H

#include "hw_areas.h"

/* A list as the dialog fills a combo box: its entries in order. */
typedef struct AiList {
    const char *const *items;
    int count;
} AiList;

/* The dialog's members: one per field of the area, and the input text (all three
 * stored bytes when they hold no NUL; the dialog's validation then asks for at
 * most two characters). */
#define AI_INPUT_MAX_CHARS 2
typedef struct AiFields {
    char input[HW_INPUT_SIZE + 1];
    int reading;
    int configure;
    int sensor_type;
    int coefficient;
    int units_mode;
    int input_excitation;
    int range;
    int compensation;
    int curve;
    int filter;
    unsigned filter_points;
    unsigned settle_time;
    unsigned window;
    unsigned dwell_time;
    unsigned pause_time;
    int excitation_on;
    int autorange;
} AiFields;

/* The members as the dialog opens on a stored area of a model: the fresh input
 * and sensor type of an empty input, the corrected bytes, and the positions of
 * the two-entry lists (coefficient, units mode) that a stored value outside them
 * would otherwise turn into -1. Dwell and pause time are brought into their
 * ranges on models whose dialog never shows them, so that their hidden values
 * cannot keep the record from being saved. */
AiFields ai_fields_load(int model, const AnalogInputHardware *hw);

/* Whether the members differ from the stored area (input text and every field). */
bool ai_fields_differ(const AiFields *fields, const AnalogInputHardware *hw);

/* Writes the members into the area: the input, every field into its bits (the
 * bits outside the masks keep their values) and the bytes. */
void ai_fields_store(const AiFields *fields, AnalogInputHardware *hw);

/* The lists per model and set-up. */
AiList ai_reading_list(void);
AiList ai_sensor_type_list(int model);
AiList ai_coefficient_list(void);
AiList ai_units_mode_list(void);
/* Model 350 by sensor type (and input excitation), model 370 its resistances,
 * every other model the template's voltages. */
AiList ai_range_list(int model, int sensor_type, int input_excitation);
/* Model 350 by sensor type, model 370 by units mode, every other model the
 * template's list. */
AiList ai_excitation_list(int model, int sensor_type, int units_mode);
AiList ai_compensation_list(int model, int sensor_type);
/* Whether the model replaces the template's excitation list by its own. */
bool ai_model_builds_excitations(int model);

/* The texts of the labels that the model changes. */
const char *ai_units_mode_label(int model);
const char *ai_excitation_label(int model);

/* The sensor type that an empty input opens with, and the one a position reset
 * gives: 1 ("Silicon Diode") on model 340, else 0. */
int ai_fresh_sensor_type(int model);

/* Position reset: a stored position not below the list's count becomes the
 * reset value (negative positions too). */
int ai_position_reset(int position, int count, int reset_value);

/* The control groups that the visibility rules show or hide. */
enum AiGroup {
    AI_SHOW_SENSOR_TYPE = 1 << 0,
    AI_SHOW_COEFF_UNITS = 1 << 1,
    AI_SHOW_EXCITATION = 1 << 2,
    AI_SHOW_RANGE = 1 << 3,
    AI_SHOW_COMPENSATION = 1 << 4,
    AI_SHOW_370_SETUP = 1 << 5,   /* on, auto, dwell and pause */
    AI_SHOW_CURVE_FILTER = 1 << 6,
    AI_SHOW_FILTER_FIELDS = 1 << 7,
};

/* The groups shown for the model and the members' set-up (a set of AiGroup). */
unsigned ai_visible_groups(int model, const AiFields *fields);

#endif
