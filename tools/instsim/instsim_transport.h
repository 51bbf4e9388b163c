/* instsim_transport: the ways in to the simulated instrument. Each one runs in
 * threads of its own and hands its traffic to instsim_session; started by the
 * control protocol (instsim_main.cpp). All return 0, or -1 with a message in err. */
#ifndef INSTSIM_TRANSPORT_H
#define INSTSIM_TRANSPORT_H

#include <string>

/* TCP: listens on address:port (the instruments' port is 7777); every connection
 * gets a thread of its own. */
int sim_tcp_listen(const std::string &address, int port, std::string &err);

/* Serial: opens the COM port (the simulator's end of a pty pair, "COM41"). */
int sim_serial_open(const std::string &port, std::string &err);

/* GPIB: serves the stand-in DLL's pipe of board:address (gpib_pipe.h). */
int sim_gpib_serve(int board, int address, std::string &err);

#endif
