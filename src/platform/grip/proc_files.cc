// Small readers of /proc files, and the psinfo record of a live process from
// the shared process-record source.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/grip/grip_impl.h"
#include "platform/procfs/procfs_source.h"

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

namespace {

// Whether pid is a process ID rather than the ID of another thread of a
// process (which /proc also answers for, under its own ID).
bool is_process_id(pid_t pid) {
    std::string status;
    if (!read_file("/proc/" + std::to_string(pid) + "/status", status)) return true;
    size_t at = status.find("\nTgid:");
    return at == std::string::npos || std::atoi(status.c_str() + at + 6) == pid;
}

// A process whose main thread has ended (pthread_exit) keeps its address
// space in its other threads, though /proc shows none for the main thread:
// its sizes, arguments and stack come from a live thread.
void take_address_space_from_a_thread(pid_t pid, procfs::psinfo_t* ps) {
    if (ps->pr_nlwp == 0 || ps->pr_size != 0 || ps->pr_rssize != 0) return;
    for (pid_t tid : list_threads(pid)) {
        procfs::stat_fields st;
        if (tid == pid || procfs::read_stat(pid, tid, st) != 0 || st.vsize == 0) continue;
        std::string dir = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
        ps->pr_size = st.vsize / 1024;
        ps->pr_rssize = static_cast<uint64_t>(st.rss) * static_cast<uint64_t>(getpagesize()) / 1024;
        std::string args;
        if (read_file(dir + "/cmdline", args) && !args.empty()) {
            int argc = 0;
            for (char& c : args)
                if (c == '\0') {
                    ++argc;
                    c = ' ';
                }
            while (!args.empty() && args.back() == ' ') args.pop_back();
            std::memset(ps->pr_psargs, 0, sizeof ps->pr_psargs);
            std::memcpy(ps->pr_psargs, args.data(),
                        std::min(args.size(), sizeof ps->pr_psargs - 1));
            ps->pr_argc = argc;
        }
        if (st.startstack != 0) {
            ps->pr_dmodel = elf_file_dmodel(dir + "/exe");
            if (ps->pr_dmodel == procfs::PR_MODEL_UNKNOWN)
                ps->pr_dmodel = st.startstack < (uint64_t{1} << 32) ? procfs::PR_MODEL_ILP32
                                                                    : procfs::PR_MODEL_LP64;
            uint64_t word = ps->pr_dmodel == procfs::PR_MODEL_ILP32 ? 4 : 8;
            ps->pr_argv = st.startstack + word;
            ps->pr_envp = ps->pr_argv + (static_cast<uint64_t>(ps->pr_argc) + 1) * word;
        }
        return;
    }
}

}  // namespace

// A thread ID names no process here: it answers as a process that is not
// there, as taskwait's /proc look-up does for an ID that is not a process's.
int read_proc_psinfo(pid_t pid, procfs::psinfo_t* ps) {
    if (!is_process_id(pid)) return ENOENT;
    // Always the live /proc: the records must describe the process the layer holds.
    std::unique_ptr<procfs::source> src = procfs::open_live_source(procfs::live_detail::exact);
    procfs::record_status st = src->read_psinfo(std::to_string(pid), *ps);
    if (st.error == ESRCH) return ENOENT;
    if (st.error == 0) take_address_space_from_a_thread(pid, ps);
    return st.error;
}

}  // namespace grip_detail
