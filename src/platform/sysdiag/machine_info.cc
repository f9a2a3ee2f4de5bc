// Reads processors, memory, caches, PCI devices and firmware names of a machine.
#include "platform/sysdiag/machine_info.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

namespace sysdiag {
namespace {

namespace fs = std::filesystem;

// Builds a machine_info from small text files under a root directory, so the same code serves the
// live system and a fixture tree. gather_machine_info drives the work: it reads the firmware and
// system names, parses cpuinfo, lets the topology reader fill what cpuinfo left unknown, settles
// the memory size, then lists caches and PCI devices. The cpuinfo, meminfo and PCI ID parsers take
// streams, so they do not depend on where the text comes from. Unreadable or malformed input
// leaves a field at its default; only missing processors or memory size add an entry to
// `problems`.
std::string trim(std::string s) {
    auto issp = [](unsigned char c) { return std::isspace(c); };
    s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), issp));
    s.erase(std::find_if_not(s.rbegin(), s.rend(), issp).base(), s.end());
    return s;
}

// A whole number in `s` (base 16 when `base` is 16; with base 0 a "0x" prefix says
// hexadecimal); false when there is none or it does not fit.  Never throws.
template <typename T>
bool parse_number(std::string_view s, T& out, int base = 10) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    // from_chars does not accept a "0x" prefix, so it is stripped here: "0x1f" is read as "1f" in
    // base 16.
    if (base == 0) {
        base = 10;
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
            base = 16;
            s.remove_prefix(2);
        }
    }
    T v{};
    // Only the start of the text has to be a number: "8388608 kB" gives 8388608. The result goes
    // through `v`, so `out` keeps its old value on failure.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc() || end == s.data()) return false;
    out = v;
    return true;
}

// Unlike parse_number this skips no leading blanks, so the caller passes trimmed text. Text after
// the number is ignored here too.
bool parse_decimal(std::string_view s, double& out) {
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end == s.data()) return false;
    out = v;
    return true;
}

// First line of a small /sys file, trimmed; empty when unreadable.
std::string read_line(const fs::path& p) {
    std::ifstream f(p);
    std::string line;
    std::getline(f, line);
    return trim(line);
}

// Base 0 lets one reader take both "64" and "0x8086". The number is parsed as a long long and then
// range-checked, so a value too large for an int gives the fallback instead of being cut short.
int read_int(const fs::path& p, int fallback = -1) {
    long long v = 0;
    if (!parse_number(read_line(p), v, 0) || v < INT_MIN || v > INT_MAX) return fallback;
    return static_cast<int>(v);
}

// Fills only fields that cpuinfo left at their unknown values, so it has to run after
// parse_cpuinfo has created the entries.
void read_cpu_topology(const fs::path& root, machine_info& m) {
    for (auto& c : m.cpus) {
        fs::path cpu = root / "sys/devices/system/cpu" / ("cpu" + std::to_string(c.id));
        if (c.socket < 0) c.socket = read_int(cpu / "topology/physical_package_id");
        if (c.core < 0) c.core = read_int(cpu / "topology/core_id");
        // The kernel gives this frequency in kHz; 2400000 becomes 2400 MHz. The fallback 0 keeps
        // the clock unknown.
        if (c.mhz == 0) c.mhz = read_int(cpu / "cpufreq/scaling_cur_freq", 0) / 1000.0;
    }
}

void read_caches(const fs::path& root, machine_info& m) {
    fs::path dir = root / "sys/devices/system/cpu/cpu0/cache";
    std::error_code ec;
    std::vector<fs::path> idx;
    // With an error code, a missing directory yields an empty range instead of an exception.
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().rfind("index", 0) == 0) idx.push_back(e.path());
    // Directory iteration has no defined order; sorting keeps the report stable between runs.
    std::sort(idx.begin(), idx.end());
    for (const auto& p : idx) {
        cache_info c;
        c.level = read_int(p / "level", 0);
        c.type = read_line(p / "type");
        c.size = read_line(p / "size");
        c.ways = read_int(p / "ways_of_associativity", 0);
        c.line = read_int(p / "coherency_line_size", 0);
        c.shared = read_line(p / "shared_cpu_list");
        m.caches.push_back(c);
    }
}

// Names from the PCI ID database, "vendor:device" -> "Device", vendor -> "Vendor".
void read_pci_names(const fs::path& root, const std::vector<pci_device>& devs,
                    std::map<unsigned, std::string>& vendors,
                    std::map<unsigned, std::string>& names) {
    // The first database that opens is used and the other is not consulted. The paths have no
    // leading slash because joining an absolute path would discard `root`.
    for (const char* db : {"usr/share/misc/pci.ids", "usr/share/hwdata/pci.ids"}) {
        std::ifstream f(root / db);
        if (!f) continue;
        parse_pci_ids(f, devs, vendors, names);
        return;
    }
}

// Installed memory in kilobytes from the online memory blocks; 0 when the machine
// does not show its blocks.
uint64_t installed_memory_kb(const fs::path& root) {
    fs::path dir = root / "sys/devices/system/memory";
    uint64_t block = 0;
    // The kernel prints the block size in hexadecimal without a prefix: "8000000" is 134217728
    // bytes, or 128 MB.
    if (!parse_number(read_line(dir / "block_size_bytes"), block, 16) || block == 0) return 0;
    uint64_t online = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        // Block directories are "memory" followed by a number. The length test comes before
        // name[6] is examined, and the digit test passes over other entries that share the prefix.
        if (name.rfind("memory", 0) == 0 && name.size() > 6 &&
            std::isdigit(static_cast<unsigned char>(name[6])) &&
            read_line(e.path() / "online") == "1")
            ++online;
    }
    // Bytes become kilobytes before the multiplication: 69 blocks of 134217728 bytes give 69 *
    // 131072 = 9043968.
    return online * (block / 1024);
}

// The base class is the top byte of the 24-bit class code, so 0x060100 selects 0x06, a bridge. The
// lower bytes play no part.
const char* class_name(unsigned cls) {
    switch (cls >> 16) {
        case 0x01:
            return "storage controller";
        case 0x02:
            return "network controller";
        case 0x03:
            return "display controller";
        case 0x04:
            return "multimedia controller";
        case 0x05:
            return "memory controller";
        case 0x06:
            return "bridge";
        case 0x07:
            return "communication controller";
        case 0x08:
            return "system peripheral";
        case 0x09:
            return "input device";
        case 0x0c:
            return "serial bus controller";
        case 0x0d:
            return "wireless controller";
        case 0x10:
            return "encryption controller";
        case 0x12:
            return "processing accelerator";
        default:
            return "device";
    }
}

void read_pci(const fs::path& root, machine_info& m) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root / "sys/bus/pci/devices", ec)) {
        pci_device d;
        d.slot = e.path().filename().string();
        d.vendor = read_int(e.path() / "vendor", 0);
        d.device = read_int(e.path() / "device", 0);
        d.class_code = read_int(e.path() / "class", 0);
        m.pci.push_back(d);
    }
    // Sorting by slot makes the device order independent of directory order.
    std::sort(m.pci.begin(), m.pci.end(),
              [](const pci_device& a, const pci_device& b) { return a.slot < b.slot; });
    std::map<unsigned, std::string> vendors, names;
    read_pci_names(root, m.pci, vendors, names);
    for (auto& d : m.pci) {
        // The key packs both numbers as parse_pci_ids does: vendor 0x8086 and device 0x7000 give
        // 0x80867000. A device name is stored only under a vendor that was itself stored, so the
        // vendor lookup below finds an entry.
        auto n = names.find(d.vendor << 16 | d.device);
        if (n != names.end())
            d.name = vendors[d.vendor] + " " + n->second;
        else
            d.name = class_name(d.class_code);
    }
}

}  // namespace

void parse_cpuinfo(std::istream& in, machine_info& m) {
    std::string line;
    cpu_info cur;
    // Ends one processor block. A block without a valid processor number is dropped, and resetting
    // `cur` keeps its values from leaking into the next block.
    auto flush = [&] {
        if (cur.id >= 0) m.cpus.push_back(cur);
        cur = cpu_info{};
    };
    while (std::getline(in, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) {
            if (trim(line).empty()) flush();
            continue;
        }
        std::string key = trim(line.substr(0, colon));
        std::string val = trim(line.substr(colon + 1));
        // A malformed value leaves the field unknown.
        if (key == "processor") {
            // A new processor number also ends the previous block, so blocks need no blank line
            // between them.
            flush();
            if (!parse_number(val, cur.id) || cur.id < 0) cur.id = -1;
        } else if (key == "model name" || (key == "cpu model" && cur.model.empty())) {
            // "model name" wins in either order: it overwrites an earlier "cpu model", while a
            // later "cpu model" is ignored once a model is set.
            cur.model = val;
        } else if (key == "cpu MHz") {
            parse_decimal(val, cur.mhz);
        } else if (key == "physical id") {
            parse_number(val, cur.socket);
        } else if (key == "core id") {
            parse_number(val, cur.core);
        }
    }
    // The last block may end at end of file without a blank line.
    flush();
}

bool parse_meminfo(std::istream& in, machine_info& m) {
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("MemTotal:", 0) != 0) continue;
        // The label "MemTotal:" is nine characters long; parse_number skips the padding after it.
        return parse_number(std::string_view(line).substr(9), m.memory_kb);
    }
    return false;
}

machine_info gather_machine_info(const std::string& root_path) {
    fs::path root(root_path);
    machine_info m;
    fs::path dmi = root / "sys/class/dmi/id";
    m.vendor = read_line(dmi / "sys_vendor");
    m.product = read_line(dmi / "product_name");
    m.bios_vendor = read_line(dmi / "bios_vendor");
    m.bios_version = read_line(dmi / "bios_version");
    m.bios_date = read_line(dmi / "bios_date");
    if (m.product.empty()) {
        // Device-tree machines name themselves here instead.
        std::string model = read_line(root / "proc/device-tree/model");
        m.product = model.c_str();  // the property ends in a NUL
    }
    // uname describes the running kernel, so it is used only for the real root. Any other root
    // takes its names from its own files, without the machine type.
    if (root_path == "/") {
        struct utsname u;
        if (::uname(&u) == 0) m.os = std::string(u.sysname) + " " + u.release + " " + u.machine;
    } else {
        m.os = read_line(root / "proc/sys/kernel/ostype") + " " +
               read_line(root / "proc/sys/kernel/osrelease");
        // Removes the joining blank when one or both of the files are missing.
        m.os = trim(m.os);
    }
    if (std::ifstream f(root / "proc/cpuinfo"); f) {
        parse_cpuinfo(f, m);
        read_cpu_topology(root, m);
    }
    if (m.cpus.empty()) m.problems.push_back("cannot read processor information");
    std::ifstream meminfo(root / "proc/meminfo");
    // MemTotal is read first and then replaced when the memory blocks give a size, so it serves as
    // the fallback.
    bool managed = meminfo && parse_meminfo(meminfo, m);
    if (uint64_t installed = installed_memory_kb(root))
        m.memory_kb = installed;
    else if (!managed)
        m.problems.push_back("cannot read memory size");
    read_caches(root, m);
    read_pci(root, m);
    return m;
}

void parse_pci_ids(std::istream& in, const std::vector<pci_device>& devs,
                   std::map<unsigned, std::string>& vendors,
                   std::map<unsigned, std::string>& names) {
    std::string line;
    unsigned vendor = 0;
    // Device lines carry no vendor number; they belong to the last vendor line. This flag says
    // whether that vendor is present in `devs`, so the maps stay small.
    bool want_vendor = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("C ", 0) == 0) break;  // device classes follow
        std::string_view v(line);
        if (line[0] != '\t') {
            // "vvvv  Vendor name"
            want_vendor = v.size() > 4 && parse_number(v.substr(0, 4), vendor, 16);
            want_vendor =
                want_vendor && std::any_of(devs.begin(), devs.end(),
                                           [&](const pci_device& d) { return d.vendor == vendor; });
            if (want_vendor) vendors[vendor] = trim(line.substr(4));
        } else if (want_vendor && line.size() > 6 && line[1] != '\t') {
            // "\tdddd  Device name"
            unsigned dev = 0;
            // Only the four characters after the tab are parsed, which is why a malformed number
            // such as "zzzz" skips just its own line.
            if (parse_number(v.substr(1, 4), dev, 16) && dev <= 0xffff)
                names[vendor << 16 | dev] = trim(line.substr(5));
        }
    }
}

bool has_basics(const machine_info& m) {
    return !m.cpus.empty() && m.memory_kb != 0;
}

}  // namespace sysdiag
