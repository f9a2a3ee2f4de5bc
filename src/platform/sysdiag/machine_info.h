// What the diagnostics report knows of a machine, read from /proc and /sys.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

namespace sysdiag {

struct cpu_info {
    int id = -1;        // logical processor number
    int socket = -1;    // physical package, -1 when unknown
    int core = -1;      // core within the package, -1 when unknown
    double mhz = 0;     // current clock, 0 when unknown
    std::string model;  // model name as the processor reports it
};

struct cache_info {
    int level = 0;
    std::string type;    // Data, Instruction, Unified
    std::string size;    // as the kernel prints it, e.g. "32K"
    int ways = 0;        // associativity, 0 when unknown
    int line = 0;        // line size in bytes, 0 when unknown
    std::string shared;  // processors sharing it, e.g. "0-1"
};

struct pci_device {
    std::string slot;  // domain:bus:device.function
    unsigned vendor = 0, device = 0, class_code = 0;
    std::string name;  // from the PCI ID database when present
};

struct machine_info {
    std::string vendor, product;  // firmware tables; empty when absent
    std::string bios_vendor, bios_version, bios_date;
    std::string os;  // kernel name, release, machine
    // Installed memory: the online memory blocks, else MemTotal (what the kernel manages).
    uint64_t memory_kb = 0;
    std::vector<cpu_info> cpus;
    std::vector<cache_info> caches;  // those of processor 0
    std::vector<pci_device> pci;
    std::vector<std::string> problems;  // what could not be read
};

// Adds the processors described in /proc/cpuinfo text to `m.cpus`.
void parse_cpuinfo(std::istream& in, machine_info& m);
// Sets `m.memory_kb` from /proc/meminfo text; false when MemTotal is missing.
bool parse_meminfo(std::istream& in, machine_info& m);
// Reads the PCI ID database text: the names of the vendors and devices of `devs`, as
// "vendor:device" -> "Device" and vendor -> "Vendor".  Malformed lines are skipped.
void parse_pci_ids(std::istream& in, const std::vector<pci_device>& devs,
                   std::map<unsigned, std::string>& vendors,
                   std::map<unsigned, std::string>& names);

// Reads the machine under `root` ("/" for this one; tests use a copy).
// Never fails: what cannot be read is left empty and named in `problems`.
machine_info gather_machine_info(const std::string& root = "/");

// True when processors and memory are known.
bool has_basics(const machine_info& m);

}  // namespace sysdiag
