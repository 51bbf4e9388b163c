/* The four views of a channel's hardware area: the bytes at the end of every
 * ChannelConfig that only this device type interprets. The shared runtime library
 * stores and copies the area as opaque bytes; the instrument command sets (dev_ai,
 * dev_ao, dev_loops, dev_dio) read it through these views, and the dialogs and the
 * extension library use the same layouts. Stored channel files depend on them bit
 * for bit.
 *
 * The analogue area (16 bytes at ChannelConfig +188) is seen as
 * AnalogInputHardware on a channel of Type 0 and as AnalogOutputHardware on Type 2;
 * the digital area (24 bytes at +192) as DigitalInputHardware on Type 1 and as
 * DigitalOutputHardware on Type 3. A counter input (Type 4) has no view.
 *
 * The areas sit at odd offsets of a packed record, so they are read and written
 * as copies (hw_*_read / hw_*_write) rather than through cast pointers. A bit field
 * of the set-up or curve word is read by shifting and masking and written by
 * replacing only the bits under its mask, so that the bits no field covers keep
 * whatever a writer found there. */
#ifndef CRYVA_HW_AREAS_H
#define CRYVA_HW_AREAS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include "VNT_CHANNEL.h"

#define HW_ANALOGUE_OFFSET 188
#define HW_ANALOGUE_SIZE   16
#define HW_DIGITAL_OFFSET  192
#define HW_DIGITAL_SIZE    24
#define HW_INPUT_SIZE      3   /* the instrument's name of an analog input */

#pragma pack(push, 1)
typedef struct AnalogInputHardware {
    uint32_t setup;            /* +0  set-up word (HwField values below) */
    uint32_t curve;            /* +4  curve word */
    uint8_t dwell_time;        /* +8  "Dwell Time", s (370) */
    uint8_t pause_time;        /* +9  "Pause Time", s (370) */
    uint8_t settle_time;       /* +10 "Settle Time" (370 filter) */
    uint8_t window;            /* +11 "Window" (filter) */
    char input[HW_INPUT_SIZE]; /* +12 "Input", no NUL when full; empty: not served */
    uint8_t reserved15;        /* +15 not read, left unchanged */
} AnalogInputHardware;

typedef struct AnalogOutputHardware {
    uint8_t output_type;       /* +0  0 analog output, 1 control loop parameter */
    uint8_t bipolar;           /* +1  "Bipolar" */
    uint8_t pid_controlled;    /* +2  "PID Controlled" */
    uint8_t loop_parameter;    /* +3  "Loop Parameter" 0..22 */
    float output_100;          /* +4  "100% Output Value" */
    float output_minus_100;    /* +8  "-100% Output Value" */
    uint8_t output_number;     /* +12 "Output Number": the output or the loop, 1..4 */
    uint8_t reserved13[3];     /* +13 not read, left unchanged */
} AnalogOutputHardware;

typedef struct DigitalInputHardware {
    uint8_t input_number;      /* +0  "Input Number" 1..8 */
    uint8_t reserved1[23];     /* +1  not read, left unchanged */
} DigitalInputHardware;

typedef struct DigitalOutputHardware {
    uint8_t output_type;       /* +0  0 digital output, 1 relay */
    uint8_t output;            /* +1  "Output": output 1..5 or relay 1..8 */
    uint8_t alarm_type;        /* +2  "Alarm Type" 0 none, 1 low, 2 high, 3 both */
    uint8_t alarm_channel;     /* +3  "Alarm Channel": the input whose alarms drive the relay */
    uint8_t reserved4[20];     /* +4  not read, left unchanged */
} DigitalOutputHardware;
#pragma pack(pop)

/* "Output Type" of the analog output area. */
enum { AO_ANALOG_OUTPUT = 0, AO_LOOP_PARAMETER = 1 };
/* "Output Type" and "Alarm Type" of the digital output area. */
enum { DO_DIGITAL_OUTPUT = 0, DO_RELAY = 1 };
enum { DO_ALARM_NONE = 0, DO_ALARM_LOW = 1, DO_ALARM_HIGH = 2, DO_ALARM_BOTH = 3 };
/* "Reading" of the set-up word. */
enum { AI_READING_KELVIN = 0, AI_READING_CELSIUS = 1, AI_READING_SENSOR = 2 };

/* A bit field of a 32-bit word: its first bit and its mask in place. */
typedef struct HwField {
    uint8_t shift;
    uint32_t mask;
} HwField;

/* The set-up word. */
static const HwField AI_READING = {0, 0x3u};
static const HwField AI_CONFIGURE = {2, 0x4u};
static const HwField AI_SENSOR_TYPE = {3, 0x78u};
static const HwField AI_COEFFICIENT = {7, 0x180u};
static const HwField AI_UNITS_MODE = {9, 0x600u};
static const HwField AI_INPUT_EXCITATION = {11, 0xF800u};
static const HwField AI_RANGE = {16, 0x1F0000u};
static const HwField AI_COMPENSATION = {21, 0x600000u};
/* The curve word. */
static const HwField AI_CURVE = {0, 0x3Fu};
static const HwField AI_FILTER = {6, 0x40u};
static const HwField AI_FILTER_POINTS = {7, 0x3F80u};
static const HwField AI_EXCITATION_ON = {14, 0x4000u};
static const HwField AI_AUTORANGE = {15, 0x8000u};

static inline unsigned hw_field_get(uint32_t word, HwField field)
{
    return (word & field.mask) >> field.shift;
}

/* Only the bits under the field's mask change; a value too wide is cut to it. */
static inline uint32_t hw_field_set(uint32_t word, HwField field, unsigned value)
{
    return (word & ~field.mask) | (((uint32_t)value << field.shift) & field.mask);
}

/* Bounds of the fields as the channel dialogs keep them, and the values that a
 * dialog shows and stores for an area of all zero bytes ("fresh"). */
#define AI_DWELL_TIME_MIN 1
#define AI_DWELL_TIME_MAX 200
#define AI_PAUSE_TIME_MIN 3
#define AI_PAUSE_TIME_MAX 200
#define AI_SETTLE_TIME_MIN 1
#define AI_SETTLE_TIME_MAX 200
#define AI_WINDOW_MIN 1
#define AI_WINDOW_MAX 100
#define AI_FILTER_POINTS_MIN 2
#define AI_FILTER_POINTS_MAX 64
#define AI_CURVE_MAX 60
#define AI_FRESH_INPUT "A"
#define AO_OUTPUT_NUMBER_MIN 1
#define AO_OUTPUT_NUMBER_MAX 4
#define DI_INPUT_NUMBER_MIN 1
#define DI_INPUT_NUMBER_MAX 8
#define DO_DIGITAL_OUTPUT_MAX 5
#define DO_RELAY_MAX_218 8
#define DO_RELAY_MAX_OTHER 2
#define DO_ALARM_CHANNEL_MAX_218 8
#define DO_ALARM_CHANNEL_MAX_370 16

/* The names of "Loop Parameter" 0..22, as the channel dialog lists them and the
 * extension library describes them. */
#define HW_LOOP_PARAMETER_COUNT 23
static const char *const hw_loop_parameter_names[HW_LOOP_PARAMETER_COUNT] = {
    "Control Filter Enable", "Setpoint Limit", "Positive Slope", "Negative Slope", "Max Current",
    "Setpoint Delay", "Heater Output Display", "Heaters Limit", "Heater Resistance", "Heater Range", "Mode",
    "Control Input", "Setpoint Units", "Enable", "Power up enable", "Proportional (gain)", "Integral (reset)",
    "Derivative (rate)", "Ramp Enable", "Ramp Rate", "Setpoint", "Manual Output", "Autotune",
};

/* The fresh analog input area of a model: the fields a zeroed area shows in the
 * dialog ("Sensor Type" 1 on model 340, 0 elsewhere). */
static inline AnalogInputHardware hw_ai_fresh(int model)
{
    AnalogInputHardware hw;
    memset(&hw, 0, sizeof hw);
    hw.setup = hw_field_set(0, AI_SENSOR_TYPE, model == 340 ? 1 : 0);
    hw.curve = hw_field_set(0, AI_FILTER_POINTS, AI_FILTER_POINTS_MIN);
    hw.dwell_time = AI_DWELL_TIME_MIN;
    hw.pause_time = AI_PAUSE_TIME_MIN;
    hw.settle_time = AI_SETTLE_TIME_MIN;
    hw.window = AI_WINDOW_MIN;
    memcpy(hw.input, AI_FRESH_INPUT, sizeof AI_FRESH_INPUT);
    return hw;
}

/* Copies of a record's area in a view, and back; the bytes outside the area are
 * never touched. */
template <typename View> inline View hw_view_of(const uint8_t *area)
{
    View view;
    memcpy(&view, area, sizeof view);
    return view;
}
template <typename View> inline void hw_view_store(uint8_t *area, const View *view)
{
    memcpy(area, view, sizeof *view);
}
inline AnalogInputHardware hw_ai_read(const ChannelConfig *r) { return hw_view_of<AnalogInputHardware>(r->analog.Analogue); }
inline AnalogOutputHardware hw_ao_read(const ChannelConfig *r) { return hw_view_of<AnalogOutputHardware>(r->analog.Analogue); }
inline DigitalInputHardware hw_di_read(const ChannelConfig *r) { return hw_view_of<DigitalInputHardware>(r->digital.Digital); }
inline DigitalOutputHardware hw_do_read(const ChannelConfig *r) { return hw_view_of<DigitalOutputHardware>(r->digital.Digital); }
inline void hw_ai_write(ChannelConfig *r, const AnalogInputHardware *hw) { hw_view_store(r->analog.Analogue, hw); }
inline void hw_ao_write(ChannelConfig *r, const AnalogOutputHardware *hw) { hw_view_store(r->analog.Analogue, hw); }
inline void hw_di_write(ChannelConfig *r, const DigitalInputHardware *hw) { hw_view_store(r->digital.Digital, hw); }
inline void hw_do_write(ChannelConfig *r, const DigitalOutputHardware *hw) { hw_view_store(r->digital.Digital, hw); }

/* "Input" as text: at most its 3 bytes, NUL-terminated in a buffer of 4. */
static inline void hw_ai_input_text(const AnalogInputHardware *hw, char text[HW_INPUT_SIZE + 1])
{
    memcpy(text, hw->input, HW_INPUT_SIZE);
    text[HW_INPUT_SIZE] = '\0';
}

#ifdef __cplusplus
#define HW_AT(type, field, at) static_assert(offsetof(type, field) == (at), #type "." #field " at " #at)
static_assert(sizeof(AnalogInputHardware) == HW_ANALOGUE_SIZE, "AnalogInputHardware is 16 bytes");
static_assert(sizeof(AnalogOutputHardware) == HW_ANALOGUE_SIZE, "AnalogOutputHardware is 16 bytes");
static_assert(sizeof(DigitalInputHardware) == HW_DIGITAL_SIZE, "DigitalInputHardware is 24 bytes");
static_assert(sizeof(DigitalOutputHardware) == HW_DIGITAL_SIZE, "DigitalOutputHardware is 24 bytes");
static_assert(offsetof(ChannelConfig, analog.Analogue) == HW_ANALOGUE_OFFSET, "analogue area at 188");
static_assert(offsetof(ChannelConfig, digital.Digital) == HW_DIGITAL_OFFSET, "digital area at 192");
static_assert(sizeof(((ChannelConfig *)0)->analog.Analogue) == HW_ANALOGUE_SIZE, "analogue area size");
static_assert(sizeof(((ChannelConfig *)0)->digital.Digital) == HW_DIGITAL_SIZE, "digital area size");
HW_AT(AnalogInputHardware, setup, 0);
HW_AT(AnalogInputHardware, curve, 4);
HW_AT(AnalogInputHardware, dwell_time, 8);
HW_AT(AnalogInputHardware, pause_time, 9);
HW_AT(AnalogInputHardware, settle_time, 10);
HW_AT(AnalogInputHardware, window, 11);
HW_AT(AnalogInputHardware, input, 12);
HW_AT(AnalogInputHardware, reserved15, 15);
HW_AT(AnalogOutputHardware, output_type, 0);
HW_AT(AnalogOutputHardware, bipolar, 1);
HW_AT(AnalogOutputHardware, pid_controlled, 2);
HW_AT(AnalogOutputHardware, loop_parameter, 3);
HW_AT(AnalogOutputHardware, output_100, 4);
HW_AT(AnalogOutputHardware, output_minus_100, 8);
HW_AT(AnalogOutputHardware, output_number, 12);
HW_AT(AnalogOutputHardware, reserved13, 13);
HW_AT(DigitalInputHardware, input_number, 0);
HW_AT(DigitalOutputHardware, output_type, 0);
HW_AT(DigitalOutputHardware, output, 1);
HW_AT(DigitalOutputHardware, alarm_type, 2);
HW_AT(DigitalOutputHardware, alarm_channel, 3);
HW_AT(DigitalOutputHardware, reserved4, 4);
#undef HW_AT
#endif

#endif
