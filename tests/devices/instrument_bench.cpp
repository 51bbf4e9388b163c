/* InstrumentBench: see instrument_bench.h. */
#include "instrument_bench.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string.h>

#include "kind_view.h"
#include "link.h"

namespace {

/* A loopback address 127.A.B.C at random, A from 200 up: every engineer's test
 * run shares the loopback network, and other tests take 127.0.0.x by hand and
 * 127.100-199.x.x at random. */
std::string random_loopback()
{
    // Seeded once per process from its id and the tick count. Later calls only step the generator,
    // so a retry gets another address.
    static unsigned state = GetCurrentProcessId() * 2654435761u ^ GetTickCount();
    state = state * 1103515245u + 12345u;
    // The low bits of such a generator repeat quickly, so the lowest eight are dropped. The rest
    // is split like digits: r = 16777215 gives 127.215.44.93.
    unsigned r = state >> 8;
    return "127." + std::to_string(200 + r % 50) + "." + std::to_string((r / 50) % 250) + "." +
           std::to_string(1 + (r / 12500) % 250);
}

} // namespace

// ADD_FAILURE marks the test failed but does not leave the constructor, so the later steps still
// run after a failed one.
InstrumentBench::InstrumentBench(int model, std::initializer_list<int> kinds) : sim(model)
{
    sim.live(false);
    std::string reply;
    bool listening = false;
    for (int attempt = 0; attempt < 50 && !listening; attempt++) {
        address = random_loopback();
        listening = sim.try_command("tcp " + address + " " + std::to_string(instsim::TCP_PORT), reply);
    }
    if (!listening)
        ADD_FAILURE() << "the simulator found no free loopback address: " << reply;

    memset(&config, 0, sizeof config);
    config.scan_rate = 1000;
    config.connection.model = (int16_t)model;
    config.connection.communication = COMM_ETHERNET;
    // Copies at most one byte less than the field; the memset above has already put the closing
    // NUL there.
    strncpy(config.connection.ethernet_address, address.c_str(), ETHERNET_ADDRESS_SIZE - 1);
    memset(&record, 0, sizeof record);
    // The record holds its own copy, so a later change to `config` does not reach it.
    memcpy(record.device_config, &config, sizeof config);

    memset(kind_views, 0, sizeof kind_views);
    /* Only presence matters to the command sets: a kind is there when its view
     * has a data section. */
    for (int kind : kinds)
        kind_views[kind].data_section = reinterpret_cast<SectionHeader *>(&section_stand_in_);
    if (dev_open(&record) != 0)
        ADD_FAILURE() << "the open hook failed: errno " << errno;
}

// The link closes while `sim` is still alive, as members are destroyed after this body. The views
// are global and point into this object, so they must be cleared before it goes.
InstrumentBench::~InstrumentBench()
{
    link_close();
    memset(kind_views, 0, sizeof kind_views);
}

Log InstrumentBench::commands()
{
    const char marker[] = "MODE?\r\n";
    char reply[40];
    // Reading the reply proves that the marker arrived and leaves no answer behind for the next
    // query. On failure `mark_` stays, so the next call returns these commands too.
    if (link_write(marker, (int)strlen(marker)) != 0 || link_read(reply, sizeof reply) != 0) {
        ADD_FAILURE() << "the marker query failed: errno " << errno;
        return {};
    }
    Log log = sim.log(mark_);
    // Counts the marker as well: after "MODE 2", "MODE 0" and the marker, `mark_` grows by 3 and
    // two commands are returned.
    mark_ += log.size();
    if (log.empty() || log.back() != marker) {
        ADD_FAILURE() << "the log does not end in the marker: " << show(log);
        return log;
    }
    log.pop_back();
    return log;
}

Log InstrumentBench::commands_after_fault(size_t count)
{
    Log log = sim.wait_log(mark_ + count);
    // The wait counts from the start of the log, so entries already handed out are cut here. The
    // min keeps the erase in range when the log is shorter than `mark_`.
    log.erase(log.begin(), log.begin() + (long)std::min(mark_, log.size()));
    mark_ += log.size();
    return log;
}

void InstrumentBench::publish_ao(const std::vector<float> &values)
{
    ao_published = values;
    // The view borrows the vector's storage. Set it again after each assignment, which may move
    // the storage.
    kind_views[KIND_AO].published_values = ao_published.data();
}

void InstrumentBench::publish_do(const std::vector<ChannelStatus> &status)
{
    do_published = status;
    kind_views[KIND_DO].published_status = do_published.data();
}

namespace {

ChannelConfig blank(int kind)
{
    ChannelConfig record;
    memset(&record, 0, sizeof record);
    record.Type = (uint8_t)kind;
    record.ChannelFlags = 0x1; /* Enable, in both layouts */
    return record;
}

} // namespace

ChannelConfig ai_channel(const char *input, unsigned reading)
{
    ChannelConfig record = blank(KIND_AI);
    AnalogInputHardware hw = hw_ai_read(&record);
    hw.setup = hw_field_set(hw.setup, AI_READING, reading);
    // A name as long as the field is stored without a NUL.
    memcpy(hw.input, input, strnlen(input, HW_INPUT_SIZE));
    // Expected commands rely on these defaults: an untouched input on a 370 sends "INSET
    // 2,1,1,3,0,0", with dwell 1 and pause 3.
    hw.dwell_time = 1;
    hw.pause_time = 3;
    hw.settle_time = 1;
    hw.window = 1;
    hw.curve = hw_field_set(hw.curve, AI_FILTER_POINTS, 2);
    hw_ai_write(&record, &hw);
    return record;
}

void ai_set(ChannelConfig &record, HwField field, unsigned value)
{
    // Reads the area, replaces one field's bits and writes it back, so earlier settings survive a
    // chain of calls.
    AnalogInputHardware hw = hw_ai_read(&record);
    hw.setup = hw_field_set(hw.setup, field, value);
    hw_ai_write(&record, &hw);
}

void ai_curve_set(ChannelConfig &record, HwField field, unsigned value)
{
    AnalogInputHardware hw = hw_ai_read(&record);
    hw.curve = hw_field_set(hw.curve, field, value);
    hw_ai_write(&record, &hw);
}

ChannelConfig ao_loop(unsigned loop, unsigned parameter)
{
    ChannelConfig record = blank(KIND_AO);
    AnalogOutputHardware hw = hw_ao_read(&record);
    hw.output_type = AO_LOOP_PARAMETER;
    hw.loop_parameter = (uint8_t)parameter;
    hw.output_number = (uint8_t)loop;
    hw_ao_write(&record, &hw);
    return record;
}

ChannelConfig ao_output(unsigned output, float full, float minus, bool bipolar, bool pid)
{
    ChannelConfig record = blank(KIND_AO);
    AnalogOutputHardware hw = hw_ao_read(&record);
    hw.output_type = AO_ANALOG_OUTPUT;
    hw.output_number = (uint8_t)output;
    hw.output_100 = full;
    hw.output_minus_100 = minus;
    hw.bipolar = bipolar;
    hw.pid_controlled = pid;
    hw_ao_write(&record, &hw);
    return record;
}

ChannelConfig di_channel(unsigned input)
{
    ChannelConfig record = blank(KIND_DI);
    DigitalInputHardware hw = hw_di_read(&record);
    hw.input_number = (uint8_t)input;
    hw_di_write(&record, &hw);
    return record;
}

ChannelConfig do_output(unsigned output)
{
    ChannelConfig record = blank(KIND_DO);
    DigitalOutputHardware hw = hw_do_read(&record);
    hw.output_type = DO_DIGITAL_OUTPUT;
    hw.output = (uint8_t)output;
    hw_do_write(&record, &hw);
    return record;
}

ChannelConfig do_relay(unsigned relay, unsigned alarm_type, unsigned alarm_channel)
{
    ChannelConfig record = blank(KIND_DO);
    DigitalOutputHardware hw = hw_do_read(&record);
    hw.output_type = DO_RELAY;
    hw.output = (uint8_t)relay;
    hw.alarm_type = (uint8_t)alarm_type;
    hw.alarm_channel = (uint8_t)alarm_channel;
    hw_do_write(&record, &hw);
    return record;
}

ChannelConfig disabled(ChannelConfig record)
{
    // Works on the by-value copy; the caller's record stays enabled.
    record.ChannelFlags &= ~0x1u;
    return record;
}

Log lines(std::initializer_list<const char *> commands)
{
    Log log;
    for (const char *c : commands)
        log.push_back(std::string(c) + "\r\n");
    return log;
}

std::string show(const Log &log)
{
    std::string out;
    for (const std::string &entry : log) {
        std::string e = entry;
        // The size test comes first because size() - 2 would wrap around on a shorter entry.
        if (e.size() >= 2 && e.compare(e.size() - 2, 2, "\r\n") == 0)
            e.resize(e.size() - 2);
        out += "\n  " + e;
    }
    return out.empty() ? " (none)" : out;
}

Log settled_log(instsim::InstSim &sim, size_t from, size_t count)
{
    // The wait's result is dropped: after a time-out the log is returned as it stands, perhaps
    // with fewer than `count` entries.
    sim.wait_log(from + count, 10000);
    return sim.log(from);
}
