// Watching a process for its end on Linux: a process file descriptor per process.
#pragma once

#include <sys/types.h>

#include <string>

namespace taskwait {

// What opening a watch gave.
struct watch {
    int fd = -1;  // pollable descriptor: POLLIN once the process has ended
    pid_t pid = 0;
    bool system = false;  // a kernel thread: it never ends, there is nothing to watch
    int error = 0;        // errno when fd is -1; ENOENT: no such process
};

// Opens a watch on the process whose /proc directory is `dir`. The directory
// is read through its own descriptor, so that the watch is on that very
// process even if its ID is reused meanwhile.
watch open_watch(const std::string& dir);

// Whether the watched process has not yet been reaped (its records can still be read).
bool still_unreaped(int fd);

}  // namespace taskwait
