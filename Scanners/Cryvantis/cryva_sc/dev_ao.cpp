/* The analog output command set: the configure and scan handlers of kind ao.
 *
 * An ao channel is an analog output of the instrument or a parameter of one of
 * its control loops (dev_loops). Its value in the channel data section is a
 * request written by another process; the scan sends a request that changed since
 * the last published value and leaves in the section the value in force. After
 * every configure the first scan adopts the instrument's values instead, and sends
 * each analog output its own value back (so its set-up is in force again).
 * Called through DeviceHandlerTable by the framework. */
#include <errno.h>
#include <math.h>
#include <string.h>

#include "dev_command_sets.h"
#include "dev_io.h"
#include "hw_areas.h"
#include "kind_view.h"
#include "reply_parse.h"

namespace {

#define AO_REPLY_SIZE 100
#define AO_FIELD_SIZE 40

bool enabled(const ChannelConfig &record)
{
    return (record.ChannelFlags & AnalogChannelFlags::Enable) != 0;
}

/* The value published after the previous scan; with no published array, the
 * request itself (nothing then counts as changed). */
const float *published_value(int i, const float *request)
{
    const float *published = kind_views[KIND_AO].published_values;
    return published ? &published[i] : request;
}

/* Model 350: the output's mode and input (the reply up to its second ',') go back
 * with the configured scale and polarity. */
int configure_output_350(const AnalogOutputHardware &hw)
{
    char reply[AO_REPLY_SIZE];
    if (dev_query(reply, sizeof reply, "ANALOG?%d\r\n", (int)hw.output_number) != 0)
        return -1;
    char head[AO_FIELD_SIZE];
    const char *second = reply_comma(reply, 2);
    if (!second || reply_echo_text(reply, second, head, sizeof head) != 0) {
        errno = DEV_EPARSE;
        return -1;
    }
    return dev_send("ANALOG %d,%s,%f,%f,%d\r\n", (int)hw.output_number, head, (double)hw.output_100,
                    (double)hw.output_minus_100, (int)hw.bipolar);
}

/* Model 350 analog and heater outputs 1-4, through MOUT. */
int scan_output_350(const AnalogOutputHardware &hw, float *value, ChannelStatus *status, const float *published)
{
    char reply[AO_REPLY_SIZE];
    if (dev_query(reply, sizeof reply, "MOUT? %d\r\n", (int)hw.output_number) != 0)
        return -1;
    float present;
    if (reply_float(reply, &present) != 0) {
        *status |= ST_INVALID; /* nothing known of the output: the last value in force stays */
        *value = *published;
        return 0;
    }
    bool refused = false;
    if (dev_ao_adopting()) {
        if (dev_send("MOUT %d,%f\r\n", (int)hw.output_number, (double)present) != 0)
            return -1;
        *value = present;
    } else if (dev_same_bits(*value, *published)) {
        *value = present;
    } else if (!isfinite(*value)) {
        refused = true; /* the value in force stays */
        *value = present;
    } else if (dev_send("MOUT %d,%f\r\n", (int)hw.output_number, (double)*value) != 0) {
        return -1;
    }
    if (refused)
        *status |= ST_INVALID;
    else
        *status &= ~ST_INVALID;
    return 0;
}

/* Analog outputs 1 and 2 of the other models, through AOUT? and ANALOG. */
int scan_output(int16_t model, const AnalogOutputHardware &hw, float *value, ChannelStatus *status,
                const float *published)
{
    int output = hw.output_number;
    if (output != 1 && output != 2) {
        *status |= ST_INVALID;
        return 0;
    }
    char reply[AO_REPLY_SIZE];
    float present;
    if (dev_query(reply, sizeof reply, "AOUT? %d\r\n", output) != 0 || reply_float(reply, &present) != 0)
        return -1;
    /* Under PID control the instrument drives the output itself. */
    bool pid = hw.pid_controlled && ((model == MODEL_340 && output == 2) || model == MODEL_370);
    bool adopting = dev_ao_adopting() != 0;
    bool changed = !dev_same_bits(*value, *published);
    bool refuse = !adopting && !pid && changed && !isfinite(*value);
    if (adopting || (!pid && changed && !refuse)) {
        if (dev_query(reply, sizeof reply, "ANALOG?%d\r\n", output) != 0)
            return -1;
        /* The reply's third and fourth fields (its input and source) go back as
         * they stand. */
        char third[AO_FIELD_SIZE], fourth[AO_FIELD_SIZE];
        const char *c2 = reply_comma(reply, 2), *c3 = reply_comma(reply, 3), *c4 = reply_comma(reply, 4);
        if (!c4 || reply_echo_text(c2 + 1, c3, third, sizeof third) != 0 ||
            reply_echo_text(c3 + 1, c4, fourth, sizeof fourth) != 0) {
            errno = DEV_EPARSE;
            return -1;
        }
        float manual = adopting ? present : *value;
        if (dev_send("ANALOG %d,%d,%d,%s,%s,%f,%f,%f\r\n", output, (int)hw.bipolar, pid ? 3 : 2, third, fourth,
                     (double)hw.output_100, (double)hw.output_minus_100, (double)manual) != 0)
            return -1;
        *value = manual;
    } else {
        *value = present;
    }
    if (refuse)
        *status |= ST_INVALID;
    else
        *status &= ~ST_INVALID;
    return 0;
}

} // namespace

extern "C" int dev_configure_ao(const DeviceConfig *configuration, int count, ChannelConfig *records)
{
    int16_t model = configuration->connection.model;
    dev_loops_clear_read();
    for (int i = 0; i < count; i++) {
        const ChannelConfig &record = records[i];
        if (!enabled(record))
            continue;
        AnalogOutputHardware hw = hw_ao_read(&record);
        if (hw.output_type == AO_ANALOG_OUTPUT && model == MODEL_350 && hw.output_number >= 1 &&
            hw.output_number <= 4) {
            if (configure_output_350(hw) != 0)
                return -1;
        } else if (hw.output_type == AO_LOOP_PARAMETER && dev_loop_accepted(model, hw.output_number)) {
            /* A parameter that does nothing here reads nothing; the scan marks it. */
            dev_loop_mark_read(model, hw.output_number, hw.loop_parameter);
        }
    }
    dev_ao_set_adopt(1);
    return 0;
}

extern "C" int dev_scan_ao(const DeviceConfig *configuration, int count, ChannelConfig *records,
                           ChannelStatus *status, float *values)
{
    int16_t model = configuration->connection.model;
    if (dev_scan_frame_begin(KIND_AO) != 0)
        return -1;
    dev_loops_clear_write();
    if (dev_read_loop_groups(model) != 0)
        return -1;
    for (int i = 0; i < count; i++) {
        const ChannelConfig &record = records[i];
        if (!enabled(record))
            continue;
        AnalogOutputHardware hw = hw_ao_read(&record);
        const float *published = published_value(i, &values[i]);
        if (hw.output_type == AO_LOOP_PARAMETER) {
            if (!dev_loop_accepted(model, hw.output_number)) {
                status[i] |= ST_INVALID;
                continue;
            }
            int served = 1;
            float request = values[i];
            values[i] = dev_loop_parameter(model, hw.output_number, hw.loop_parameter, &request, published, &served);
            if (served)
                status[i] &= ~ST_INVALID;
            else
                status[i] |= ST_INVALID;
        } else if (hw.output_type == AO_ANALOG_OUTPUT) {
            int rc = model == MODEL_350 && hw.output_number >= 1 && hw.output_number <= 4
                         ? scan_output_350(hw, &values[i], &status[i], published)
                         : scan_output(model, hw, &values[i], &status[i], published);
            if (rc != 0)
                return -1;
        } else {
            status[i] |= ST_INVALID;
        }
    }
    if (dev_write_loop_groups(model) != 0)
        return -1;
    if (dev_scan_frame_end(KIND_AO) != 0)
        return -1;
    dev_ao_set_adopt(0);
    return 0;
}
