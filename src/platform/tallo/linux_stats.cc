// Parsers of /proc/stat, /proc/interrupts, /proc/softirqs, /proc/meminfo, /proc/diskstats.
#include "platform/tallo/linux_stats.h"

#include <cstdlib>
#include <sstream>

namespace tallo {
namespace {

// The views point into the caller's text, which must outlive them. A final newline adds no empty
// last line, but blank lines in between are returned as empty views.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::vector<std::string> words_of(std::string_view line) {
    std::vector<std::string> w;
    std::istringstream in{std::string(line)};
    std::string s;
    while (in >> s) w.push_back(s);
    return w;
}

// A decimal number making up the whole word.
bool number(const std::string& s, std::uint64_t& v) {
    // strtoull would accept leading blanks and a sign, so the first character must be a digit. The
    // end check refuses trailing characters: "12" passes, "12:" does not.
    if (s.empty() || s[0] < '0' || s[0] > '9') return false;
    char* end = nullptr;
    v = std::strtoull(s.c_str(), &end, 10);
    return *end == '\0';
}

}  // namespace

proc_stat parse_proc_stat(std::string_view text) {
    proc_stat ps;
    for (auto line : lines_of(text)) {
        auto w = words_of(line);
        if (w.size() < 2) continue;
        std::uint64_t v = 0;
        // The total line, plain "cpu", has only three characters and so is not taken for a
        // processor. It falls to the branch below, where its name matches nothing.
        if (w[0].size() > 3 && w[0].compare(0, 3, "cpu") == 0) {
            std::uint64_t n = 0;
            // The bound keeps the conversion to int in range.
            if (!number(w[0].substr(3), n) || n > 1u << 20) continue;
            cpu_ticks t;
            t.cpu = static_cast<int>(n);
            std::uint64_t* f[] = {&t.user,   &t.nice, &t.system,  &t.idle,
                                  &t.iowait, &t.irq,  &t.softirq, &t.steal};
            // A line with fewer than eight figures leaves the later ones at 0. A word that is not
            // a number is reset to 0, because number() may already have stored its leading digits.
            for (size_t i = 0; i < 8 && i + 1 < w.size(); i++)
                if (!number(w[i + 1], *f[i])) *f[i] = 0;
            ps.cpus.push_back(t);
        } else if (number(w[1], v)) {
            if (w[0] == "btime") ps.btime = v;
            if (w[0] == "processes") ps.processes = v;
            if (w[0] == "procs_running") ps.procs_running = v;
            if (w[0] == "procs_blocked") ps.procs_blocked = v;
        }
    }
    return ps;
}

cpu_counters parse_cpu_counters(std::string_view text) {
    cpu_counters c;
    auto lines = lines_of(text);
    if (lines.empty()) return c;
    // The heading names the processors of the columns, in order.
    std::vector<int> cpus;
    // Column position and processor number can differ. With the heading "CPU0 CPU2", a row "CAL: 5
    // 7" adds 5 to processor 0 and 7 to processor 2, in both total and calls.
    for (const auto& h : words_of(lines[0])) {
        std::uint64_t n = 0;
        if (h.size() > 3 && h.compare(0, 3, "CPU") == 0 && number(h.substr(3), n))
            cpus.push_back(static_cast<int>(n));
    }
    for (size_t i = 1; i < lines.size(); i++) {
        auto w = words_of(lines[i]);
        if (w.size() < 2 || w[0].back() != ':') continue;
        std::string row = w[0].substr(0, w[0].size() - 1);
        std::uint64_t v = 0;
        // These rows hold one count for the whole machine, so they must not be added to the first
        // column's processor.
        if (row == "ERR" || row == "MIS") {
            if (number(w[1], v)) c.spurious += v;
            continue;
        }
        for (size_t col = 0; col < cpus.size() && col + 1 < w.size(); col++) {
            // The first word that is not a number ends the figures; what follows is the row's
            // description.
            if (!number(w[col + 1], v)) break;
            c.total[cpus[col]] += v;
            if (row == "CAL") c.calls[cpus[col]] += v;
        }
    }
    return c;
}

std::map<std::string, std::uint64_t> parse_meminfo(std::string_view text) {
    std::map<std::string, std::uint64_t> m;
    for (auto line : lines_of(text)) {
        auto w = words_of(line);
        std::uint64_t v = 0;
        // The colon is dropped from the key and the unit is ignored: "MemFree: 1024 kB" is stored
        // as MemFree = 1024.
        if (w.size() >= 2 && w[0].back() == ':' && number(w[1], v))
            m[w[0].substr(0, w[0].size() - 1)] = v;
    }
    return m;
}

std::vector<disk_line> parse_diskstats(std::string_view text) {
    std::vector<disk_line> disks;
    for (auto line : lines_of(text)) {
        auto w = words_of(line);
        // Further columns after the fourteenth, which newer kernels write, are ignored.
        if (w.size() < 14) continue;
        std::uint64_t f[14] = {};
        bool ok = true;
        // Word 2 is the device name, so it is the one word not required to be a number.
        for (size_t i = 0; i < 14 && ok; i++)
            if (i != 2) ok = number(w[i], f[i]);
        if (!ok || f[0] > 0xffffffffu || f[1] > 0xffffffffu) continue;
        disk_line d;
        d.major = static_cast<unsigned>(f[0]);
        d.minor = static_cast<unsigned>(f[1]);
        d.name = w[2];
        // The skipped words, 4, 6, 8 and 10, are the merged requests and the milliseconds spent
        // reading and writing.
        d.reads = f[3];
        d.sectors_read = f[5];
        d.writes = f[7];
        d.sectors_written = f[9];
        d.in_flight = f[11];
        d.io_ms = f[12];
        d.weighted_ms = f[13];
        disks.push_back(d);
    }
    return disks;
}

}  // namespace tallo
