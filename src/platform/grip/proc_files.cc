// Small readers of /proc files, and the psinfo record of a live process from
// the shared process-record source.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "grip_impl.h"
#include "procfs_source.h"

namespace grip_detail {

bool read_file(const std::string& path, std::string& out) {
    unique_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    out.clear();
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
    }
}

char elf_file_dmodel(const std::string& path) {
    // Paths may come from a core file: never wait on opening (a FIFO), read only files.
    unique_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    unsigned char ident[EI_NIDENT];
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        pread(fd.get(), ident, sizeof ident, 0) != sizeof ident ||
        std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return procfs::PR_MODEL_UNKNOWN;
    if (ident[EI_CLASS] == ELFCLASS64) return procfs::PR_MODEL_LP64;
    if (ident[EI_CLASS] == ELFCLASS32) return procfs::PR_MODEL_ILP32;
    return procfs::PR_MODEL_UNKNOWN;
}

int read_proc_psinfo(pid_t pid, procfs::psinfo_t* ps) {
    // Always the live /proc: the records must describe the process the layer holds.
    std::unique_ptr<procfs::source> src = procfs::open_live_source(procfs::live_detail::exact);
    procfs::record_status st = src->read_psinfo(std::to_string(pid), *ps);
    if (st.error == ESRCH) return ENOENT;
    return st.error;
}

}  // namespace grip_detail
