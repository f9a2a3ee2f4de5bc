// Reads processors, memory, caches, PCI devices and firmware names of a machine.
#include "machine_info.h"

#include <sys/utsname.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace sysdiag {
namespace {

namespace fs = std::filesystem;

std::string trim(std::string s) {
    auto issp = [](unsigned char c) { return std::isspace(c); };
    s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), issp));
    s.erase(std::find_if_not(s.rbegin(), s.rend(), issp).base(), s.end());
    return s;
}

// First line of a small /sys file, trimmed; empty when unreadable.
std::string read_line(const fs::path& p) {
    std::ifstream f(p);
    std::string line;
    std::getline(f, line);
    return trim(line);
}

int read_int(const fs::path& p, int fallback = -1) {
    std::string s = read_line(p);
    try {
        return s.empty() ? fallback : std::stoi(s, nullptr, 0);
    } catch (...) {
        return fallback;
    }
}

void read_cpu_topology(const fs::path& root, machine_info& m) {
    for (auto& c : m.cpus) {
        fs::path cpu = root / "sys/devices/system/cpu" / ("cpu" + std::to_string(c.id));
        if (c.socket < 0) c.socket = read_int(cpu / "topology/physical_package_id");
        if (c.core < 0) c.core = read_int(cpu / "topology/core_id");
        if (c.mhz == 0) c.mhz = read_int(cpu / "cpufreq/scaling_cur_freq", 0) / 1000.0;
    }
}

void read_caches(const fs::path& root, machine_info& m) {
    fs::path dir = root / "sys/devices/system/cpu/cpu0/cache";
    std::error_code ec;
    std::vector<fs::path> idx;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().rfind("index", 0) == 0) idx.push_back(e.path());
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

// Names from the PCI ID database, "vendor:device" -> "Vendor Device".
std::map<unsigned, std::string> read_pci_names(const fs::path& root,
                                               const std::vector<pci_device>& devs,
                                               std::map<unsigned, std::string>& vendors) {
    std::map<unsigned, std::string> names;
    for (const char* db : {"usr/share/misc/pci.ids", "usr/share/hwdata/pci.ids"}) {
        std::ifstream f(root / db);
        if (!f) continue;
        std::string line;
        unsigned vendor = 0;
        bool want_vendor = false;
        while (std::getline(f, line)) {
            if (line.empty() || line[0] == '#') continue;
            if (line.rfind("C ", 0) == 0) break;  // device classes follow
            if (line[0] != '\t') {
                vendor = std::stoul(line.substr(0, 4), nullptr, 16);
                want_vendor = std::any_of(devs.begin(), devs.end(),
                                          [&](const pci_device& d) { return d.vendor == vendor; });
                if (want_vendor) vendors[vendor] = trim(line.substr(4));
            } else if (want_vendor && line.size() > 6 && line[1] != '\t') {
                unsigned dev = std::stoul(line.substr(1, 4), nullptr, 16);
                names[vendor << 16 | dev] = trim(line.substr(5));
            }
        }
        break;
    }
    return names;
}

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
    std::sort(m.pci.begin(), m.pci.end(),
              [](const pci_device& a, const pci_device& b) { return a.slot < b.slot; });
    std::map<unsigned, std::string> vendors;
    auto names = read_pci_names(root, m.pci, vendors);
    for (auto& d : m.pci) {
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
        try {
            if (key == "processor") {
                flush();
                cur.id = std::stoi(val);
            } else if (key == "model name" || (key == "cpu model" && cur.model.empty())) {
                cur.model = val;
            } else if (key == "cpu MHz") {
                cur.mhz = std::stod(val);
            } else if (key == "physical id") {
                cur.socket = std::stoi(val);
            } else if (key == "core id") {
                cur.core = std::stoi(val);
            }
        } catch (...) {
            // a malformed value leaves the field unknown
        }
    }
    flush();
}

bool parse_meminfo(std::istream& in, machine_info& m) {
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("MemTotal:", 0) != 0) continue;
        try {
            m.memory_kb = std::stoull(line.substr(9));
            return true;
        } catch (...) {
            return false;
        }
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
    if (root_path == "/") {
        struct utsname u;
        if (::uname(&u) == 0) m.os = std::string(u.sysname) + " " + u.release + " " + u.machine;
    } else {
        m.os = read_line(root / "proc/sys/kernel/ostype") + " " +
               read_line(root / "proc/sys/kernel/osrelease");
        m.os = trim(m.os);
    }
    if (std::ifstream f(root / "proc/cpuinfo"); f) {
        parse_cpuinfo(f, m);
        read_cpu_topology(root, m);
    }
    if (m.cpus.empty()) m.problems.push_back("cannot read processor information");
    if (std::ifstream f(root / "proc/meminfo"); !f || !parse_meminfo(f, m))
        m.problems.push_back("cannot read memory size");
    read_caches(root, m);
    read_pci(root, m);
    return m;
}

bool has_basics(const machine_info& m) {
    return !m.cpus.empty() && m.memory_kb != 0;
}

}  // namespace sysdiag
