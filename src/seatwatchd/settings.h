// Where seatwatchd finds login entries and terminal devices on Linux, and how long it
// waits for requests when the service framework started it.
#pragma once

#include <array>
#include <string>

namespace seatwatchd {

// The service's settings: this platform's fixed names, and the two values the
// environment may change (see settings_from_environment).
struct settings {
    // The utmpx database; empty means the system's own (/var/run/utmp).
    std::string utmpx_file;
    // Put before a line name to name its terminal device.
    std::string device_prefix = "/dev/";
    // A line whose name begins with this is a console line.
    std::string console_line = "console";
    // The console's input devices: every mouse, and the foreground virtual terminal.
    std::array<std::string, 2> console_devices{"/dev/input/mice", "/dev/tty0"};
    // Seconds between idle checks when started by the service framework.
    unsigned idle_seconds = 120;
    // Seconds a client connection may stay silent in the middle of a call.
    unsigned stall_seconds = 30;
    // Client connections open at once; above it the one heard from longest ago closes.
    unsigned max_connections = 128;
};

// The settings, with SEATWATCHD_UTMPX naming another database file,
// SEATWATCHD_IDLE_SECONDS (1 to 120) another idle period, SEATWATCHD_STALL_SECONDS
// (1 to 3600) another stall time-out and SEATWATCHD_MAX_CONNECTIONS (1 to 4096)
// another limit of connections; other values are ignored.
settings settings_from_environment();

}  // namespace seatwatchd
