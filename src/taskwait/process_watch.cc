// Process watches: the /proc directory read through its descriptor, then pidfd_open.
#include "process_watch.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace taskwait {
namespace {

constexpr unsigned long PF_KTHREAD = 0x00200000;

// The process ID and kernel-thread flag from <dir>/stat; an errno value on failure.
int read_stat(int dirfd, pid_t* pid, bool* kthread) {
    int fd = openat(dirfd, "stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    int e = errno;
    close(fd);
    if (n <= 0) return n < 0 ? e : EIO;
    buf[n] = '\0';
    char* close_paren = std::strrchr(buf, ')');
    if (!close_paren) return EIO;
    *pid = static_cast<pid_t>(std::atoi(buf));
    // After the command name: state, ppid, pgrp, session, tty, tpgid, flags.
    char* p = close_paren + 1;
    for (int field = 0; field < 6 && p; ++field) p = std::strchr(p + 1, ' ');
    *kthread = p && (std::strtoul(p + 1, nullptr, 10) & PF_KTHREAD);
    return 0;
}

}  // namespace

watch open_watch(const std::string& dir) {
    watch w;
    int dirfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) {
        w.error = errno;
        return w;
    }
    // Only a process's own /proc directory has a psinfo file: not the root of
    // /proc, a thread's directory (it has no task list) or any other directory.
    struct statfs fs;
    if (fstatfs(dirfd, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC ||
        faccessat(dirfd, "task", F_OK, 0) != 0) {
        close(dirfd);
        w.error = ENOENT;
        return w;
    }
    int e = read_stat(dirfd, &w.pid, &w.system);
    if (e != 0) {
        close(dirfd);
        w.error = e == ESRCH ? ENOENT : e;  // ESRCH: the process is gone
        return w;
    }
    if (w.system) {
        // Nothing to poll; the directory's descriptor stands in for the entry.
        w.fd = dirfd;
        return w;
    }
    int fd = static_cast<int>(syscall(SYS_pidfd_open, w.pid, 0));
    if (fd < 0) {
        // ESRCH: gone. A thread other than the leader is no process: older
        // kernels refuse it with EINVAL, newer ones with ENOENT.
        w.error = errno == ESRCH || errno == EINVAL ? ENOENT : errno;
        close(dirfd);
        return w;
    }
    // The directory still answering after pidfd_open means both are the same process.
    pid_t again = 0;
    bool kthread = false;
    e = read_stat(dirfd, &again, &kthread);
    close(dirfd);
    if (e != 0 || again != w.pid) {
        close(fd);
        w.error = ENOENT;
        return w;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    w.fd = fd;
    return w;
}

bool still_unreaped(int fd) {
    return syscall(SYS_pidfd_send_signal, fd, 0, nullptr, 0) == 0;
}

}  // namespace taskwait
