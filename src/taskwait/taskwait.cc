// taskwait: descriptor room, the poll table of process watches, and the reports.
#include "taskwait.h"

#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "process_watch.h"
#include "procfs_source.h"

namespace taskwait {
namespace {

const char* program_name(const char* argv0) {
    if (!argv0) return "taskwait";
    const char* slash = std::strrchr(argv0, '/');
    return slash ? slash + 1 : argv0;
}

int count_open_descriptors() {
    DIR* d = opendir("/proc/self/fd");
    if (!d) return 0;
    int n = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n - 1;  // the listing's own descriptor
}

// Makes room for `operands` more descriptors; false when the limit cannot be raised.
bool descriptor_room(int operands) {
    rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return true;
    rlim_t need = static_cast<rlim_t>(operands) + static_cast<rlim_t>(count_open_descriptors()) + 5;
    if (rl.rlim_cur >= need) return true;
    rl.rlim_cur = need;
    return setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

// The operand's /proc directory, as the 100-byte path buffer of its psinfo
// file would hold it.
std::string process_dir(const char* operand) {
    std::string path = std::strchr(operand, '/') ? operand : std::string("/proc/") + operand;
    path += "/psinfo";
    if (path.size() > 99) path.resize(99);
    if (path.ends_with("/psinfo")) path.resize(path.size() - 7);
    return path;
}

void report_end(const char* operand, pid_t pid, int fd) {
    procfs::psinfo_t ps;
    // The record counts only while the process is still unreaped: before that
    // its ID cannot have passed to another process.
    // The live /proc always: the record must be of the very process watched.
    std::unique_ptr<procfs::source> live = procfs::open_live_source(procfs::live_detail::listing);
    procfs::record_status st = live->read_psinfo(std::to_string(pid), ps);
    if (st && ps.pr_nlwp == 0 && still_unreaped(fd))
        std::printf("%s: terminated, wait status 0x%.4x\n", operand,
                    static_cast<unsigned>(ps.pr_wstat));
    else
        std::printf("%s: terminated\n", operand);
}

}  // namespace

int run(int argc, char** argv) {
    const char* name = program_name(argc > 0 ? argv[0] : nullptr);
    int first = 1;
    bool verbose = argc > 1 && std::strcmp(argv[1], "-v") == 0;
    if (verbose) first = 2;
    int operands = argc - first;
    if (operands <= 0) {
        std::fprintf(stderr, "usage:\t%s [-v] pid ...\n", name);
        std::fprintf(stderr, "  (wait for processes to terminate)\n");
        std::fprintf(stderr, "  -v: verbose; report terminations to standard out\n");
        return 2;
    }
    if (!descriptor_room(operands)) {
        std::fprintf(stderr, "%s: insufficient file descriptors\n", name);
        return 2;
    }
    auto* table = static_cast<pollfd*>(std::calloc(static_cast<size_t>(operands), sizeof(pollfd)));
    auto* pids = static_cast<pid_t*>(std::calloc(static_cast<size_t>(operands), sizeof(pid_t)));
    auto* system = static_cast<bool*>(std::calloc(static_cast<size_t>(operands), sizeof(bool)));
    if (!table || !pids || !system) {
        std::perror("malloc");
        return 2;
    }
    int open_count = 0;
    for (int i = 0; i < operands; ++i) {
        const char* operand = argv[first + i];
        table[i].fd = -1;
        watch w = open_watch(process_dir(operand));
        if (w.fd < 0) {
            if (w.error == ENOENT) {
                std::fprintf(stderr, "%s: no such process: %s\n", name, operand);
            } else {
                errno = w.error;
                std::perror(operand);
            }
            continue;
        }
        // A process descriptor becomes readable when its process ends.
        table[i] = {w.fd, POLLIN, 0};
        pids[i] = w.pid;
        system[i] = w.system;
        ++open_count;
    }
    while (open_count > 0) {
        // A kernel thread's entry is invalid at once, as its record cannot be polled.
        bool invalid = false;
        for (int i = 0; i < operands; ++i)
            if (table[i].fd >= 0 && system[i]) {
                table[i].revents = POLLNVAL;
                invalid = true;
            }
        while (!invalid && poll(table, static_cast<nfds_t>(operands), -1) < 0) {
            if (errno == EAGAIN) {
                sleep(2);
                continue;
            }
            if (errno == EINTR) continue;
            std::perror("poll");
            return 2;
        }
        for (int i = 0; i < operands; ++i) {
            short ev = table[i].revents;
            // Nothing, or only priority data, is not an end. A process
            // descriptor signals the end by becoming readable, so its
            // requested events stay as they are.
            if (table[i].fd < 0 || (ev & ~POLLPRI) == 0) {
                table[i].revents = 0;
                continue;
            }
            const char* operand = argv[first + i];
            if (verbose) {
                if (ev & (POLLIN | POLLHUP))
                    report_end(operand, pids[i], table[i].fd);
                else if (ev & POLLNVAL)
                    std::printf("%s: system process\n", operand);
                else
                    std::printf("%s: unknown error\n", operand);
                std::fflush(stdout);
            }
            --open_count;
            close(table[i].fd);
            table[i].fd = -1;
            table[i].revents = 0;
        }
    }
    std::free(table);
    std::free(pids);
    std::free(system);
    return 0;
}

}  // namespace taskwait
