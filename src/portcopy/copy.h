// The copy loop: blocks of 1024 bytes from the job to the port, with status checks.
#pragma once

#include <chrono>

#include "portcopy/status.h"

namespace portcopy {

struct copy_settings {
    int in = 0;                              // the job
    int out = 1;                             // the port
    int log = 2;                             // where status reports and rate reports go
    unsigned timeout = 0;                    // seconds allowed for one write; 0 for none
    bool rate_report = false;                // -r: characters per second after each block
    std::chrono::milliseconds pause{15000};  // between status queries while a problem lasts
    status_fn status = always_ready;
};

// Writes one status report as "%s\n" and synchronises `fd` to its device.
void log_message(int fd, const char* text);

// Copies the job to the port until the end of the job (or a read error); returns 0.
// A write that fails other than by an interruption ends the program with status 129.
int copy_job(const copy_settings& s);

}  // namespace portcopy
