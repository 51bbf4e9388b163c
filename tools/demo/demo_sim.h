/* demo_sim: the demo's instrument simulators, one instsim.exe per instrument,
 * started beside the demo and driven over their standard input and output with
 * the simulator's control lines ("live 1", "tcp ADDRESS", "serial PORT").
 *
 * The demo only sets a simulator up and ends it, so this is a plain blocking
 * exchange of lines; the tests' richer handle reports through the test framework
 * and is not linked here. Called by demo_main.cpp only. */
#ifndef DEMO_SIM_H
#define DEMO_SIM_H

#include <windows.h>

#include <string>

struct DemoSim {
    HANDLE process = INVALID_HANDLE_VALUE;
    HANDLE to_sim = INVALID_HANDLE_VALUE;
    HANDLE from_sim = INVALID_HANDLE_VALUE;
    DWORD pid = 0;
    std::string pending; /* reply bytes read beyond the current line */
};

/* Starts exe for the model; 0, or -1 with errno (the Win32 error in *error). */
int demo_sim_start(DemoSim &sim, const std::string &exe, int model, DWORD *error);
/* One control line and its reply: 0 on "OK...", -1 with the reply (or what went
 * wrong) in reply. */
int demo_sim_command(DemoSim &sim, const std::string &line, std::string &reply);
/* Has the simulator listen on TCP port 7777 of a loopback address 127.A.B.C picked
 * at random with A in 1..49 (every engineer's runs share the loopback network;
 * the tests take 127.0.0.x by hand and 127.50-249.x.x at random) and free at the
 * time: 0 with the address, or -1 with the simulator's last refusal in reply. */
int demo_sim_listen_tcp(DemoSim &sim, std::string &address, std::string &reply);
/* Asks the simulator to quit, waits for it (ends it after 5 s) and closes its
 * handles; safe on a simulator that never started. */
void demo_sim_stop(DemoSim &sim);

#endif
