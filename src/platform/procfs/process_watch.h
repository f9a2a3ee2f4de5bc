// Watching a process for its end: on Linux a process descriptor (pidfd) per process,
// opened through the process's own /proc directory.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/handle/unique_fd.h"

namespace procfs {

// What opening a watch gave.
struct watch {
    handle::unique_fd fd;  // pollable: POLLIN once the process has ended
    pid_t pid = 0;
    bool system = false;  // a kernel thread: it never ends, there is nothing to poll
    int error = 0;        // errno when fd is empty; ENOENT: no such process
};

// Opens a watch on the process whose /proc directory is `dir`.  Only a process's own
// directory in the /proc of this process's PID namespace counts: a thread's directory,
// another namespace's /proc or any other directory is ENOENT.  The directory is read
// through its own descriptor, so that the watch is on that very process even if its ID is
// reused meanwhile.  A kernel thread's watch holds the directory's descriptor instead of a
// process descriptor.
watch open_watch(const std::string& dir);

// Whether the process behind a process descriptor has not yet been reaped (its records
// can still be read).
bool still_unreaped(int fd);

}  // namespace procfs
