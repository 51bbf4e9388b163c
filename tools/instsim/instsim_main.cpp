/* instsim.exe: the instrument simulator, a stand-in for one temperature
 * controller or monitor (models 218, 340, 350, 370, or any other model number for
 * an instrument that the driver treats as "other"). It answers the instrument's
 * command set over TCP, a serial port or the GPIB stand-in, logs every command it
 * receives and injects faults on request. A test drives it through InstSim
 * (instsim_client.h) over its stdin and stdout; a person can run `wine instsim.exe`
 * and type the same lines.
 *
 * Usage: instsim.exe [MODEL [--stay] [LINE]...]
 *   MODEL     the model number, 0 to 32767 (default 340)
 *   --stay    keep serving after the end of the standard input, until ended
 *             (for a simulator started by a script rather than by a test)
 *   LINE      control lines run at the start, in order ("tcp 127.0.0.9" "live 1");
 *             the first that fails ends the simulator with code 1
 *
 * Protocol (line_server.h: one command per line, one reply line "OK", "OK <payload>"
 * or "ERR <message>"; words separated by blanks; TEXT words percent-encoded as the
 * line protocol's: %XX for a byte, "-" for the empty text)
 *
 *   ping                        OK instsim <pid> <model>
 *   quit                        OK; ends the simulator
 *   model N                     resets the whole instrument to model N's defaults
 *                               (the log, the faults and the transports stay)
 *   live 0|1                    readings ripple slowly around their values (off:
 *                               exact values, for tests)
 *   inputs                      OK <the model's input names>
 *   curve N                     OK <TEXT header> <TEXT point>...: curve slot N as
 *                               stored, each point "units,temperature" at full
 *                               precision (tests compare what a transfer left)
 *
 *   Transports (several may be open at once; all reach the same instrument):
 *   tcp ADDRESS [PORT]          listens on ADDRESS, port 7777 by default
 *   serial PORT                 opens COM port PORT, the simulator's end of a pty
 *                               pair (scripts/ptys.sh)
 *   gpib BOARD ADDRESS          serves the GPIB stand-in's device BOARD:ADDRESS
 *
 *   State that no instrument command sets:
 *   reading INPUT KIND VALUE    KIND kelvin (KRDG?, RDGK?; CRDG? follows), sensor
 *                               (SRDG?, RDGR?), power (RDGPWR?)
 *   status INPUT CODE           the input's RDGST? code (non-zero: a reading error)
 *   digin WORD                  digital inputs word (DIOST?)
 *   relay N STATE               the state of relay N while its alarm drives it
 *   level N PERCENT             AOUT? of analog output N while not in manual mode
 *   tune A,B | -                the TUNTEST? reply; "-" follows ATUNE again
 *
 *   The instrument's own commands, neither logged nor faulted:
 *   set COMMAND...              runs the rest of the line ("set SETP 1,4.5")
 *   ask QUERY...                OK <TEXT reply>; ERR when the instrument gives none
 *
 *   The log of every command received over a transport, raw with its line end:
 *   log [FROM]                  OK <total> <TEXT entry>... from index FROM (0); a
 *                               live run past 200000 entries drops the oldest half
 *   clear                       empties the log
 *
 *   Faults. COUNT: how many commands it applies to (0: every one until cleared);
 *   KEYWORD (optional): only commands with that keyword ("KRDG?", "SETP"):
 *   fault noreply COUNT [KW]          the query gets no reply
 *   fault garbage COUNT [KW]          the reply body is garbage (with its line end)
 *   fault reply COUNT TEXT [KW]       the reply body is TEXT (with its line end), such
 *                                     as another query's reply ("004" for KRDG?)
 *   fault nolineend COUNT [KW]        the reply has no CR LF
 *   fault extra COUNT TEXT [KW]       TEXT follows the CR LF in the same write
 *   fault split COUNT BYTES GAP [KW]  the reply goes out BYTES at a time, GAP ms apart
 *   fault delay COUNT MS [KW]         the reply waits MS first
 *   fault drop COUNT [KW]             the connection closes instead of answering
 *   fault gpiberr COUNT CODE [CALL]   the GPIB stand-in's CALL (IBDEV, IBCLR, IBTMO,
 *                                     IBWRT, IBRD, IBONL) fails: ERR with iberr CODE
 *   fault clear                       every fault off
 *   drop                              closes every open connection now
 *   crash                             ends the simulator by an access violation, as
 *                                     a fault of its own would (for the tests of
 *                                     what a crashed simulator leaves behind)
 *
 * Commands are a table: add a row and a handler for a new one. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "instsim_instrument.h"
#include "instsim_session.h"
#include "instsim_transport.h"
#include "line_server.h"
#include "line_words.h"

namespace {

const int TCP_PORT = 7777;

int g_quit;

/* Runs fn under the simulator's lock: the transports use the instrument too. */
template <typename F> int locked(F fn)
{
    sim_lock();
    int rc = fn();
    sim_unlock();
    return rc;
}

int cmd_ping(LineArgs &, std::string &out)
{
    out = "instsim " + std::to_string(GetCurrentProcessId()) + " " + std::to_string(locked([] { return inst_model(); }));
    return 0;
}

int cmd_quit(LineArgs &, std::string &)
{
    g_quit = 1;
    return 0;
}

int cmd_model(LineArgs &a, std::string &out)
{
    long long model;
    if (line_number(a[0], 0, 32767, model, out) != 0)
        return -1;
    return locked([&] {
        inst_reset((int)model);
        return 0;
    });
}

int cmd_live(LineArgs &a, std::string &out)
{
    long long on;
    if (line_number(a[0], 0, 1, on, out) != 0)
        return -1;
    return locked([&] {
        inst_live((int)on);
        return 0;
    });
}

int cmd_inputs(LineArgs &, std::string &out)
{
    return locked([&] {
        for (const std::string &name : inst_inputs())
            out += (out.empty() ? "" : " ") + name;
        return 0;
    });
}

int cmd_curve(LineArgs &a, std::string &out)
{
    long long slot;
    if (line_number(a[0], 1, 200, slot, out) != 0)
        return -1;
    std::string header;
    std::vector<std::string> points;
    if (locked([&] { return inst_curve((int)slot, header, points, out); }) != 0)
        return -1;
    out = line_encode_text(header);
    for (const std::string &p : points)
        out += " " + line_encode_text(p);
    return 0;
}

int cmd_tcp(LineArgs &a, std::string &out)
{
    long long port = TCP_PORT;
    if (a.size() > 1 && line_number(a[1], 1, 65535, port, out) != 0)
        return -1;
    return sim_tcp_listen(a[0], (int)port, out);
}

int cmd_serial(LineArgs &a, std::string &out) { return sim_serial_open(a[0], out); }

int cmd_gpib(LineArgs &a, std::string &out)
{
    long long board, address;
    if (line_number(a[0], 0, 3, board, out) != 0 || line_number(a[1], 0, 30, address, out) != 0)
        return -1;
    return sim_gpib_serve((int)board, (int)address, out);
}

int cmd_reading(LineArgs &a, std::string &out)
{
    double value;
    if (line_real(a[2], value, out) != 0)
        return -1;
    return locked([&] { return inst_set_reading(a[0], a[1], value, out); });
}

int cmd_status(LineArgs &a, std::string &out)
{
    long long code;
    if (line_number(a[1], 0, 255, code, out) != 0)
        return -1;
    return locked([&] { return inst_set_status(a[0], (int)code, out); });
}

int cmd_digin(LineArgs &a, std::string &out)
{
    long long word;
    if (line_number(a[0], 0, 255, word, out) != 0)
        return -1;
    return locked([&] {
        inst_set_digital_inputs((int)word);
        return 0;
    });
}

int cmd_relay(LineArgs &a, std::string &out)
{
    long long relay, state;
    if (line_number(a[0], 1, 8, relay, out) != 0 || line_number(a[1], 0, 1, state, out) != 0)
        return -1;
    return locked([&] { return inst_set_relay_alarm((int)relay, (int)state, out); });
}

int cmd_level(LineArgs &a, std::string &out)
{
    long long output;
    double percent;
    if (line_number(a[0], 1, 4, output, out) != 0 || line_real(a[1], percent, out) != 0)
        return -1;
    return locked([&] { return inst_set_analog_level((int)output, percent, out); });
}

int cmd_tune(LineArgs &a, std::string &out)
{
    std::string pair = a[0] == "-" ? "" : a[0];
    return locked([&] { return inst_set_tune(pair, out); });
}

int cmd_set(LineArgs &, std::string &)
{
    std::string command = line_rest(1), reply;
    return locked([&] {
        inst_run(command, reply);
        return 0;
    });
}

int cmd_ask(LineArgs &, std::string &out)
{
    std::string command = line_rest(1), reply;
    if (!locked([&] { return inst_run(command, reply); })) {
        out = "no reply to '" + command + "'";
        return -1;
    }
    out = line_encode_text(reply);
    return 0;
}

int cmd_log(LineArgs &a, std::string &out)
{
    long long from = 0;
    size_t total = 0;
    if (!a.empty() && line_number(a[0], 0, INT32_MAX, from, out) != 0)
        return -1;
    std::vector<std::string> entries = sim_log((size_t)from, &total);
    out = std::to_string(total);
    for (const std::string &e : entries)
        out += " " + line_encode_text(e);
    return 0;
}

int cmd_clear(LineArgs &, std::string &)
{
    sim_log_clear();
    return 0;
}

int cmd_fault(LineArgs &a, std::string &out)
{
    if (a[0] == "clear" && a.size() == 1) {
        sim_fault_clear();
        return 0;
    }
    return sim_fault_set(a, out);
}

int cmd_crash(LineArgs &, std::string &)
{
    *(volatile int *)nullptr = 0;
    return 0;
}

int cmd_drop(LineArgs &, std::string &)
{
    sim_drop_all();
    return 0;
}

const LineCommand commands[] = {
    {"ping", 0, 0, cmd_ping},
    {"quit", 0, 0, cmd_quit},
    {"model", 1, 1, cmd_model},
    {"live", 1, 1, cmd_live},
    {"inputs", 0, 0, cmd_inputs},
    {"curve", 1, 1, cmd_curve},
    {"tcp", 1, 2, cmd_tcp},
    {"serial", 1, 1, cmd_serial},
    {"gpib", 2, 2, cmd_gpib},
    {"reading", 3, 3, cmd_reading},
    {"status", 2, 2, cmd_status},
    {"digin", 1, 1, cmd_digin},
    {"relay", 2, 2, cmd_relay},
    {"level", 2, 2, cmd_level},
    {"tune", 1, 1, cmd_tune},
    {"set", 1, SIZE_MAX, cmd_set},
    {"ask", 1, SIZE_MAX, cmd_ask},
    {"log", 0, 1, cmd_log},
    {"clear", 0, 0, cmd_clear},
    {"fault", 1, 6, cmd_fault},
    {"drop", 0, 0, cmd_drop},
    {"crash", 0, 0, cmd_crash},
};

} // namespace

int main(int argc, char **argv)
{
    const size_t count = sizeof commands / sizeof commands[0];
    long long model = 340;
    std::string err;
    if (argc > 1 && line_number(argv[1], 0, 32767, model, err) != 0) {
        fprintf(stderr, "instsim: model %s\n", err.c_str());
        return 1;
    }
    bool stay = false;
    sim_init();
    inst_reset((int)model);
    for (int i = 2; i < argc; i++) {
        if (strcmp(argv[i], "--stay") == 0) {
            stay = true;
            continue;
        }
        std::string reply = line_run(commands, count, argv[i]);
        if (reply.compare(0, 3, "ERR") == 0) {
            fprintf(stderr, "instsim: %s: %s\n", argv[i], reply.c_str());
            return 1;
        }
    }
    int rc = line_serve(commands, count, &g_quit);
    while (stay && !g_quit)
        Sleep(INFINITE);
    /* The transports' threads may still be serving a connection: ending the process
     * here ends them with it, where a return from main would first destroy the
     * statics they use. */
    fflush(stdout);
    fflush(stderr);
    ExitProcess((UINT)rc);
}
