/* The instrument simulator on a loopback address that nobody else uses at the
 * time, for the curve and command tests that reach it over TCP. */
#ifndef CRYVA_TESTS_CF_SIM_ADDRESS_H
#define CRYVA_TESTS_CF_SIM_ADDRESS_H

#include "case_deadline.h"
#include "device_config.h"
#include "instsim_client.h"
#include "link_peer.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

/* Makes the simulator listen on a free loopback address and points the settings'
 * Ethernet connection at it; fails the case when no address could be had. The
 * simulator ends with the case if its deadline passes. */
inline void sim_listen_for(instsim::InstSim &sim, ConnectionSettings &settings)
{
    case_deadline_kill_with(sim.pid());
    std::string address, reply;
    for (int attempt = 0; attempt < 50 && address.empty(); attempt++) {
        std::string candidate = loopback_address();
        if (sim.try_command("tcp " + candidate, reply))
            address = candidate;
    }
    ASSERT_FALSE(address.empty()) << reply;
    settings.communication = COMM_ETHERNET;
    snprintf(settings.ethernet_address, sizeof settings.ethernet_address, "%s", address.c_str());
}

/* The same settings pointed at a loopback address where nothing listens. */
inline ConnectionSettings settings_to_nowhere(const ConnectionSettings &settings)
{
    ConnectionSettings nowhere = settings;
    nowhere.communication = COMM_ETHERNET;
    snprintf(nowhere.ethernet_address, sizeof nowhere.ethernet_address, "%s", loopback_address().c_str());
    return nowhere;
}

#endif
