/* instsim_instrument: the state and the command set of the one simulated
 * instrument of an instsim process (models 218, 340, 350, 370, and any other model
 * number, which stands for the instruments that the driver treats as "other").
 *
 * The transports (instsim_session) hand it every command line they receive and
 * send back the reply body it gives; the control protocol (instsim_main.cpp) sets
 * what no instrument command sets: readings, reading status, digital inputs, the
 * alarm-driven relay states, the analog output levels under loop control.
 *
 * Commands are answered in each model's reply format: fields separated by ',',
 * integers plain, floats signed with four decimals (model 370's readings in
 * exponent form). A reply body carries no line end; the transport adds it. A
 * command the model does not have, an unknown input, loop, output, relay or curve,
 * or a setting with the wrong number of fields or a field out of range is ignored
 * as a real instrument ignores it: a query then gets no reply at all.
 *
 * Not thread-safe: the caller holds the simulator's lock (instsim_session.h). */
#ifndef INSTSIM_INSTRUMENT_H
#define INSTSIM_INSTRUMENT_H

#include <string>
#include <vector>

/* Resets every setting and reading to the defaults of the model. */
void inst_reset(int model);
int inst_model(void);

/* Readings that move with time (a slow ripple around the set values), for a live
 * view; off by default so that tests see exact values. */
void inst_live(int on);

/* Runs one command (without its line end). 1 and the reply body for a query that
 * the instrument answers; 0 for a command without reply or an ignored one. */
int inst_run(const std::string &command, std::string &reply);

/* The keyword of a command ("KRDG?" of "KRDG?A"), upper case; faults match it. */
std::string inst_keyword(const std::string &command);

/* ---- what only the control protocol sets; -1 with a message in err ---- */

/* kind: "kelvin" (KRDG? and RDGK?; CRDG? follows it), "sensor" (SRDG?, RDGR?) or
 * "power" (RDGPWR?). */
int inst_set_reading(const std::string &input, const std::string &kind, double value, std::string &err);
/* The RDGST? code of an input (0 = a valid reading). */
int inst_set_status(const std::string &input, int status, std::string &err);
/* The word of the digital inputs (DIOST?, model 340). */
void inst_set_digital_inputs(int word);
/* The state a relay in alarm mode shows (the instrument's alarm). */
int inst_set_relay_alarm(int relay, int state, std::string &err);
/* The AOUT? level of an analog output while it is not in manual mode. */
int inst_set_analog_level(int output, double percent, std::string &err);
/* The TUNTEST? reply pair; an empty text goes back to following ATUNE. */
int inst_set_tune(const std::string &pair, std::string &err);

/* The whole state of a curve slot, for tests that check what a transfer left: its
 * header as "CRVHDR?" gives it and every stored point "units,temperature" at full
 * precision (a deleted or never written slot has none). */
int inst_curve(int slot, std::string &header, std::vector<std::string> &points, std::string &err);

/* The input names of the model, in order. */
std::vector<std::string> inst_inputs(void);

#endif
