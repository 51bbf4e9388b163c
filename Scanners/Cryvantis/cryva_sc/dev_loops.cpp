/* The control loops behind the analog output channels of kind ao: one record per
 * loop mirroring the instrument's settings, the command groups that read and write
 * them, and the rules that turn a channel's "Loop Parameter" request into a field
 * of the record (see dev_command_sets.h). Called by the ao handlers (dev_ao).
 *
 * A request lands only where the instrument will really get it: a parameter that
 * does nothing on the model or loop, or a request that is not a finite number,
 * leaves the record alone and marks the channel invalid rather than showing a
 * setting that was never sent. Values from the instrument are read into
 * temporaries and taken only when the whole reply reads. */
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "dbg_trace.h"
#include "dev_command_sets.h"
#include "dev_io.h"
#include "reply_parse.h"
#include "VNT_UTIL.h"

namespace {

#define LOOP_REPLY_SIZE 100
// One bit per group. The division drops a remainder, so DEV_LOOP_GROUPS has to stay a multiple of
// 8 or the highest groups would fall outside the masks.
#define MASK_BYTES (DEV_LOOP_GROUPS / 8)
// Marks a table cell where the parameter does nothing, so no real group may have this number.
const uint8_t NO_GROUP = 0xFF;

// Indexed by loop number minus 1, as the masks below are; loop numbers themselves start at 1.
ControlLoopRecord loops[DEV_LOOPS];
// Groups to query: set by dev_loop_mark_read, used by dev_read_loop_groups, and kept until
// dev_loops_clear_read.
unsigned char read_mask[DEV_LOOPS][MASK_BYTES];
// Groups to send: set when dev_loop_parameter takes a new request. Sending does not clear the
// marks, so dev_loops_clear_write has to run before the next round or the same commands go out
// again.
unsigned char write_mask[DEV_LOOPS][MASK_BYTES];
// While nonzero, dev_loop_parameter ignores requests and hands out what the records hold.
int ao_adopt = 0;

/* Max current of the codes 1 to 4. */
const float max_current_340[4] = {0.25f, 0.5f, 1.0f, 2.0f};
const float max_current_350[4] = {0.707f, 1.0f, 1.141f, 2.0f};

/* The group of each parameter by model column (340, 350, 370, other models). */
enum { COL_340 = 0, COL_350, COL_370, COL_OTHER };
// Indexed directly by the parameter number and then the COL_ value, so the rows must stay in the
// order of the LP_ constants and the columns in that of the enum above. Mode, for example, travels
// in CMODE on model 340 but in OUTMODE on model 350.
const uint8_t parameter_group[DEV_LOOP_PARAMETERS][4] = {
    /* Control Filter Enable */ {GROUP_CFILT, GROUP_CSET, GROUP_CSET, GROUP_CSET},
    /* Setpoint Limit */ {GROUP_CLIMIT, NO_GROUP, NO_GROUP, NO_GROUP},
    /* Positive Slope */ {GROUP_CLIMIT, NO_GROUP, NO_GROUP, NO_GROUP},
    /* Negative Slope */ {GROUP_CLIMIT, NO_GROUP, NO_GROUP, NO_GROUP},
    /* Max Current (340: and CLIMI) */ {GROUP_CLIMIT, GROUP_HTRSET, NO_GROUP, NO_GROUP},
    /* Setpoint Delay */ {NO_GROUP, NO_GROUP, GROUP_CSET, NO_GROUP},
    /* Heater Output Display */ {GROUP_CDISP, GROUP_HTRSET, GROUP_CSET, GROUP_CSET},
    /* Heaters Limit */ {NO_GROUP, NO_GROUP, GROUP_CSET, NO_GROUP},
    /* Heater Resistance */ {GROUP_CDISP, GROUP_HTRSET, GROUP_CSET, GROUP_CSET},
    /* Heater Range */ {GROUP_RANGE, GROUP_RANGE, GROUP_HTRRNG, GROUP_HTRRNG},
    /* Mode */ {GROUP_CMODE, GROUP_OUTMODE, GROUP_CMODE, GROUP_CMODE},
    /* Control Input */ {GROUP_CSET, GROUP_OUTMODE, GROUP_CSET, GROUP_CSET},
    /* Setpoint Units */ {GROUP_CSET, GROUP_CSET, GROUP_CSET, GROUP_CSET},
    /* Enable */ {GROUP_CSET, NO_GROUP, NO_GROUP, NO_GROUP},
    /* Power up enable */ {GROUP_CSET, GROUP_OUTMODE, NO_GROUP, NO_GROUP},
    /* Proportional (gain) */ {GROUP_PID, GROUP_PID, GROUP_PID, GROUP_PID},
    /* Integral (reset) */ {GROUP_PID, GROUP_PID, GROUP_PID, GROUP_PID},
    /* Derivative (rate) */ {GROUP_PID, GROUP_PID, GROUP_PID, GROUP_PID},
    /* Ramp Enable */ {GROUP_RAMP, GROUP_RAMP, GROUP_RAMP, GROUP_RAMP},
    /* Ramp Rate */ {GROUP_RAMP, GROUP_RAMP, GROUP_RAMP, GROUP_RAMP},
    /* Setpoint */ {GROUP_SETP, GROUP_SETP, GROUP_SETP, GROUP_SETP},
    /* Manual Output */ {GROUP_MOUT, GROUP_MOUT, GROUP_MOUT, GROUP_MOUT},
    /* Autotune: the instrument has it on model 350 only */ {NO_GROUP, GROUP_ATUNE, NO_GROUP, NO_GROUP},
};

int model_column(int16_t model)
{
    switch (model) {
    case MODEL_340: return COL_340;
    case MODEL_350: return COL_350;
    case MODEL_370: return COL_370;
    default: return COL_OTHER;
    }
}

/* The groups that carry the parameter on this model and loop (read and write
 * alike); 0 groups: it does nothing there. */
int parameter_groups(int16_t model, uint8_t loop, uint8_t parameter, uint8_t groups[2])
{
    // This test comes first because it bounds the table index here, and because callers rely on a
    // nonzero result to mean that loop - 1 is a valid index.
    if (parameter >= DEV_LOOP_PARAMETERS || !dev_loop_accepted(model, loop))
        return 0;
    uint8_t group = parameter_group[parameter][model_column(model)];
    if (group == NO_GROUP)
        return 0;
    if (model == MODEL_340 && (parameter == LP_MAX_CURRENT || parameter == LP_HEATER_RANGE)) {
        /* CLIMI and RANGE carry no loop number: they set the main heater, loop 1's. */
        if (loop != 1)
            return 0;
        // Max Current on model 340 needs two commands: CLIMIT carries the code and CLIMI the value
        // in amperes. This is the case that makes callers provide room for two groups.
        if (parameter == LP_MAX_CURRENT) {
            groups[0] = GROUP_CLIMIT;
            groups[1] = GROUP_CLIMI;
            return 2;
        }
    }
    /* Model 350 has heater settings (HTRSET) for its heater outputs, loops 1 and 2. */
    if (model == MODEL_350 && group == GROUP_HTRSET && loop > 2)
        return 0;
    groups[0] = group;
    return 1;
}

/* A request as an unsigned integer field: fraction dropped, saturated at 0 and at
 * the largest value a 32-bit field prints as a positive number. */
uint32_t to_unsigned(float request)
{
    // Written as a negated comparison so that NaN ends here too, along with zero and negative
    // requests.
    if (!(request > 0.0f))
        return 0;
    // As a float this constant is 2147483648, so everything from 2^31 up, infinity included,
    // saturates. The next smaller float, 2147483520, still converts exactly.
    if (request >= 2147483647.0f)
        return 0x7FFFFFFFu;
    return (uint32_t)request;
}

// The fraction is dropped before the test, so 0.5 gives 0, while 1.0 and 7.0 both give 1; negative
// requests give 0.
int32_t to_flag(float request)
{
    return to_unsigned(request) != 0 ? 1 : 0;
}

// NaN fails both comparisons and would pass through unchanged; dev_loop_parameter refuses such
// requests before they get here.
float clamp(float v, float lo, float hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

/* Stores an integer request with its limits (max 0: none) and returns what stays
 * in the channel: the request, or the value that replaced it when a limit or the
 * saturation changed the integer. */
uint32_t limit_int(uint32_t v, bool zero_to_one, uint32_t max)
{
    // Zero is raised for settings whose numbering starts at 1.
    if (zero_to_one && v == 0)
        v = 1;
    if (max != 0 && v > max)
        v = max;
    return v;
}

// Keeps the request's fraction in the channel when only the fraction was lost: 2.7 stored as 2
// returns 2.7, but 9 limited to 5 returns 5. The comparison is made in double because a float
// cannot hold every 32-bit integer exactly.
float shown(float request, uint32_t stored)
{
    return (double)stored == trunc((double)request) ? request : (float)stored;
}

// Heater Range on model 340 shows the path: a request of 7 with max 5 stores 5 and returns 5.0,
// while 3.4 stores 3 and returns 3.4.
float store_int(int32_t &field, float request, bool zero_to_one, uint32_t max)
{
    uint32_t v = limit_int(to_unsigned(request), zero_to_one, max);
    // The value is at most 0x7FFFFFFF after to_unsigned, so the signed field cannot turn negative.
    field = (int32_t)v;
    return shown(request, v);
}

// With low_byte the request wraps instead of saturating: a Setpoint Delay of 300 becomes 300 &
// 0xFF = 44, and 44 is returned. Without it the limit applies to the full value, so a Heaters
// Limit of 300 becomes 8.
float store_byte(uint8_t &field, float request, bool low_byte, bool zero_to_one, uint32_t max)
{
    uint32_t v = to_unsigned(request);
    if (low_byte)
        v &= 0xFF;
    v = limit_int(v, zero_to_one, max);
    // Without this cap, a call that gives neither low_byte nor a small max would lose its high
    // bits in the cast below.
    if (v > 0xFF)
        v = 0xFF;
    field = (uint8_t)v;
    return shown(request, v);
}

// Puts a request into its record field under the model's limits and returns the value for the
// channel. It sends nothing and sets no mark; dev_loop_parameter has already marked the groups and
// made sure that the request is finite and the parameter applies. Flags return the request itself,
// even though the field holds only 0 or 1.
float store_request(int16_t model, ControlLoopRecord &r, uint8_t parameter, float request)
{
    bool is340 = model == MODEL_340, is350 = model == MODEL_350, is370 = model == MODEL_370;
    switch (parameter) {
    case LP_FILTER: r.filter = to_flag(request); return request;
    case LP_SETPOINT_LIMIT: r.setpoint_limit = request; return request;
    case LP_POSITIVE_SLOPE: r.positive_slope = request; return request;
    case LP_NEGATIVE_SLOPE: r.negative_slope = request; return request;
    case LP_MAX_CURRENT:
        if (is340) {
            // A request of 3.0 is stored and returned as 2.0. Code 5 lies outside 1 to 4, so a
            // later read of GROUP_CLIMI asks the instrument instead of taking a current from the
            // table.
            r.max_current = clamp(request, 0.1f, 2.0f);
            r.max_current_code = 5; /* the max current value, not a coded one */
            return r.max_current;
        }
        r.max_current = request;
        // Code 0 also lies outside the coded range, so HTRSET carries the requested current along
        // with a code that selects none of the table's currents.
        r.max_current_code = 0;
        return request;
    case LP_SETPOINT_DELAY: return store_byte(r.setpoint_delay, request, true, false, 0);
    case LP_HEATER_OUTPUT_DISPLAY: return store_byte(r.heater_output_display, request, false, true, 2);
    case LP_HEATERS_LIMIT: return store_byte(r.heaters_limit, request, false, false, 8);
    case LP_HEATER_RESISTANCE: {
        float v = request;
        // Model 350 keeps the request as it is here; resistance_code turns it into an integer only
        // when HTRSET is sent.
        if (!is350) {
            v = v < 0.0f ? 0.0f : v;
            if (is340 && v > 1000.0f)
                v = 1000.0f;
            if (is370 && v > 100000.0f)
                v = 100000.0f;
        }
        r.heater_resistance = v;
        return v;
    }
    // A max of 0 means no upper limit, which is what model 350 gets here.
    case LP_HEATER_RANGE: return store_int(r.heater_range, request, false, is340 ? 5 : is370 ? 8 : 0);
    case LP_MODE:
        // Model 350 accepts 0 as a mode, so zero is not raised to 1 as it is for the other models.
        // Control Input below follows the same pattern.
        if (is350)
            return store_int(r.mode, request, false, 5);
        return store_int(r.mode, request, true, is340 ? 6 : is370 ? 4 : 0);
    case LP_CONTROL_INPUT:
        if (is350)
            return store_int(r.control_input, request, false, 8);
        return store_int(r.control_input, request, true, is340 ? 4 : is370 ? 16 : 0);
    case LP_SETPOINT_UNITS: {
        // The mask comes before the limits, so 257 becomes 1, and 256 becomes 0 and is then raised
        // to 1.
        uint32_t v = limit_int(to_unsigned(request) & 0xFF, true, is340 ? 3 : is370 ? 2 : 0);
        r.setpoint_units = (int32_t)v;
        return shown(request, v);
    }
    case LP_ENABLE: r.enable = to_flag(request); return request;
    case LP_POWERUP_ENABLE: r.powerup_enable = to_flag(request); return request;
    case LP_P: r.p = is370 ? clamp(request, 0.001f, 1000.0f) : request; return r.p;
    case LP_I: r.i = is370 ? clamp(request, 0.0f, 10000.0f) : request; return r.i;
    case LP_D: r.d = is370 ? clamp(request, 0.0f, 2500.0f) : request; return r.d;
    case LP_RAMP_ENABLE: r.ramp_enable = to_flag(request); return request;
    case LP_RAMP_RATE: r.ramp_rate = clamp(request, 0.001f, 100.0f); return r.ramp_rate;
    case LP_SETPOINT: r.setpoint = request; return request;
    case LP_MANUAL_OUTPUT: r.manual_output = request; return request;
    case LP_AUTOTUNE: return store_int(r.autotune, request, false, 0);
    default: return request;
    }
}

// The reading counterpart of store_request: a new parameter needs a case in both, or its channel
// would read 0. Integer fields come back without the fraction that the request may have had.
float field_value(const ControlLoopRecord &r, uint8_t parameter)
{
    switch (parameter) {
    case LP_FILTER: return (float)r.filter;
    case LP_SETPOINT_LIMIT: return r.setpoint_limit;
    case LP_POSITIVE_SLOPE: return r.positive_slope;
    case LP_NEGATIVE_SLOPE: return r.negative_slope;
    case LP_MAX_CURRENT: return r.max_current;
    case LP_SETPOINT_DELAY: return (float)r.setpoint_delay;
    case LP_HEATER_OUTPUT_DISPLAY: return (float)r.heater_output_display;
    case LP_HEATERS_LIMIT: return (float)r.heaters_limit;
    case LP_HEATER_RESISTANCE: return r.heater_resistance;
    case LP_HEATER_RANGE: return (float)r.heater_range;
    case LP_MODE: return (float)r.mode;
    case LP_CONTROL_INPUT: return (float)r.control_input;
    case LP_SETPOINT_UNITS: return (float)r.setpoint_units;
    case LP_ENABLE: return (float)r.enable;
    case LP_POWERUP_ENABLE: return (float)r.powerup_enable;
    case LP_P: return r.p;
    case LP_I: return r.i;
    case LP_D: return r.d;
    case LP_RAMP_ENABLE: return (float)r.ramp_enable;
    case LP_RAMP_RATE: return r.ramp_rate;
    case LP_SETPOINT: return r.setpoint;
    case LP_MANUAL_OUTPUT: return r.manual_output;
    case LP_AUTOTUNE: return (float)r.autotune;
    default: return 0.0f;
    }
}

// Decides the form of the PID and RAMP commands; the one-value groups use the masks in their table
// instead.
bool with_loop_number(int16_t model)
{
    return model == MODEL_340 || model == MODEL_350;
}

/* Input names of model 340's control input numbers. */
const char *control_input_name(int32_t input)
{
    static const char *const names[4] = {"A", "B", "C1", "D1"};
    return input >= 1 && input <= 4 ? names[input - 1] : nullptr;
}

// Returns -1 so that callers can set errno and leave in one statement.
int parse_failure()
{
    errno = DEV_EPARSE;
    return -1;
}

/* Groups whose query reads one value into one field, and whose set command
 * sends it back. The loop number goes first where the model takes one. */
enum { ON_340 = 1, ON_350 = 2, ON_370 = 4, ON_OTHER = 8, ON_ALL = 15 };
// One of the two member pointers is set and the other is null, and the conversions in the format
// strings must fit that choice: %d for integer, %f for real. A format may be null only if its mask
// never selects it, as with CFILT, which has ON_ALL and no plain form. Query and set have separate
// masks because a model may number one and not the other.
struct OneValueGroup {
    int group;
    const char *query_numbered, *query_plain;
    unsigned query_numbered_on;
    const char *set_numbered, *set_plain;
    unsigned set_numbered_on;
    int32_t ControlLoopRecord::*integer; /* the field: an integer one, */
    float ControlLoopRecord::*real;      /* or a float one */
};
const OneValueGroup one_value_groups[] = {
    {GROUP_CFILT, "CFILT? %d\r\n", nullptr, ON_ALL, "CFILT %d, %d\r\n", nullptr, ON_ALL, &ControlLoopRecord::filter,
     nullptr},
    {GROUP_HTRRNG, nullptr, "HTRRNG?\r\n", 0, nullptr, "HTRRNG %d\r\n", 0, &ControlLoopRecord::heater_range, nullptr},
    {GROUP_MOUT, "MOUT? %d\r\n", "MOUT?\r\n", ON_340 | ON_350, "MOUT %d, %f\r\n", "MOUT %f\r\n", ON_340 | ON_350,
     nullptr, &ControlLoopRecord::manual_output},
    {GROUP_RANGE, "RANGE? %d\r\n", "RANGE?\r\n", ON_340 | ON_350, "RANGE %d, %d\r\n", "RANGE %d\r\n", ON_350,
     &ControlLoopRecord::heater_range, nullptr},
    {GROUP_SETP, "SETP? %d\r\n", "SETP?\r\n", ON_340 | ON_350, "SETP %d, %f\r\n", "SETP %f\r\n", ON_340 | ON_350,
     nullptr, &ControlLoopRecord::setpoint},
    {GROUP_CMODE, "CMODE? %d\r\n", "CMODE?\r\n", ON_340, "CMODE %d, %d\r\n", "CMODE %d\r\n", ON_340,
     &ControlLoopRecord::mode, nullptr},
};

// A null result tells read_group and write_group that the group has several values or special
// rules and belongs to their switch.
const OneValueGroup *one_value_group(int group)
{
    for (const OneValueGroup &g : one_value_groups)
        if (g.group == group)
            return &g;
    return nullptr;
}

// The ON_ flags are bits at the model's column: model 350 has column 1, and 1 << 1 is 2, which is
// ON_350. Reordering the COL_ enum therefore means changing the flags as well.
bool takes_loop(int16_t model, unsigned numbered_on)
{
    return (numbered_on & (1u << model_column(model))) != 0;
}

int read_one_value(int16_t model, int loop, const OneValueGroup &g, ControlLoopRecord &r)
{
    char reply[LOOP_REPLY_SIZE];
    // The plain query takes no arguments, so it is passed as text through "%s" rather than as a
    // format.
    int rc = takes_loop(model, g.query_numbered_on) ? dev_query(reply, sizeof reply, g.query_numbered, loop)
                                                    : dev_query(reply, sizeof reply, "%s", g.query_plain);
    if (rc != 0)
        return -1;
    int integer;
    float real;
    // The field's type picks the conversion, and the value goes to a temporary first, so an
    // unreadable reply leaves the record as it was.
    if (g.integer ? reply_scan(reply, "%d", &integer) != 1 : reply_scan(reply, "%f", &real) != 1)
        return parse_failure();
    if (g.integer)
        r.*g.integer = integer;
    else
        r.*g.real = real;
    return 0;
}

int write_one_value(int16_t model, int loop, const OneValueGroup &g, const ControlLoopRecord &r)
{
    bool numbered = takes_loop(model, g.set_numbered_on);
    // The casts give the variadic call exactly the types that %d and %f expect.
    if (g.integer)
        return numbered ? dev_send(g.set_numbered, loop, (int)(r.*g.integer)) : dev_send(g.set_plain, (int)(r.*g.integer));
    return numbered ? dev_send(g.set_numbered, loop, (double)(r.*g.real)) : dev_send(g.set_plain, (double)(r.*g.real));
}

/* Query of one group and its reply into the record; 1 when the model has no
 * query for the group. */
int read_group(int16_t model, int loop, int group, ControlLoopRecord &r)
{
    // One-value groups are finished here, so the switch below needs no cases for them.
    if (const OneValueGroup *g = one_value_group(group))
        return read_one_value(model, loop, *g, r);
    char reply[LOOP_REPLY_SIZE];
    bool numbered = with_loop_number(model);
    switch (group) {
    case GROUP_CDISP: {
        int v1, display, v4;
        float resistance;
        if (dev_query(reply, sizeof reply, "CDISP? %d\r\n", loop) != 0)
            return -1;
        if (reply_scan(reply, "%d, %f, %d, %d", &v1, &resistance, &display, &v4) != 4)
            return parse_failure();
        // The first and fourth values belong to no channel parameter. They are kept so that
        // write_group can send them back in a CDISP command that changes only the resistance or
        // the display.
        r.cdisp_value1 = v1;
        r.heater_resistance = resistance;
        r.heater_output_display = (uint8_t)display;
        r.cdisp_value4 = v4;
        return 0;
    }
    case GROUP_CLIMIT: {
        float limit, positive, negative;
        int code, v5;
        if (dev_query(reply, sizeof reply, "CLIMIT? %d\r\n", loop) != 0)
            return -1;
        if (reply_scan(reply, "%f, %f, %f, %d, %d", &limit, &positive, &negative, &code, &v5) != 5)
            return parse_failure();
        r.setpoint_limit = limit;
        r.positive_slope = positive;
        r.negative_slope = negative;
        r.max_current_code = code;
        // Kept, like the CDISP values, only to be sent back with the next CLIMIT.
        r.climit_value5 = v5;
        return 0;
    }
    case GROUP_CLIMI: {
        /* A coded max current needs no query. */
        if (r.max_current_code >= 1 && r.max_current_code <= 4) {
            // Code 3 gives entry 2, which is 1.0 A. The code comes from CLIMIT, and groups are
            // read in ascending number, so it is fresh only if GROUP_CLIMIT is numbered below
            // GROUP_CLIMI.
            r.max_current = max_current_340[r.max_current_code - 1];
            return 0;
        }
        float current;
        if (dev_query(reply, sizeof reply, "CLIMI?\r\n") != 0)
            return -1;
        if (reply_scan(reply, "%f", &current) != 1)
            return parse_failure();
        r.max_current = current;
        return 0;
    }
    case GROUP_PID: {
        float p, i, d;
        int rc = numbered ? dev_query(reply, sizeof reply, "PID? %d\r\n", loop)
                          : dev_query(reply, sizeof reply, "PID?\r\n");
        if (rc != 0)
            return -1;
        if (reply_scan(reply, "%f, %f, %f", &p, &i, &d) != 3)
            return parse_failure();
        r.p = p;
        r.i = i;
        r.d = d;
        return 0;
    }
    case GROUP_RAMP: {
        int enable;
        float rate;
        int rc = numbered ? dev_query(reply, sizeof reply, "RAMP? %d\r\n", loop)
                          : dev_query(reply, sizeof reply, "RAMP?\r\n");
        if (rc != 0)
            return -1;
        if (reply_scan(reply, "%d, %f", &enable, &rate) != 2)
            return parse_failure();
        r.ramp_enable = enable;
        r.ramp_rate = rate;
        return 0;
    }
    case GROUP_CSET:
        if (model == MODEL_340) {
            int units, enable, powerup;
            if (dev_query(reply, sizeof reply, "CSET? %d\r\n", loop) != 0)
                return -1;
            /* The reply begins with the input's name: 'A' is input 1. */
            int input = (unsigned char)reply[0] - 64;
            // Only the first letter identifies the input: for "C1", 'C' is 67 and 67 - 64 = 3, the
            // third name. Scanning goes on after the comma, which skips the digit.
            const char *comma = reply_comma(reply, 1);
            if (!control_input_name(input) || !comma ||
                reply_scan(comma + 1, "%d, %d, %d", &units, &enable, &powerup) != 3)
                return parse_failure();
            r.control_input = input;
            r.setpoint_units = units;
            r.enable = enable;
            r.powerup_enable = powerup;
        } else {
            // The other models have one CSET without a loop number, and all seven values must be
            // read before any is taken.
            int input, filter, units, delay, display, limit;
            float resistance;
            if (dev_query(reply, sizeof reply, "CSET?\r\n") != 0)
                return -1;
            if (reply_scan(reply, "%d, %d, %d, %d, %d, %d, %f", &input, &filter, &units, &delay, &display, &limit,
                           &resistance) != 7)
                return parse_failure();
            r.control_input = input;
            r.filter = filter;
            r.setpoint_units = units;
            r.setpoint_delay = (uint8_t)delay;
            r.heater_output_display = (uint8_t)display;
            r.heaters_limit = (uint8_t)limit;
            r.heater_resistance = resistance;
        }
        return 0;
    case GROUP_HTRSET: {
        if (dev_query(reply, sizeof reply, "HTRSET? %d\r\n", loop) != 0)
            return -1;
        /* Fields the reply lacks keep their values; the codes 1 to 4 stand for
         * fixed currents. */
        int code = r.max_current_code, display = r.heater_output_display;
        reply_scan(reply, "%f, %d, %f, %d", &r.heater_resistance, &code, &r.max_current, &display);
        r.max_current_code = code;
        r.heater_output_display = (uint8_t)display;
        // The table is applied after the scan so that it overrides the current in the reply: code
        // 2 gives 1.0 A.
        if (code >= 1 && code <= 4)
            r.max_current = max_current_350[code - 1];
        return 0;
    }
    case GROUP_OUTMODE: {
        int mode, input, powerup;
        if (dev_query(reply, sizeof reply, "OUTMODE? %d\r\n", loop) != 0)
            return -1;
        if (reply_scan(reply, "%d, %d, %d", &mode, &input, &powerup) != 3)
            return parse_failure();
        r.mode = mode;
        r.control_input = input;
        r.powerup_enable = powerup;
        return 0;
    }
    case GROUP_ATUNE: {
        // A result of 1 is not a failure; dev_read_loop_groups stops only on negative results.
        if (model != MODEL_350)
            return 1;
        if (dev_query(reply, sizeof reply, "TUNTEST?\r\n") != 0)
            return -1;
        /* Tuning in progress (a != 0) on this loop (b). */
        int a, b;
        // A reply of "1,2" sets autotune to 1 for loop 2 and to 0 for the other loops. A reply
        // that does not read counts as not tuning rather than as an error, and the order of the
        // tests keeps a and b from being used unset.
        r.autotune = reply_scan(reply, "%d,%d", &a, &b) == 2 && a != 0 && b == loop ? 1 : 0;
        return 0;
    }
    default:
        return 1;
    }
}

/* The heater resistance as HTRSET's integer: fraction dropped, saturated. */
int resistance_code(float resistance)
{
    // NaN, zero and negative values give 0; 25.7 gives 25. The upper test keeps the cast within
    // the range of int.
    if (!(resistance > 0.0f))
        return 0;
    return resistance >= 2147483647.0f ? 0x7FFFFFFF : (int)resistance;
}

// Sends the whole group from the record, not just the changed field, so the other fields need to
// be current: if the group was never read, the command carries whatever the record holds for them.
int write_group(int16_t model, int loop, int group, const ControlLoopRecord &r)
{
    if (const OneValueGroup *g = one_value_group(group))
        return write_one_value(model, loop, *g, r);
    bool numbered = with_loop_number(model);
    switch (group) {
    case GROUP_CDISP:
        return dev_send("CDISP %d, %d, %f, %d, %d\r\n", loop, (int)r.cdisp_value1, (double)r.heater_resistance,
                        (int)r.heater_output_display, (int)r.cdisp_value4);
    case GROUP_CLIMIT:
        return dev_send("CLIMIT %d, %f, %f, %f, %d, %d\r\n", loop, (double)r.setpoint_limit, (double)r.positive_slope,
                        (double)r.negative_slope, (int)r.max_current_code, (int)r.climit_value5);
    case GROUP_CLIMI: return dev_send("CLIMI %f\r\n", (double)r.max_current);
    case GROUP_PID:
        return numbered ? dev_send("PID %d, %f, %f, %f\r\n", loop, (double)r.p, (double)r.i, (double)r.d)
                        : dev_send("PID %f, %f, %f\r\n", (double)r.p, (double)r.i, (double)r.d);
    case GROUP_RAMP:
        return numbered ? dev_send("RAMP %d, %d, %f\r\n", loop, (int)r.ramp_enable, (double)r.ramp_rate)
                        : dev_send("RAMP %d, %f\r\n", (int)r.ramp_enable, (double)r.ramp_rate);
    case GROUP_CSET:
        if (model == MODEL_340) {
            const char *name = control_input_name(r.control_input);
            // Refuses before anything is sent when the record's input has no name, as with a 0 in
            // a record that was never filled.
            if (!name)
                return parse_failure();
            return dev_send("CSET %d, %s, %d, %d, %d\r\n", loop, name, (int)r.setpoint_units, (int)r.enable,
                            (int)r.powerup_enable);
        }
        return dev_send("CSET %d, %d, %d, %d, %d, %d, %f\r\n", (int)r.control_input, (int)r.filter,
                        (int)r.setpoint_units, (int)r.setpoint_delay, (int)r.heater_output_display,
                        (int)r.heaters_limit, (double)r.heater_resistance);
    case GROUP_HTRSET:
        return dev_send("HTRSET %d, %d, %d, %f, %d\r\n", loop, resistance_code(r.heater_resistance),
                        (int)r.max_current_code, (double)r.max_current, (int)r.heater_output_display);
    case GROUP_OUTMODE:
        return dev_send("OUTMODE %d, %d, %d, %d\r\n", loop, (int)r.mode, (int)r.control_input,
                        (int)r.powerup_enable);
    case GROUP_ATUNE:
        // Other models report success without sending, because any nonzero result would stop
        // dev_write_loop_groups.
        return model == MODEL_350 ? dev_send("ATUNE %d, %d\r\n", loop, (int)r.autotune) : 0;
    default:
        return 0;
    }
}

} // namespace

extern "C" {

// Hands out the live record, not a copy, so changes made through the pointer show up in later
// channel values and commands. Loop numbers outside 1 to DEV_LOOPS give null.
ControlLoopRecord *dev_loop_record(int loop)
{
    return loop >= 1 && loop <= DEV_LOOPS ? &loops[loop - 1] : nullptr;
}

// Models other than these three accept no loop, so none of their loop parameters has any effect.
int dev_loop_accepted(int16_t model, int loop)
{
    switch (model) {
    case MODEL_340: return loop >= 1 && loop <= 2;
    case MODEL_350: return loop >= 1 && loop <= 4;
    case MODEL_370: return loop == 1;
    default: return 0;
    }
}

// An upper bound for the loops to walk through, not a test of validity: model 370 gets 2 here
// although only its loop 1 is accepted.
int dev_loop_count(int16_t model)
{
    return model == MODEL_350 ? 4 : 2;
}

void dev_loops_clear_read(void)
{
    memset(read_mask, 0, sizeof read_mask);
}

void dev_loops_clear_write(void)
{
    memset(write_mask, 0, sizeof write_mask);
}

// Returns -1 when the parameter does nothing on this model and loop. The mask is touched only if
// parameter_groups found a group, which also means that loop - 1 is in range.
int dev_loop_mark_read(int16_t model, uint8_t loop, uint8_t parameter)
{
    uint8_t groups[2];
    int n = parameter_groups(model, loop, parameter, groups);
    for (int k = 0; k < n; k++)
        bits_set(read_mask[loop - 1], groups[k]);
    return n > 0 ? 0 : -1;
}

// Loop and group are checked before the bit is tested, so a caller may pass any numbers and gets 0
// for those out of range.
int dev_loop_read_marked(uint8_t loop, int group)
{
    return loop >= 1 && loop <= DEV_LOOPS && group >= 0 && group < DEV_LOOP_GROUPS &&
           bits_test(read_mask[loop - 1], group);
}

int dev_loop_write_marked(uint8_t loop, int group)
{
    return loop >= 1 && loop <= DEV_LOOPS && group >= 0 && group < DEV_LOOP_GROUPS &&
           bits_test(write_mask[loop - 1], group);
}

void dev_ao_set_adopt(int adopt)
{
    ao_adopt = adopt;
}

int dev_ao_adopting(void)
{
    return ao_adopt;
}

// Decides what one channel shows and whether its request becomes a command. A parameter without
// effect returns the published value with served 0; an unchanged request, or any request while
// adopting, returns the record's value; a new finite request marks its groups and goes into the
// record. Nothing is sent until dev_write_loop_groups runs.
float dev_loop_parameter(int16_t model, uint8_t loop, uint8_t parameter, const float *request,
                         const float *published, int *served)
{
    uint8_t groups[2];
    int n = parameter_groups(model, loop, parameter, groups);
    *served = 1;
    if (n == 0) {
        *served = 0;
        return *published;
    }
    // Must stay below the test for n == 0: a loop number of 0 would otherwise index in front of
    // the array.
    ControlLoopRecord &r = loops[loop - 1];
    // Comparing bits lets a NaN that is already published count as unchanged, whereas 0.0 and -0.0
    // count as different requests.
    if (ao_adopt || dev_same_bits(*request, *published)) {
        float value = field_value(r, parameter);
        if (ao_adopt && parameter == LP_SETPOINT) {
            char text[80];
            snprintf(text, sizeof text, "Setpoint for %d is %f\r\n", (int)loop, (double)value);
            dbg_print(text, 0);
        }
        return value;
    }
    // Checked before any mark is set, so a NaN or infinite request causes no command.
    if (!isfinite(*request)) {
        /* Refused: the value in force stays. */
        *served = 0;
        return field_value(r, parameter);
    }
    for (int k = 0; k < n; k++)
        bits_set(write_mask[loop - 1], groups[k]);
    return store_request(model, r, parameter, *request);
}

// Reads marked groups loop by loop in ascending group number. The first failure ends the pass:
// groups already read keep their new values, the rest keep their old ones, and the marks stay set.
int dev_read_loop_groups(int16_t model)
{
    for (int loop = 1; loop <= dev_loop_count(model); loop++)
        for (int group = 0; group < DEV_LOOP_GROUPS; group++)
            if (bits_test(read_mask[loop - 1], group) && read_group(model, loop, group, loops[loop - 1]) < 0)
                return -1;
    return 0;
}

// Stops at the first command that fails. The marks remain, so another call starts again from the
// beginning and repeats the commands that had already gone out.
int dev_write_loop_groups(int16_t model)
{
    for (int loop = 1; loop <= dev_loop_count(model); loop++)
        for (int group = 0; group < DEV_LOOP_GROUPS; group++)
            if (bits_test(write_mask[loop - 1], group) && write_group(model, loop, group, loops[loop - 1]) != 0)
                return -1;
    return 0;
}

} /* extern "C" */
