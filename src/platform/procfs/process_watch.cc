// Process watches: the /proc directory read through its descriptor, then pidfd_open.
#include "platform/procfs/process_watch.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/procfs/linux_proc_text.h"

namespace procfs {
namespace {

// Whether the /proc that holds the directory `dirfd` is the one of our own PID namespace:
// there, and only there, "self" names this process by its own ID.
bool in_our_namespace(int dirfd) {
    char link[32];
    ssize_t n = readlinkat(dirfd, "../self", link, sizeof link - 1);
    if (n <= 0) return false;
    link[n] = '\0';
    return std::to_string(getpid()) == link;
}

}  // namespace

watch open_watch(const std::string& dir) {
    watch w;
    handle::unique_fd dirfd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirfd) {
        w.error = errno;
        return w;
    }
    // Only a process's own /proc directory has a psinfo file: not the root of /proc, a
    // thread's directory (it has no task list) or any other directory.
    struct statfs fs;
    if (fstatfs(dirfd.get(), &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC ||
        faccessat(dirfd.get(), "task", F_OK, 0) != 0 || !in_our_namespace(dirfd.get())) {
        w.error = ENOENT;
        return w;
    }
    stat_fields st;
    if (int e = read_stat_at(dirfd.get(), st); e != 0) {
        w.error = e == ESRCH ? ENOENT : e;  // ESRCH: the process is gone
        return w;
    }
    w.pid = st.pid;
    w.system = is_kernel_thread(st);
    if (w.system) {
        // Nothing to poll; the directory's descriptor stands in for the entry.
        w.fd = std::move(dirfd);
        return w;
    }
    handle::unique_fd fd(static_cast<int>(syscall(SYS_pidfd_open, w.pid, 0)));
    if (!fd) {
        // ESRCH: gone. A thread other than the leader is no process: older kernels refuse
        // it with EINVAL, newer ones with ENOENT.
        w.error = errno == ESRCH || errno == EINVAL ? ENOENT : errno;
        return w;
    }
    // The directory still answering after pidfd_open means both are the same process.
    stat_fields again;
    if (read_stat_at(dirfd.get(), again) != 0 || again.pid != w.pid) {
        w.error = ENOENT;
        return w;
    }
    fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
    w.fd = std::move(fd);
    return w;
}

bool still_unreaped(int fd) {
    return syscall(SYS_pidfd_send_signal, fd, 0, nullptr, 0) == 0;
}

}  // namespace procfs
