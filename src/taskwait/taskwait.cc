// taskwait: descriptor room, the poll table of process watches, and the reports.
#include "taskwait/taskwait.h"

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/command/command.h"
#include "platform/procfs/limits.h"
#include "platform/procfs/process_watch.h"
#include "platform/procfs/procfs_source.h"

namespace taskwait {
namespace {

// Makes room for `operands` more descriptors; false when the limit cannot be raised.
bool descriptor_room(int operands) {
    rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return true;
    int open = 0;
    if (procfs::open_descriptors(open) != 0) open = 0;
    rlim_t need = static_cast<rlim_t>(operands) + static_cast<rlim_t>(open) + 5;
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
    if (st && ps.pr_nlwp == 0 && procfs::still_unreaped(fd))
        std::printf("%s: terminated, wait status 0x%.4x\n", operand,
                    static_cast<unsigned>(ps.pr_wstat));
    else
        std::printf("%s: terminated\n", operand);
}

// One operand being waited for; `watch.fd` is empty once it has been reported.
struct entry {
    const char* operand;
    procfs::watch watch;
};

// Opens the watches, saying which operands are no processes.
std::vector<entry> open_watches(char** operands, int count) {
    std::vector<entry> entries;
    entries.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const char* operand = operands[i];
        procfs::watch w = procfs::open_watch(process_dir(operand));
        if (!w.fd) {
            if (w.error == ENOENT) {
                command::warnx("no such process: %s", operand);
            } else {
                errno = w.error;
                std::perror(operand);
            }
            continue;
        }
        entries.push_back({operand, std::move(w)});
    }
    return entries;
}

// Waits until some entry has an event; false (with errno) when poll fails for good.  A
// kernel thread's entry is invalid at once, as its record cannot be polled.
bool wait_for_events(std::vector<pollfd>& table, const std::vector<entry>& entries) {
    bool invalid = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        table[i].revents = 0;
        if (entries[i].watch.fd && entries[i].watch.system) {
            table[i].revents = POLLNVAL;
            invalid = true;
        }
    }
    while (!invalid && poll(table.data(), static_cast<nfds_t>(table.size()), -1) < 0) {
        if (errno == EAGAIN) {
            sleep(2);
            continue;
        }
        if (errno != EINTR) return false;
    }
    return true;
}

// Reports an end, at once: the reports of a long wait are not held back.
void report(const entry& e, short ev) {
    if (ev & (POLLIN | POLLHUP))
        report_end(e.operand, e.watch.pid, e.watch.fd.get());
    else if (ev & POLLNVAL)
        std::printf("%s: system process\n", e.operand);
    else
        std::printf("%s: unknown error\n", e.operand);
    command::flush_output();
}

}  // namespace

int run(int argc, char** argv) {
    const char* name = command::set_name_from(argc > 0 ? argv[0] : nullptr, "taskwait");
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
        command::warnx("insufficient file descriptors");
        return 2;
    }
    std::vector<entry> entries = open_watches(argv + first, operands);
    // A process descriptor becomes readable when its process ends.
    std::vector<pollfd> table;
    for (const entry& e : entries) table.push_back({e.watch.fd.get(), POLLIN, 0});
    size_t open_count = entries.size();
    while (open_count > 0) {
        if (!wait_for_events(table, entries)) {
            std::perror("poll");
            return 2;
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            // Nothing, or only priority data, is not an end. A process descriptor signals
            // the end by becoming readable, so its requested events stay as they are.
            short ev = table[i].revents;
            if (!entries[i].watch.fd || (ev & ~POLLPRI) == 0) continue;
            if (verbose) report(entries[i], ev);
            --open_count;
            entries[i].watch.fd.reset();
            table[i].fd = -1;
        }
    }
    return 0;
}

}  // namespace taskwait
