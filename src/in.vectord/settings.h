// Process-wide settings of the routing daemon and the constants all its parts share.
#pragma once

#include <netinet/in.h>

#include <cstdio>

namespace vectord {

inline constexpr int HOPCNT_INFINITY = 16;
inline constexpr int RIP6_PORT = 521;
inline constexpr int IPV6_MIN_MTU = 1280;

// Trace bits of `tracing`.
inline constexpr int ACTION_BIT = 1;
inline constexpr int INPUT_BIT = 2;
inline constexpr int OUTPUT_BIT = 4;

extern int supplier;             // advertise routes and process received ones
extern int dopoison;             // poisoned reverse (else plain split horizon)
extern int install;              // mirror learned routes into the kernel
extern int rip6_port;            // UDP port of RIPng
extern sockaddr_in6 allrouters;  // ff02::9, port rip6_port
extern int tracing;              // trace bits
extern FILE* ftrace;             // the trace stream, or null

// Puts every setting back to its initial value (start-up, and tests).
void settings_reset();

}  // namespace vectord
