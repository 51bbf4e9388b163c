/* instsim_transport: the ways in to the simulated instrument. Each one runs in
 * threads of its own and hands its traffic to instsim_session; started by the
 * control protocol (instsim_main.cpp). All return 0, or -1 with a message in err. */
#ifndef INSTSIM_TRANSPORT_H
#define INSTSIM_TRANSPORT_H

#include <string>

/* TCP: listens on address:port (the instruments' port is 7777); every connection
 * gets a thread of its own. */
int sim_tcp_listen(const std::string &address, int port, std::string &err);

#endif
