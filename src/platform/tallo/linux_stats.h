// The figures of this machine's /proc and /sys files that the live source publishes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tallo {

// One processor's line of /proc/stat, in clock ticks.
struct cpu_ticks {
    int cpu = 0;
    std::uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
                  steal = 0;
};

// System-wide lines of /proc/stat.
struct proc_stat {
    std::vector<cpu_ticks> cpus;
    std::uint64_t btime = 0, processes = 0, procs_running = 0, procs_blocked = 0;
};

// Per-processor sums of a counter table (/proc/interrupts, /proc/softirqs).
struct cpu_counters {
    std::map<int, std::uint64_t> total;  // every per-processor row
    std::map<int, std::uint64_t> calls;  // the "CAL" row
    std::uint64_t spurious = 0;          // the "ERR" and "MIS" rows
};

// One line of /proc/diskstats.
struct disk_line {
    unsigned major = 0, minor = 0;
    std::string name;
    std::uint64_t reads = 0, sectors_read = 0, writes = 0, sectors_written = 0, in_flight = 0,
                  io_ms = 0, weighted_ms = 0;
};

// Parsers of the files' text; what they cannot understand they leave out.
proc_stat parse_proc_stat(std::string_view text);
cpu_counters parse_cpu_counters(std::string_view text);
std::map<std::string, std::uint64_t> parse_meminfo(std::string_view text);  // kB values
std::vector<disk_line> parse_diskstats(std::string_view text);

}  // namespace tallo
