// Fuzz target: /proc/cpuinfo, /proc/meminfo and PCI name database text of any shape.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "platform/sysdiag/machine_info.h"
#include "platform/sysdiag/report.h"

// Runs one input through three parsers, each with its own stream so that all of them start at the
// beginning of the text. The machine record filled by the first two is then written to /dev/null
// as a report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    sysdiag::machine_info m;
    std::istringstream a(text), b(text), c(text);
    sysdiag::parse_cpuinfo(a, m);
    sysdiag::parse_meminfo(b, m);
    std::map<unsigned, std::string> vendors, names;
    std::vector<sysdiag::pci_device> devs(1);
    // Gives the name lookup one device with a vendor set.
    devs[0].vendor = 0x8086;
    sysdiag::parse_pci_ids(c, devs, vendors, names);
    std::FILE* null = std::fopen("/dev/null", "w");
    sysdiag::write_report(null, m, 1);
    std::fclose(null);
    return 0;
}
