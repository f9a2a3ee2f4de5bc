// The largest process ID from /proc/sys/kernel/pid_max, the open descriptors from /proc/self/fd.
#include "platform/procfs/limits.h"

#include <dirent.h>

#include <cerrno>
#include <cstdio>

#include "platform/handle/unique_dir.h"

namespace procfs {

int largest_pid(long& out) {
    std::FILE* f = std::fopen("/proc/sys/kernel/pid_max", "re");
    if (!f) return errno;
    long max = 0;
    bool read = std::fscanf(f, "%ld", &max) == 1 && max > 1;
    std::fclose(f);
    if (!read) return EIO;
    out = max - 1;
    return 0;
}

int open_descriptors(int& out) {
    handle::unique_dir d(::opendir("/proc/self/fd"));
    if (!d) return errno;
    int n = 0;
    while (dirent* e = ::readdir(d.get()))
        if (e->d_name[0] != '.') ++n;
    out = n - 1;  // the listing's own descriptor
    return 0;
}

}  // namespace procfs
