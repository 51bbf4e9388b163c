/* The analog input command set: the configure and scan handlers of kind ai.
 *
 * Configure sends each input's set-up by model (218, 340, 350, 370) inside a
 * remote-mode frame; on models 340 and 370 it saves the control loops' input
 * settings (CSET?) first and restores them after, since changing an input's type
 * can make the instrument drop the loop's input. Scan reads each served input's
 * reading status and reading. Called through DeviceHandlerTable by the framework.
 *
 * An input is served when its channel is enabled and its "Input" is a name the
 * instrument can be addressed with; an enabled channel whose name is empty or
 * unusable is marked invalid and nothing is sent for it, since the name goes into
 * every command as it stands. */
#include <errno.h>
#include <string.h>

#include "dev_command_sets.h"
#include "dev_io.h"
#include "hw_areas.h"
#include "reply_parse.h"

namespace {

#define AI_REPLY_SIZE 40 /* reading, reading status and saved CSET replies */
#define AI_TYPE_REPLY_SIZE 100

/* Control loops whose input settings configure saves: 2 on model 340, 1 on 370. */
#define AI_SAVED_LOOPS 2

/* The input's name as it goes into commands: 1 to 3 printable characters, none
 * of them ',' or ';' (which would start another field or command). */
bool input_name(const AnalogInputHardware &hw, char name[HW_INPUT_SIZE + 1])
{
    hw_ai_input_text(&hw, name);
    size_t n = strlen(name);
    if (n == 0)
        return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)name[i];
        if (c < 0x20 || c > 0x7E || c == ',' || c == ';')
            return false;
    }
    return true;
}

bool enabled(const ChannelConfig &record)
{
    return (record.ChannelFlags & AnalogChannelFlags::Enable) != 0;
}

bool running()
{
    return dev_running_probe == nullptr || dev_running_probe() != 0;
}

/* The FILTER command of models 218, 340 and 350 (points and window) and of model
 * 370 (settle time and window). */
int send_filter(const char *name, const AnalogInputHardware &hw, unsigned second)
{
    unsigned filter = hw_field_get(hw.curve, AI_FILTER);
    if (filter)
        return dev_send("FILTER %s,%u,%u,%u\r\n", name, filter, second, (unsigned)hw.window);
    return dev_send("FILTER %s,%u\r\n", name, filter);
}

int configure_218(const char *name, const AnalogInputHardware &hw)
{
    /* Inputs 1-4 form group A, 5-8 group B. */
    char group = name[0] <= '4' ? 'A' : 'B';
    if (dev_send("INTYPE %c,%u\r\n", group, hw_field_get(hw.setup, AI_SENSOR_TYPE)) != 0)
        return -1;
    if (dev_send("INCRV %s,%u\r\n", name, hw_field_get(hw.curve, AI_CURVE)) != 0)
        return -1;
    return send_filter(name, hw, hw_field_get(hw.curve, AI_FILTER_POINTS));
}

int configure_350(const char *name, const AnalogInputHardware &hw)
{
    /* Units 1 Kelvin, 2 Celsius, 3 sensor units; "Reading" 3 reads as sensor units. */
    unsigned reading = hw_field_get(hw.setup, AI_READING);
    unsigned units = (reading >= (unsigned)AI_READING_SENSOR ? (unsigned)AI_READING_SENSOR : reading) + 1;
    if (dev_send("INTYPE %s,%u,%u,%u,%u,%u,%u\r\n", name, hw_field_get(hw.setup, AI_SENSOR_TYPE),
                 hw_field_get(hw.curve, AI_AUTORANGE), hw_field_get(hw.setup, AI_RANGE),
                 hw_field_get(hw.setup, AI_COMPENSATION), units, hw_field_get(hw.setup, AI_UNITS_MODE)) != 0)
        return -1;
    if (dev_send("INCRV %s,%u\r\n", name, hw_field_get(hw.curve, AI_CURVE)) != 0)
        return -1;
    return send_filter(name, hw, hw_field_get(hw.curve, AI_FILTER_POINTS));
}

int configure_370(const char *name, const AnalogInputHardware &hw)
{
    if (dev_send("INSET %s,1,%u,%u,%u,%u\r\n", name, (unsigned)hw.dwell_time, (unsigned)hw.pause_time,
                 hw_field_get(hw.curve, AI_CURVE), hw_field_get(hw.setup, AI_COEFFICIENT)) != 0)
        return -1;
    unsigned excitation_off = hw_field_get(hw.curve, AI_EXCITATION_ON) ? 0 : 1;
    if (dev_send("RDGRNG %s,%u,%u,%u,%u,%u\r\n", name, hw_field_get(hw.setup, AI_UNITS_MODE),
                 hw_field_get(hw.setup, AI_INPUT_EXCITATION) + 1, hw_field_get(hw.setup, AI_RANGE) + 1,
                 hw_field_get(hw.curve, AI_AUTORANGE), excitation_off) != 0)
        return -1;
    return send_filter(name, hw, hw.settle_time);
}

/* The CSET? replies of the loops, kept only when they can go back into a command
 * unchanged: cut at the line end, printable, no ';'. */
struct SavedLoops {
    char text[AI_SAVED_LOOPS][AI_REPLY_SIZE];
    bool saved[AI_SAVED_LOOPS];
};

int save_loops(int16_t model, SavedLoops &loops)
{
    int n_loops = model == MODEL_340 ? 2 : 1;
    for (int n = 1; n <= n_loops; n++) {
        char reply[AI_REPLY_SIZE];
        int rc = model == MODEL_340 ? dev_query(reply, sizeof reply, "CSET? %d\r\n", n)
                                    : dev_query(reply, sizeof reply, "CSET?\r\n");
        if (rc != 0)
            return -1;
        loops.saved[n - 1] = reply_echo_text(reply, nullptr, loops.text[n - 1], sizeof loops.text[n - 1]) == 0;
    }
    return 0;
}

int restore_loops(int16_t model, const SavedLoops &loops)
{
    int n_loops = model == MODEL_340 ? 2 : 1;
    for (int n = 1; n <= n_loops; n++) {
        if (!loops.saved[n - 1])
            continue;
        int rc = model == MODEL_340 ? dev_send("CSET %d,%s\r\n", n, loops.text[n - 1])
                                    : dev_send("CSET %s\r\n", loops.text[n - 1]);
        if (rc != 0)
            return -1;
    }
    return 0;
}

const char *reading_query(int16_t model, unsigned reading)
{
    if (model == MODEL_370)
        return reading == AI_READING_KELVIN ? "RDGK?%s\r\n" : reading == AI_READING_CELSIUS ? "RDGPWR?%s\r\n" : "RDGR?%s\r\n";
    return reading == AI_READING_KELVIN ? "KRDG?%s\r\n" : reading == AI_READING_CELSIUS ? "CRDG?%s\r\n" : "SRDG?%s\r\n";
}

} // namespace

extern "C" int dev_configure_input_340(const ChannelConfig *record)
{
    AnalogInputHardware hw = hw_ai_read(record);
    char name[HW_INPUT_SIZE + 1];
    if (!input_name(hw, name)) {
        errno = DEV_EPARSE;
        return -1;
    }
    unsigned sensor_type = hw_field_get(hw.setup, AI_SENSOR_TYPE);
    int rc = sensor_type == 0 ? dev_send("INSET %s,1,%u\r\n", name, hw_field_get(hw.setup, AI_COMPENSATION))
                              : dev_send("INSET %s,1\r\n", name);
    if (rc != 0)
        return -1;
    if (sensor_type == 0) {
        /* The special type takes its units, coefficient, excitation and range. */
        if (dev_send("INTYPE %s,%u,%u,%u,%u,%u\r\n", name, sensor_type, hw_field_get(hw.setup, AI_UNITS_MODE) + 1,
                     hw_field_get(hw.setup, AI_COEFFICIENT) + 1, hw_field_get(hw.setup, AI_INPUT_EXCITATION),
                     hw_field_get(hw.setup, AI_RANGE) + 1) != 0)
            return -1;
    } else {
        /* A type the input already has is not sent again: setting it resets the
         * input's curve and range on the instrument. */
        char reply[AI_TYPE_REPLY_SIZE];
        if (dev_query(reply, sizeof reply, "INTYPE? %s\r\n", name) != 0)
            return -1;
        int present = -1;
        if (reply_int(reply, &present) != 0)
            return -1;
        if (present != (int)sensor_type && dev_send("INTYPE %s,%u\r\n", name, sensor_type) != 0)
            return -1;
    }
    if (dev_send("INCRV %s,%u\r\n", name, hw_field_get(hw.curve, AI_CURVE)) != 0)
        return -1;
    return send_filter(name, hw, hw_field_get(hw.curve, AI_FILTER_POINTS));
}

extern "C" int dev_configure_ai(const DeviceConfig *configuration, int count, ChannelConfig *records)
{
    int16_t model = configuration->connection.model;
    bool keeps_loops = model == MODEL_340 || model == MODEL_370;
    if (dev_remote_on() != 0)
        return -1;
    SavedLoops loops = {};
    if (keeps_loops && save_loops(model, loops) != 0)
        return -1;
    for (int i = 0; i < count && running(); i++) {
        const ChannelConfig &record = records[i];
        AnalogInputHardware hw = hw_ai_read(&record);
        char name[HW_INPUT_SIZE + 1];
        if (!enabled(record) || !input_name(hw, name) || !hw_field_get(hw.setup, AI_CONFIGURE))
            continue;
        int rc = 0;
        switch (model) {
        case MODEL_218: rc = configure_218(name, hw); break;
        case MODEL_340: rc = dev_configure_input_340(&record); break;
        case MODEL_350: rc = configure_350(name, hw); break;
        case MODEL_370: rc = configure_370(name, hw); break;
        default: break; /* no input set-up for other models */
        }
        if (rc != 0)
            return -1;
    }
    if (keeps_loops && restore_loops(model, loops) != 0)
        return -1;
    return dev_remote_off();
}

extern "C" int dev_scan_ai(const DeviceConfig *configuration, int count, ChannelConfig *records,
                           ChannelStatus *status, float *values)
{
    int16_t model = configuration->connection.model;
    if (dev_scan_frame_begin(KIND_AI) != 0)
        return -1;
    for (int i = 0; i < count; i++) {
        const ChannelConfig &record = records[i];
        if (!enabled(record))
            continue; /* the scan cycle marks disabled channels invalid */
        AnalogInputHardware hw = hw_ai_read(&record);
        char name[HW_INPUT_SIZE + 1];
        if (!input_name(hw, name)) {
            status[i] |= ST_INVALID;
            continue;
        }
        char reply[AI_REPLY_SIZE];
        int reading_status = 0;
        if (dev_query(reply, sizeof reply, "RDGST?%s\r\n", name) != 0 || reply_int(reply, &reading_status) != 0)
            return -1;
        float value = 0.0f;
        if (dev_query(reply, sizeof reply, reading_query(model, hw_field_get(hw.setup, AI_READING)), name) != 0 ||
            reply_float(reply, &value) != 0)
            return -1;
        /* A reading status other than 0 (sensor over or under range, open input)
         * makes the reading meaningless. */
        if (reading_status != 0) {
            status[i] |= ST_INVALID;
            continue;
        }
        status[i] &= ~ST_INVALID;
        values[i] = value;
    }
    return dev_scan_frame_end(KIND_AI);
}
