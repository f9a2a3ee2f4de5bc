// What Linux tells through /proc of the system's and this process's limits: the largest
// process ID it hands out and the descriptors this process has open.
#pragma once

namespace procfs {

// The largest process ID the system hands out (one below kernel.pid_max): 0, or the
// errno value of the failure (EIO when the file does not hold a number above 1).
int largest_pid(long& out);

// The number of descriptors this process has open (/proc/self/fd, without the one the
// count itself uses): 0, or the errno value of the failure.
int open_descriptors(int& out);

}  // namespace procfs
