/* InstrumentBench: the real command-set handlers over the real instrument link,
 * TCP to an instrument simulator of the test's own (instsim, port 7777).
 *
 * A case builds a bench for a model (the simulator listens on a loopback address
 * picked at random and free at the time), names the channel kinds that the device has
 * (the per-kind views that the framework would fill), calls the handlers with
 * channel records built by the helpers below, and reads the exact commands the
 * instrument received with commands(). Each case runs in its own process, so the
 * handlers' module state starts fresh. */
#ifndef CRYVA_INSTRUMENT_BENCH_H
#define CRYVA_INSTRUMENT_BENCH_H

#include <initializer_list>
#include <string>
#include <vector>

#include "dev_handlers.h"
#include "hw_areas.h"
#include "instsim_client.h"

using Log = std::vector<std::string>;

class InstrumentBench {
public:
    /* Starts the simulator of `model` and opens the link to it through the open
     * hook; `kinds` are the channel kinds the device has. */
    InstrumentBench(int model, std::initializer_list<int> kinds);
    ~InstrumentBench();

    instsim::InstSim sim;
    DeviceRecord record;
    DeviceConfig config;
    std::string address;

    /* The commands received since the last call, each with its line end; a query
     * that the instrument answers marks the end, so every command sent before has
     * arrived (the link must still be usable). */
    Log commands();
    /* The same without the marker query, for a link that a fault has broken:
     * waits until at least `count` new commands arrived. */
    Log commands_after_fault(size_t count);

    /* The published side of the output kinds: the arrays that the framework keeps
     * of what the last scan published (analog output values, digital output
     * words). publish_* copies the section's arrays into them, as a scan does. */
    std::vector<float> ao_published;
    std::vector<ChannelStatus> do_published;
    void publish_ao(const std::vector<float> &values);
    void publish_do(const std::vector<ChannelStatus> &status);

private:
    size_t mark_ = 0;
    int section_stand_in_ = 0;
};

/* Channel records. Enabled unless said otherwise. */
ChannelConfig ai_channel(const char *input, unsigned reading = AI_READING_KELVIN);
/* A field of an analog input's set-up word, or of its curve word. */
void ai_set(ChannelConfig &record, HwField field, unsigned value);
void ai_curve_set(ChannelConfig &record, HwField field, unsigned value);
ChannelConfig ao_loop(unsigned loop, unsigned parameter);
ChannelConfig ao_output(unsigned output, float full = 100.0f, float minus = 0.0f, bool bipolar = false,
                        bool pid = false);
ChannelConfig di_channel(unsigned input);
ChannelConfig do_output(unsigned output);
ChannelConfig do_relay(unsigned relay, unsigned alarm_type = DO_ALARM_NONE, unsigned alarm_channel = 1);
ChannelConfig disabled(ChannelConfig record);

/* "KRDG?A" -> "KRDG?A\r\n": a command as the instrument receives it. */
Log lines(std::initializer_list<const char *> commands);
/* A readable form of a log for failure messages. */
std::string show(const Log &log);
/* The simulator's log from index `from` once it holds `count` entries from there.
 * A frame's last command has no reply, so it may still be on its way to the
 * simulator when the driver's scan is already over. */
Log settled_log(instsim::InstSim &sim, size_t from, size_t count);

#endif
