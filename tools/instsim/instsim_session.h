/* instsim_session: what every transport of the simulator shares. It frames the
 * bytes a transport receives into commands, keeps the log of every command
 * received, runs each command on the instrument (instsim_instrument.h) and shapes
 * its reply with the faults that the control protocol injected.
 *
 * Called by the transports (instsim_transport.cpp) for traffic and by the control
 * protocol (instsim_main.cpp) for the log and the faults. One lock guards the
 * instrument, the log and the faults; sim_lock() takes it for the control
 * protocol's direct use of the instrument. */
#ifndef INSTSIM_SESSION_H
#define INSTSIM_SESSION_H

#include <windows.h>

#include <string>
#include <vector>

void sim_init(void);
void sim_lock(void);
void sim_unlock(void);

/* What a transport does with one command's answer. */
struct SimReply {
    bool drop = false;               /* close the connection instead of answering */
    DWORD delay_ms = 0;              /* before the first piece */
    DWORD gap_ms = 0;                /* between pieces */
    std::vector<std::string> pieces; /* one write each; none: no reply */
};

/* Splits a byte stream into commands: each ends at LF, which stays part of it
 * (the log shows the line end the sender used). */
class SimFramer {
public:
    void feed(const char *bytes, size_t length, std::vector<std::string> &commands);
    /* The end of a message (a GPIB write): what is left is a command too. */
    void end_message(std::vector<std::string> &commands);

private:
    std::string pending_;
};

/* Logs a received command (raw, with its line end), runs it and shapes the reply. */
void sim_command(const std::string &raw, SimReply &reply);

/* Writes a reply with its delay and gaps through `write` (0 or -1 per piece);
 * -1 as soon as a write fails. For transports that answer in their own thread. */
int sim_deliver(const SimReply &reply, int (*write)(void *ctx, const char *bytes, size_t length), void *ctx);

/* ---- the log ---- */

/* Entries from index `from` on; *total: how many there are in all. */
std::vector<std::string> sim_log(size_t from, size_t *total);
void sim_log_clear(void);

/* ---- faults ----
 * sim_fault_set takes the control protocol's words: KIND COUNT [PARAMS] [KEYWORD]
 * (see instsim_main.cpp); -1 with a message in err. */
int sim_fault_set(const std::vector<std::string> &words, std::string &err);
void sim_fault_clear(void);
/* A gpiberr fault for a GPIB call ("IBCLR"): the error code the call is to fail
 * with (used up), or -1. */
int sim_gpib_call_fails(const char *call);

/* ---- dropping connections ----
 * The generation counts the control protocol's "drop" commands; a connection
 * that sees it change closes itself. */
long sim_drop_generation(void);
void sim_drop_all(void);

#endif
