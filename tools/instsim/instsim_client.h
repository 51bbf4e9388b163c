/* InstSim: a test's handle on a running instsim.exe, the instrument simulator. It
 * starts the simulator beside the test executable and speaks the control protocol
 * of instsim_main.cpp; every error reply, lost simulator or missing reply fails
 * the running test (ADD_FAILURE) and gives an empty or zero value.
 *
 * Typical use: InstSim sim(340); sim.listen_tcp("127.0.0.5"); point the program
 * under test at 127.0.0.5; then read sim.log() for the exact commands it sent. */
#ifndef INSTSIM_CLIENT_H
#define INSTSIM_CLIENT_H

#include <windows.h>

#include <string>
#include <vector>

#include "line_client.h"

namespace instsim {

/* The instruments' TCP port. */
const int TCP_PORT = 7777;

class InstSim {
public:
    explicit InstSim(int model = 340);
    ~InstSim() = default; /* asks the simulator to quit and waits */

    bool running() const { return process_.running(); }
    DWORD pid() const { return process_.pid(); }

    /* One protocol line; its payload after "OK". */
    std::string command(const std::string &line) { return process_.command(line); }
    bool try_command(const std::string &line, std::string &reply) { return process_.try_command(line, reply); }

    /* Transports. */
    void listen_tcp(const std::string &address, int port = TCP_PORT);
    /* The simulator's end of a pty pair ("COM41"; see serial_pair). */
    void open_serial(const std::string &port);
    /* The GPIB stand-in's device at board:address. */
    void serve_gpib(int board, int address);

    /* The instrument. */
    void model(int number);
    void live(bool on);
    /* An instrument command run directly (not logged, no faults). */
    void set(const std::string &instrument_command);
    /* An instrument query run directly: its reply body ("" and a failure when the
     * instrument gives none). */
    std::string ask(const std::string &query);
    void reading(const std::string &input, const std::string &kind, double value);
    void status(const std::string &input, int code);
    void digital_inputs(int word);
    void relay_alarm(int relay, int state);
    void analog_level(int output, double percent);
    void tune(const std::string &pair);
    /* Curve slot `slot` as stored: its header ("name,serial,format,limit,
     * coefficient") and then every stored point ("units,temperature"). */
    std::vector<std::string> curve(int slot);

    /* The commands received so far (raw, each with the line end it came with),
     * from index `from` on. */
    std::vector<std::string> log(size_t from = 0);
    /* Waits until the log holds at least `count` entries; the whole log then (a
     * failure of the running test after timeout_ms). */
    std::vector<std::string> wait_log(size_t count, DWORD timeout_ms = 30000);
    /* Waits until `entry` is in the log at index `from` or later; its index, or -1
     * (and a failure) after timeout_ms. */
    long wait_for(const std::string &entry, size_t from = 0, DWORD timeout_ms = 30000);
    void clear_log();

    /* "fault <words>" (see instsim_main.cpp), e.g. fault("noreply 1 KRDG?"). */
    void fault(const std::string &words);
    void clear_faults();
    /* Closes every connection now. */
    void drop();

private:
    LineProcess process_;
};

/* Path of instsim.exe: beside the running test executable. */
std::string instsim_exe_path();

/* Percent-encoded text word of the protocol. */
std::string text_word(const std::string &text);

} // namespace instsim

#endif
