// A process's user and group IDs through its process descriptor (PIDFD_GET_INFO, Linux
// 6.13 and later): far cheaper than having the kernel render /proc/PID/status.
#pragma once

#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>

#include "platform/procfs/linux_proc_text.h"

namespace procfs {

// The credentials part of the kernel's pidfd information.
struct pidfd_creds {
    uint64_t mask;
    uint64_t cgroupid;
    uint32_t pid, tgid, ppid;
    uint32_t ruid, rgid, euid, egid, suid, sgid, fsuid, fsgid;
    uint32_t spare;
};
static_assert(sizeof(pidfd_creds) == 64);
inline constexpr unsigned long PIDFD_GET_INFO_64 = _IOWR(0xFF, 11, pidfd_creds);
inline constexpr uint64_t PIDFD_INFO_CREDS = 1u << 1;

// Sets the real and effective IDs of `out` from the process descriptor `fd`: 0, ESRCH
// when the process has ended, or another errno value (ENOTTY, EINVAL, ...) when the
// kernel cannot answer the request.
inline int pidfd_read_ids(int fd, status_fields& out) {
    pidfd_creds info{};
    info.mask = PIDFD_INFO_CREDS;
    if (::ioctl(fd, PIDFD_GET_INFO_64, &info) != 0) return errno == ESRCH ? ESRCH : errno;
    if (!(info.mask & PIDFD_INFO_CREDS)) return ENOTTY;
    out.uid = info.ruid;
    out.euid = info.euid;
    out.gid = info.rgid;
    out.egid = info.egid;
    out.have_ids = true;
    return 0;
}

}  // namespace procfs
