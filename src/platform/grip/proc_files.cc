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

void unique_fd::reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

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

bool read_proc_stat(pid_t pid, std::string& comm, std::vector<std::string>& fields) {
    std::string text;
    if (!read_file("/proc/" + std::to_string(pid) + "/stat", text)) return false;
    size_t open_paren = text.find('(');
    size_t close_paren = text.rfind(')');
    if (open_paren == std::string::npos || close_paren == std::string::npos ||
        close_paren < open_paren) {
        errno = EIO;
        return false;
    }
    comm = text.substr(open_paren + 1, close_paren - open_paren - 1);
    fields.clear();
    size_t i = close_paren + 1;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) ++i;
        size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\n') ++j;
        if (j > i) fields.push_back(text.substr(i, j - i));
        i = j;
    }
    return true;
}

long long stat_field(const std::vector<std::string>& fields, int n) {
    size_t idx = static_cast<size_t>(n - 3);
    if (n < 3 || idx >= fields.size()) return 0;
    return std::strtoll(fields[idx].c_str(), nullptr, 10);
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
