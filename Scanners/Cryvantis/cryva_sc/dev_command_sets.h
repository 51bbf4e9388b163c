/* The command sets' own operations behind the handlers of DeviceHandlerTable:
 * the model-340 input set-up of the ai configure (dev_ai) and the control-loop
 * machinery of kind ao (dev_loops), shared by the ao handlers (dev_ao).
 *
 * The control loops: one ControlLoopRecord per loop mirrors the instrument's loop
 * settings; the settings travel in command groups (CDISP, CFILT, CLIMIT, ...), and
 * per loop a read mask names the groups that configure asked to be read at every
 * scan and a write mask the groups that changed requests must send. The records,
 * masks and the ao adopt flag are module state that lives for the process. */
#ifndef CRYVA_DEV_COMMAND_SETS_H
#define CRYVA_DEV_COMMAND_SETS_H

#include <stdint.h>
#include "dev_handlers.h"

#ifdef __cplusplus
extern "C" {
#endif

int dev_configure_input_340(const ChannelConfig *record);

#define DEV_LOOPS       4   /* room for every loop that a model accepts */
#define DEV_LOOP_GROUPS 16
#define DEV_LOOP_PARAMETERS 23

/* Command groups of the loop settings, in the order they are read and written. */
enum LoopGroup {
    GROUP_CDISP = 0, GROUP_CFILT, GROUP_CLIMIT, GROUP_CLIMI, GROUP_HTRRNG, GROUP_MOUT, GROUP_PID, GROUP_RANGE,
    GROUP_RAMP, GROUP_SETP, GROUP_CMODE, GROUP_CSET, GROUP_HTRSET, GROUP_OUTMODE, GROUP_ATUNE
};

/* "Loop Parameter" of an analog output channel. */
enum LoopParameter {
    LP_FILTER = 0, LP_SETPOINT_LIMIT, LP_POSITIVE_SLOPE, LP_NEGATIVE_SLOPE, LP_MAX_CURRENT, LP_SETPOINT_DELAY,
    LP_HEATER_OUTPUT_DISPLAY, LP_HEATERS_LIMIT, LP_HEATER_RESISTANCE, LP_HEATER_RANGE, LP_MODE, LP_CONTROL_INPUT,
    LP_SETPOINT_UNITS, LP_ENABLE, LP_POWERUP_ENABLE, LP_P, LP_I, LP_D, LP_RAMP_ENABLE, LP_RAMP_RATE, LP_SETPOINT,
    LP_MANUAL_OUTPUT, LP_AUTOTUNE
};

typedef struct ControlLoopRecord {
    int32_t filter;               /* CFILT; CSET of other models */
    float setpoint_limit;         /* CLIMIT 1 */
    float positive_slope;         /* CLIMIT 2 */
    float negative_slope;         /* CLIMIT 3 */
    float max_current;            /* CLIMI; HTRSET 3, amperes */
    int32_t max_current_code;     /* CLIMIT 4 (340: 5 = max current); HTRSET 2 (350: 0 = max current) */
    uint8_t setpoint_delay;       /* CSET of 370 */
    uint8_t heater_output_display;/* CDISP 3; HTRSET 4; CSET of 370 */
    uint8_t heaters_limit;        /* CSET of 370 */
    uint8_t unused;
    float heater_resistance;      /* CDISP 2; HTRSET 1 (as an integer); CSET of 370 */
    int32_t heater_range;         /* RANGE; HTRRNG */
    int32_t mode;                 /* CMODE; OUTMODE 1 */
    int32_t control_input;        /* CSET; OUTMODE 2 (340: 1 A, 2 B, 3 C1, 4 D1) */
    int32_t setpoint_units;       /* CSET */
    int32_t enable;               /* CSET of 340 */
    int32_t powerup_enable;       /* CSET of 340; OUTMODE 3 */
    float p, i, d;                /* PID */
    int32_t ramp_enable;          /* RAMP 1 */
    float ramp_rate;              /* RAMP 2 */
    float setpoint;               /* SETP */
    float manual_output;          /* MOUT */
    int32_t cdisp_value1;         /* carried through CDISP */
    int32_t cdisp_value4;
    int32_t climit_value5;        /* carried through CLIMIT */
    int32_t autotune;             /* ATUNE; from TUNTEST? */
} ControlLoopRecord;

/* The loop record of loop 1..DEV_LOOPS (null for another number). */
ControlLoopRecord *dev_loop_record(int loop);

/* Loops the model accepts: 340 1-2, 350 1-4, 370 1, others none. */
int dev_loop_accepted(int16_t model, int loop);
/* The number of loops whose groups are read and written: 4 on 350, else 2. */
int dev_loop_count(int16_t model);

/* Configure: clears every read mask; marks the groups a channel's parameter reads.
 * 0, or -1 when the parameter does nothing on this model and loop. */
void dev_loops_clear_read(void);
int dev_loop_mark_read(int16_t model, uint8_t loop, uint8_t parameter);
/* Scan: clears every write mask. */
void dev_loops_clear_write(void);
/* The group mask bits (bit-row numbering: group g is bit 0x80 >> (g & 7) of byte g >> 3). */
int dev_loop_read_marked(uint8_t loop, int group);
int dev_loop_write_marked(uint8_t loop, int group);

/* The ao adopt flag: set by the ao configure, cleared after a successful ao scan. */
void dev_ao_set_adopt(int adopt);
int dev_ao_adopting(void);

/* The value to leave in a loop channel for its request; *served is set to 0 when
 * the channel must be marked invalid (a parameter that does nothing on the model
 * or loop, a request that is not a finite number). */
float dev_loop_parameter(int16_t model, uint8_t loop, uint8_t parameter, const float *request,
                         const float *published, int *served);

int dev_read_loop_groups(int16_t model);
int dev_write_loop_groups(int16_t model);

#ifdef __cplusplus
}
#endif

#endif
