/* The digital command set: the scan handler of kind di, and the configure and
 * scan handlers of kind do (digital outputs and relays).
 *
 * A digital channel's state is bit 0 of its status word. For outputs, bit 0 of
 * the word in the channel data section is the request another process wrote; a
 * request is sent when it differs from the state published after the last scan,
 * and the section keeps the state in force. After the do configure the first scan
 * adopts: digital outputs take the instrument's states, relays take theirs and are
 * sent them once more. Relays driven by the instrument's own alarms are only read.
 * Called through DeviceHandlerTable by the framework. */
#include <errno.h>

#include "dev_handlers.h"
#include "dev_io.h"
#include "hw_areas.h"
#include "kind_view.h"
#include "reply_parse.h"

namespace {

#define DI_REPLY_SIZE 20
#define DO_REPLY_SIZE 100
#define DI_INPUTS 8
#define DO_OUTPUTS 5
#define RELAYS_218 8
#define RELAYS_OTHER 2

// Set at the end of a successful dev_configure_do, read by both scan_outputs and scan_relays, and
// cleared by dev_scan_do only after both have succeeded. A scan that fails in either pass
// therefore leaves it set, and the next scan adopts again.
int do_adopt = 0;

bool enabled(const ChannelConfig &record)
{
    return (record.ChannelFlags & DigitalChannelFlags::Enable) != 0;
}

/* Model 340 numbers its relays the other way round from the configuration. */
int relay_number(int16_t model, int relay)
{
    // 1 becomes 2 and 2 becomes 1. The result is a valid number only for relays 1 and 2, so
    // callers check the range before they call.
    return model == MODEL_340 ? 3 - relay : relay;
}

// Every model but the 218 gets two relays, also a model this file does not name elsewhere.
int relay_count(int16_t model)
{
    return model == MODEL_218 ? RELAYS_218 : RELAYS_OTHER;
}

/* Model 350's input names by "Alarm Channel". */
const char *input_name_350(int channel)
{
    static const char *const names[7] = {"A", "B", "C", "D", "D1", "D2", "D3"};
    return channel >= 1 && channel <= 7 ? names[channel - 1] : nullptr;
}

// Sets errno and gives the -1 in one step, so a caller can return it directly when a reply arrived
// but did not have the expected form.
int parse_failure()
{
    errno = DEV_EPARSE;
    return -1;
}

// With no published array the word is compared with itself, so no request counts as changed and
// nothing is sent. Callers compare before set_state overwrites bit 0, because until then that bit
// is still the request.
ChannelStatus published_state(int i, const ChannelStatus *status)
{
    const ChannelStatus *published = kind_views[KIND_DO].published_status;
    return published ? published[i] : status[i];
}

// Touches bit 0 only; the invalid mark and the carried bits stay. Any nonzero state counts as on,
// so a masked bit such as 0x10 can be passed unshifted.
void set_state(ChannelStatus &word, unsigned state)
{
    word = state ? (word | ST_CHANGE) : (word & ~ST_CHANGE);
}

// The state is printed as it stands, so callers pass exactly 0 or 1.
int send_relay(int16_t model, int relay, unsigned state)
{
    if (model == MODEL_340)
        return dev_send("RELAY %d,2,%u\r\n", relay_number(model, relay), state);
    return dev_send("RELAY %d,%u\r\n", relay, state);
}

/* Digital outputs 1-5 of models 340 and 370, carried in one output word. */
int scan_outputs(int16_t model, int count, const ChannelConfig *records, ChannelStatus *status)
{
    // A first pass looks for a served output, so that DOUT? is not sent when no channel needs its
    // answer.
    bool wanted = false;
    for (int i = 0; i < count; i++) {
        DigitalOutputHardware hw = hw_do_read(&records[i]);
        if (enabled(records[i]) && hw.output_type == DO_DIGITAL_OUTPUT && hw.output >= 1 && hw.output <= DO_OUTPUTS)
            wanted = true;
    }
    if (!wanted)
        return 0;
    char reply[DO_REPLY_SIZE];
    int word = 0;
    if (dev_query(reply, sizeof reply, "DOUT?\r\n") != 0)
        return -1;
    // The 340 reply has a field before the word, which %*d skips without counting it, so one
    // converted value means success in both forms.
    int read = model == MODEL_340 ? reply_scan(reply, "%*d,%d", &word) : reply_scan(reply, "%d", &word);
    if (read != 1)
        return parse_failure();
    bool changed = false;
    for (int i = 0; i < count; i++) {
        DigitalOutputHardware hw = hw_do_read(&records[i]);
        if (!enabled(records[i]) || hw.output_type != DO_DIGITAL_OUTPUT || hw.output < 1 || hw.output > DO_OUTPUTS)
            continue;
        unsigned bit = 1u << (hw.output - 1);
        status[i] &= ~ST_INVALID;
        unsigned request = status[i] & ST_CHANGE;
        // An unchanged request follows the instrument, so an output switched by other means shows
        // its real state after this scan.
        if (do_adopt || request == (published_state(i, status) & ST_CHANGE)) {
            set_state(status[i], (unsigned)word & bit);
        } else {
            // Requests collect in the word just read, so outputs without a changed request keep
            // their state. With word 17 (outputs 1 and 5 on), a request to switch output 2 on
            // gives bit 2 and word 19; switching output 1 off then gives 18. The status word
            // already holds the request and is left alone.
            word = request ? (word | (int)bit) : (word & ~(int)bit);
            changed = true;
        }
    }
    if (!changed)
        return 0;
    return model == MODEL_340 ? dev_send("DOUT 3,%d\r\n", word) : dev_send("DOUT %d\r\n", word);
}

// read_relays and scan_relays share this test, so each state that the scan uses has been read. The
// range check also keeps hw.output within the states array.
bool serves_relay(int16_t model, const ChannelConfig &record, const DigitalOutputHardware &hw)
{
    return enabled(record) && hw.output_type == DO_RELAY && hw.output >= 1 && hw.output <= relay_count(model);
}

/* The states of the relays the channels name, by relay number. */
int read_relays(int16_t model, int count, const ChannelConfig *records, unsigned states[RELAYS_218 + 1])
{
    char reply[DO_REPLY_SIZE];
    bool need_word = false;
    for (int i = 0; i < count; i++) {
        DigitalOutputHardware hw = hw_do_read(&records[i]);
        if (!serves_relay(model, records[i], hw))
            continue;
        if (model == MODEL_218) {
            // One reply carries all eight relays of this model, so the loop only notes the need
            // and the query follows once after it.
            need_word = true;
            continue;
        }
        int state = 0;
        if (dev_query(reply, sizeof reply, "RELAYST? %d\r\n", relay_number(model, hw.output)) != 0)
            return -1;
        if (reply_int(reply, &state) != 0)
            return -1;
        // Reduced to 0 or 1, since adoption prints this value in the RELAY command.
        states[hw.output] = state != 0;
    }
    if (need_word) {
        int word = 0;
        if (dev_query(reply, sizeof reply, "RELAYST?\r\n") != 0)
            return -1;
        if (reply_int(reply, &word) != 0)
            return -1;
        // Relay 1 is the lowest bit: a reply of 5 (binary 101) means relays 1 and 3 are on.
        for (int relay = 1; relay <= RELAYS_218; relay++)
            states[relay] = ((unsigned)word >> (relay - 1)) & 1u;
    }
    return 0;
}

int scan_relays(int16_t model, int count, const ChannelConfig *records, ChannelStatus *status)
{
    // Indexed by relay number from 1, hence the extra element; entry 0 is unused.
    unsigned states[RELAYS_218 + 1] = {};
    if (read_relays(model, count, records, states) != 0)
        return -1;
    for (int i = 0; i < count; i++) {
        DigitalOutputHardware hw = hw_do_read(&records[i]);
        if (!serves_relay(model, records[i], hw))
            continue;
        status[i] &= ~ST_INVALID;
        unsigned state = states[hw.output];
        unsigned request = status[i] & ST_CHANGE;
        if (hw.alarm_type != DO_ALARM_NONE) {
            set_state(status[i], state); /* the instrument's alarms drive it */
        } else if (do_adopt) {
            set_state(status[i], state);
            if (send_relay(model, hw.output, state) != 0)
                return -1;
        } else if (request != (published_state(i, status) & ST_CHANGE)) {
            // Bit 0 already holds the request, so it becomes the state in force without a
            // set_state.
            if (send_relay(model, hw.output, request ? 1 : 0) != 0)
                return -1;
        } else {
            set_state(status[i], state);
        }
    }
    return 0;
}

} // namespace

extern "C" int dev_scan_di(const DeviceConfig *configuration, int count, ChannelConfig *records,
                           ChannelStatus *status, float *)
{
    int16_t model = configuration->connection.model;
    if (dev_scan_frame_begin(KIND_DI) != 0)
        return -1;
    // Tells a word that was read as 0, all inputs off, from no word at all, in which case every
    // channel is marked invalid.
    bool word_read = false;
    int word = 0;
    if (model == MODEL_340) {
        bool wanted = false;
        for (int i = 0; i < count; i++) {
            DigitalInputHardware hw = hw_di_read(&records[i]);
            if (enabled(records[i]) && hw.input_number >= 1 && hw.input_number <= DI_INPUTS)
                wanted = true;
        }
        if (wanted) {
            char reply[DI_REPLY_SIZE];
            if (dev_query(reply, sizeof reply, "DIOST?\r\n") != 0 || reply_int(reply, &word) != 0)
                return -1;
            word_read = true;
        }
    }
    for (int i = 0; i < count; i++) {
        DigitalInputHardware hw = hw_di_read(&records[i]);
        if (word_read && enabled(records[i]) && hw.input_number >= 1 && hw.input_number <= DI_INPUTS) {
            status[i] &= ~ST_INVALID;
            // With word 6, input 2 gives (6 >> 1) & 1 = 1 and input 1 gives 0.
            set_state(status[i], ((unsigned)word >> (hw.input_number - 1)) & 1u);
        } else {
            status[i] |= ST_INVALID; /* only model 340 has digital inputs */
        }
    }
    return dev_scan_frame_end(KIND_DI);
}

// Sends set-up only for relays 1 and 2 with an alarm type. Outputs and the other relays get
// nothing here; the first scan deals with them through do_adopt.
extern "C" int dev_configure_do(const DeviceConfig *configuration, int count, ChannelConfig *records)
{
    int16_t model = configuration->connection.model;
    if (dev_remote_on() != 0)
        return -1;
    for (int i = 0; i < count; i++) {
        DigitalOutputHardware hw = hw_do_read(&records[i]);
        if (!enabled(records[i]) || hw.output_type != DO_RELAY || hw.alarm_type == DO_ALARM_NONE ||
            (hw.output != 1 && hw.output != 2))
            continue;
        // Stays 0 when the model or alarm channel has no command, so that channel is passed over
        // and the configure goes on.
        int rc = 0;
        switch (model) {
        case MODEL_218:
        case MODEL_370:
            rc = dev_send("RELAY %d,2,%d,%d\r\n", (int)hw.output, (int)hw.alarm_channel, hw.alarm_type - 1);
            break;
        case MODEL_340:
            rc = dev_send("RELAY %d,1\r\n", relay_number(model, hw.output));
            break;
        case MODEL_350: {
            const char *name = input_name_350(hw.alarm_channel);
            if (name)
                rc = dev_send("RELAY %d,2,%s,%d\r\n", (int)hw.output, name, hw.alarm_type - 1);
            break;
        }
        default:
            break;
        }
        if (rc != 0)
            return -1;
    }
    if (dev_remote_off() != 0)
        return -1;
    // Reached only when every command and the return to local operation succeeded; a failed
    // configure leaves the flag as it was.
    do_adopt = 1;
    return 0;
}

extern "C" int dev_scan_do(const DeviceConfig *configuration, int count, ChannelConfig *records,
                           ChannelStatus *status, float *)
{
    int16_t model = configuration->connection.model;
    if (dev_scan_frame_begin(KIND_DO) != 0)
        return -1;
    // Every channel starts invalid and the two passes clear the mark on those they serve. Disabled
    // channels, numbers out of range and digital outputs on models other than 340 and 370 thus
    // stay invalid.
    for (int i = 0; i < count; i++)
        status[i] |= ST_INVALID;
    if ((model == MODEL_340 || model == MODEL_370) && scan_outputs(model, count, records, status) != 0)
        return -1;
    if (scan_relays(model, count, records, status) != 0)
        return -1;
    do_adopt = 0;
    return dev_scan_frame_end(KIND_DO);
}
