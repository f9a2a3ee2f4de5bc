// The report layout: a header block, then one titled table per subject.
#include "platform/sysdiag/report.h"

#include <string>

namespace sysdiag {
namespace {

// Prints a machine_info as fixed-width text. write_report writes the summary lines and the
// processor table at every verbosity, then passes the same stream to the cache, PCI and firmware
// sections when verbosity is 1 or more. A table spells out its column widths separately for
// heading, rule and rows, so those formats have to change together. Unknown values mostly appear
// as a dash, and an absent subject as a short sentence.
constexpr int width = 78;

// Centres the title in 78 columns, with an odd leftover going to the right. "Caches of processor
// 0" takes 23 columns with its two blanks, so 27 signs precede it and 28 follow. The title with
// its blanks must fit the width, or the fill counts turn negative.
void section(std::FILE* out, const char* title) {
    std::string t = std::string(" ") + title + " ";
    int left = (width - static_cast<int>(t.size())) / 2;
    int right = width - left - static_cast<int>(t.size());
    std::fprintf(out, "\n%s%s%s\n", std::string(left, '=').c_str(), t.c_str(),
                 std::string(right, '=').c_str());
}

std::string or_dash(const std::string& s) {
    return s.empty() ? "-" : s;
}
// Zero is a real socket or core number, so only negative values count as unknown.
std::string num_or_dash(int v) {
    return v < 0 ? "-" : std::to_string(v);
}

void processors(std::FILE* out, const machine_info& m) {
    section(out, "Processors");
    std::fprintf(out, "%4s  %6s  %4s  %8s  %s\n", "CPU", "Socket", "Core", "MHz", "Model");
    std::fprintf(out, "%4s  %6s  %4s  %8s  %s\n", "----", "------", "----", "--------", "-----");
    for (const auto& c : m.cpus) {
        // Starts as the dash, which stays when the clock is unknown; a known clock is rounded,
        // 2999.6 printing as 3000.
        char mhz[32] = "-";
        if (c.mhz > 0) std::snprintf(mhz, sizeof mhz, "%.0f", c.mhz);
        std::fprintf(out, "%4d  %6s  %4s  %8s  %s\n", c.id, num_or_dash(c.socket).c_str(),
                     num_or_dash(c.core).c_str(), mhz, or_dash(c.model).c_str());
    }
}

void caches(std::FILE* out, const machine_info& m) {
    section(out, "Caches of processor 0");
    if (m.caches.empty()) {
        std::fprintf(out, "No cache information.\n");
        return;
    }
    std::fprintf(out, "%5s  %-11s  %6s  %4s  %4s  %s\n", "Level", "Type", "Size", "Ways", "Line",
                 "Shared by");
    std::fprintf(out, "%5s  %-11s  %6s  %4s  %4s  %s\n", "-----", "-----------", "------", "----",
                 "----", "---------");
    // For ways and line size 0 means unknown, unlike the socket and core columns. The temporary
    // strings behind c_str() live until the fprintf call is complete.
    for (const auto& c : m.caches)
        std::fprintf(out, "%5d  %-11s  %6s  %4s  %4s  %s\n", c.level, or_dash(c.type).c_str(),
                     or_dash(c.size).c_str(), c.ways ? std::to_string(c.ways).c_str() : "-",
                     c.line ? std::to_string(c.line).c_str() : "-", or_dash(c.shared).c_str());
}

void pci(std::FILE* out, const machine_info& m) {
    section(out, "PCI devices");
    if (m.pci.empty()) {
        std::fprintf(out, "No PCI devices.\n");
        return;
    }
    std::fprintf(out, "%-12s  %-6s  %-9s  %s\n", "Slot", "Class", "ID", "Device");
    std::fprintf(out, "%-12s  %-6s  %-9s  %s\n", "------------", "------", "---------", "------");
    for (const auto& d : m.pci)
        std::fprintf(out, "%-12s  %06x  %04x:%04x  %s\n", d.slot.c_str(), d.class_code, d.vendor,
                     d.device, d.name.c_str());
}

void firmware(std::FILE* out, const machine_info& m) {
    section(out, "Firmware");
    if (m.bios_vendor.empty() && m.bios_version.empty() && m.bios_date.empty()) {
        std::fprintf(out, "No DMI firmware information.\n");
        return;
    }
    std::fprintf(out, "Vendor:  %s\nVersion: %s\nDate:    %s\n", or_dash(m.bios_vendor).c_str(),
                 or_dash(m.bios_version).c_str(), or_dash(m.bios_date).c_str());
}

}  // namespace

void write_report(std::FILE* out, const machine_info& m, int verbosity) {
    std::string model = m.vendor;
    // The joining blank appears only when a vendor comes first, so a product alone has no leading
    // blank.
    if (!m.product.empty()) model += (model.empty() ? "" : " ") + m.product;
    std::fprintf(out, "System Configuration: %s\n", model.empty() ? "unknown" : model.c_str());
    std::fprintf(out, "Operating system: %s\n", or_dash(m.os).c_str());
    if (m.memory_kb)
        std::fprintf(out, "Memory size: %llu Megabytes\n",
                     static_cast<unsigned long long>(m.memory_kb / 1024));
    else
        std::fprintf(out, "Memory size: unknown\n");
    std::fprintf(out, "Processors: %zu\n", m.cpus.size());
    processors(out, m);
    if (verbosity >= 1) {
        caches(out, m);
        pci(out, m);
        firmware(out, m);
    }
}

}  // namespace sysdiag
