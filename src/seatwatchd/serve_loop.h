// The service loop of both start modes: it serves requests from the RPC library's
// descriptors, bounds what client connections may hold, and under the service
// framework asks every idle period whether it may exit.
#pragma once

#include <chrono>

#include "seatwatchd/connections.h"

namespace seatwatchd {

// What the loop does besides serving.
struct loop_settings {
    bool idle_check = false;  // started by the service framework: exit once idle
    std::chrono::seconds idle_period{120};
    connection_limits limits;
};

// Serves until an idle check decides to exit (returns true) or polling fails (returns
// false).  Timed by the poll itself, with no alarm: the C library's utmpx functions
// take over alarm() and SIGALRM while they lock the database, which would postpone
// the checks.
bool serve(const loop_settings& s);

// One round of the loop: waits for the library's descriptors at most `timeout` (null:
// for ever), serves those ready, and brings `connections` up to date (which must have
// noted the endpoints).  Returns the number of ready descriptors, or -1 when polling
// failed (errno says why).
int serve_round(connection_table& connections, const timespec* timeout);

}  // namespace seatwatchd
