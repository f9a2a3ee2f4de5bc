// The live source: records built from this machine's /proc and /sys.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "platform/handle/unique_dir.h"
#include "platform/tallo/linux_stats.h"
#include "platform/tallo/sources.h"
#include "platform/tallo/tallo.h"
#include "platform/tallo/tallo_be.h"
#include "platform/wholefile/whole_file.h"

namespace tallo {
namespace {

// The size in bytes of a cpu_stat record's data. The highest offset that fetch_cpu_stat fills is
// 192, and the rest stays zero.
constexpr unsigned cpu_stat_size = 380;

// The whole of a /proc or /sys file; false with errno set.
bool slurp(const std::string& path, std::string& text) {
    if (int e = wholefile::read_whole(path, text)) {
        errno = e;
        return false;
    }
    return true;
}

// A number held by a one-line /sys file, or `dflt`.
std::uint64_t sys_number(const std::string& path, std::uint64_t dflt = 0) {
    std::string t;
    // Testing the first character also turns a negative figure into the default: a speed file
    // holding "-1" gives dflt instead of a huge unsigned number.
    if (!slurp(path, t) || t.empty() || t[0] < '0' || t[0] > '9') return dflt;
    return std::strtoull(t.c_str(), nullptr, 10);
}

// A directory that cannot be opened gives an empty list, so its records are simply absent. The
// result is sorted because list() runs a binary search on it.
std::vector<std::string> dir_names(const char* path) {
    std::vector<std::string> names;
    handle::unique_dir d(::opendir(path));
    if (!d) return names;
    while (dirent* e = ::readdir(d.get()))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
    std::sort(names.begin(), names.end());
    return names;
}

named_value u64(const char* name, std::uint64_t v) {
    return named_value{name, TALLO_DATA_UINT64, v, {}, false};
}
// The value is cut to its low 32 bits, so a larger counter wraps: 4294967301 is published as 5.
named_value u32(const char* name, std::uint64_t v) {
    return named_value{name, TALLO_DATA_UINT32, static_cast<std::uint32_t>(v), {}, false};
}

long ticks_per_second() {
    long hz = ::sysconf(_SC_CLK_TCK);
    // The result is used as a divisor, so a failed sysconf must not give zero or a negative
    // number.
    return hz > 0 ? hz : 100;
}

std::uint64_t page_kb() {
    long ps = ::sysconf(_SC_PAGESIZE);
    // The page size in kB, 4 for 4096-byte pages. It divides the meminfo figures, and the lower
    // bound keeps it from becoming 0.
    return ps >= 1024 ? static_cast<std::uint64_t>(ps) / 1024 : 4;
}

class live_source : public source {
  public:
    // Builds the set of records without their data, which fetch() fills in one record at a time.
    // Only /proc/stat is essential: if the disk or network listings cannot be read, those records
    // are left out and the call still succeeds.
    int list(std::vector<record_image>& out, std::string& err) override {
        std::string text;
        if (!slurp("/proc/stat", text)) {
            // A zero errno becomes EIO, because returning 0 would report success.
            int e = errno ? errno : EIO;
            err = std::string("/proc/stat: ") + std::strerror(e);
            return e;
        }
        // Cleared only after the read has succeeded, so a failure leaves the caller's list as it
        // was.
        out.clear();
        auto add = [&](const char* module, int inst, std::string name, std::uint8_t type,
                       const char* cls) {
            record_image r;
            r.module = module;
            r.instance = inst;
            r.name = std::move(name);
            r.type = type;
            r.cls = cls;
            out.push_back(std::move(r));
        };
        for (const auto& c : parse_proc_stat(text).cpus) {
            add("cpu_stat", c.cpu, "cpu_stat" + std::to_string(c.cpu), TALLO_TYPE_RAW, "misc");
            add("cpu", c.cpu, "sys", TALLO_TYPE_NAMED, "misc");
            add("cpu", c.cpu, "intr", TALLO_TYPE_INTR, "controller");
        }
        add("unix", 0, "vminfo", TALLO_TYPE_RAW, "vm");
        add("unix", 0, "sysinfo", TALLO_TYPE_RAW, "misc");
        add("unix", 0, "system_misc", TALLO_TYPE_NAMED, "misc");
        add("unix", 0, "system_pages", TALLO_TYPE_NAMED, "pages");
        // Marks where the records with a boot creation time end. It must be taken after the last
        // "unix" record and before the first disk; stamp_creation leaves every index below it
        // alone.
        size_t boot_records = out.size();
        if (slurp("/proc/diskstats", text)) {
            // /sys/block names whole disks and not their partitions, so of sda and sda1 in
            // /proc/diskstats only sda becomes a record.
            auto whole = dir_names("/sys/block");
            for (const auto& d : parse_diskstats(text)) {
                if (d.name.size() >= TALLO_STRLEN - 1 ||
                    !std::binary_search(whole.begin(), whole.end(), d.name))
                    continue;
                // The minor number serves as the instance, and fetch_disk needs both it and the
                // name to match. Links all have instance 0 and are told apart by name.
                add("disk", static_cast<int>(d.minor), d.name, TALLO_TYPE_IO, "disk");
            }
        }
        for (const auto& ifname : dir_names("/sys/class/net"))
            if (ifname.size() < TALLO_STRLEN - 1) add("link", 0, ifname, TALLO_TYPE_NAMED, "net");
        stamp_creation(out, boot_records);
        return 0;
    }

    int fetch(record_image& rec, std::string& err) override {
        bool ok = false;
        // Cleared so that a failure which sets no errno, such as load averages that do not parse,
        // ends as ENXIO below and not as some older error.
        errno = 0;
        // Records are recognised by module, and by name too where a module has several kinds. A
        // kind added to list() needs a branch here, or fetching it fails with ENXIO.
        if (rec.module == "cpu_stat")
            ok = fetch_cpu_stat(rec);
        else if (rec.module == "cpu" && rec.name == "sys")
            ok = fetch_cpu_sys(rec);
        else if (rec.module == "cpu" && rec.name == "intr")
            ok = fetch_cpu_intr(rec);
        else if (rec.module == "unix" && rec.name == "vminfo")
            ok = fetch_vminfo(rec);
        else if (rec.module == "unix" && rec.name == "sysinfo")
            ok = fetch_sysinfo(rec);
        else if (rec.module == "unix" && rec.name == "system_misc")
            ok = fetch_system_misc(rec);
        else if (rec.module == "unix" && rec.name == "system_pages")
            ok = fetch_system_pages(rec);
        else if (rec.module == "disk")
            ok = fetch_disk(rec);
        else if (rec.module == "link")
            ok = fetch_link(rec);
        if (ok) return 0;
        err = rec.module + ":" + std::to_string(rec.instance) + ":" + rec.name +
              ": the figures are not available";
        return errno ? errno : ENXIO;
    }

    int store(const record_image&, std::string& err) override {
        err = "the live kernel statistics cannot be written";
        return EACCES;
    }

  private:
    // Creation times: boot (0) for the processor and system records, else the time this
    // source first saw the record, kept while the record stays.
    void stamp_creation(std::vector<record_image>& out, size_t boot_records) {
        // The map is rebuilt on each pass, so a record that has gone is forgotten. A link first
        // seen at time 100 keeps 100 while it is listed; if it is missing from one pass and
        // returns at 900, it gets 900.
        std::map<std::string, std::int64_t> seen;
        std::int64_t now = monotonic_ns();
        for (size_t i = 0; i < out.size(); i++) {
            if (i < boot_records) continue;
            std::string key =
                out[i].module + ":" + std::to_string(out[i].instance) + ":" + out[i].name;
            auto it = created_.find(key);
            out[i].crtime = it == created_.end() ? now : it->second;
            seen[key] = out[i].crtime;
        }
        // Replaced only after the loop, which still looks up the earlier times in it.
        created_ = std::move(seen);
    }

    // Reads /proc/stat afresh for each call. A processor no longer listed sets ENXIO, which
    // fetch() passes on to its caller.
    bool cpu_line(int cpu, cpu_ticks& t) {
        std::string text;
        if (!slurp("/proc/stat", text)) return false;
        for (const auto& c : parse_proc_stat(text).cpus) {
            if (c.cpu != cpu) continue;
            t = c;
            return true;
        }
        errno = ENXIO;
        return false;
    }

    static cpu_counters counters(const char* path) {
        std::string text;
        // An unreadable table counts as empty, so its figures come out as 0 and the record is
        // still delivered.
        return slurp(path, text) ? parse_cpu_counters(text) : cpu_counters{};
    }

    static std::uint64_t at(const std::map<int, std::uint64_t>& m, int cpu) {
        auto it = m.find(cpu);
        return it == m.end() ? 0 : it->second;
    }

    bool fetch_cpu_stat(record_image& rec) {
        cpu_ticks t;
        if (!cpu_line(rec.instance, t)) return false;
        auto hard = counters("/proc/interrupts");
        auto soft = counters("/proc/softirqs");
        // Filled with zeros first, so every slot not set below reads as 0.
        rec.data.assign(cpu_stat_size, 0);
        unsigned char* d = rec.data.data();
        // Stores the low 32 bits big-endian at a byte offset. It writes through d, so rec.data
        // must not be resized while put is in use.
        auto put = [&](unsigned off, std::uint64_t v) {
            put_be32(d + off, static_cast<std::uint32_t>(v));
        };
        put(8, t.idle);
        // Nice time is counted as user time, and interrupt, softirq and stolen time as system
        // time, since these slots have no separate place for them.
        put(12, t.user + t.nice);
        put(16, t.system + t.irq + t.softirq + t.steal);
        // The one iowait figure goes into both slots, at offsets 20 and 24.
        put(20, t.iowait);
        put(24, t.iowait);
        put(68, at(hard.total, rec.instance));   // intr
        put(168, at(soft.total, rec.instance));  // intrthread
        put(192, at(hard.calls, rec.instance));  // xcalls
        rec.ndata = 1;
        return true;
    }

    bool fetch_cpu_sys(record_image& rec) {
        cpu_ticks t;
        if (!cpu_line(rec.instance, t)) return false;
        // Nanoseconds in one tick: at 100 ticks a second this is 10000000, so 250 ticks become 2.5
        // seconds.
        std::uint64_t ns = 1000000000ull / static_cast<std::uint64_t>(ticks_per_second());
        // Stolen time is not part of this sum, unlike in fetch_cpu_stat; it is published under its
        // own name. In the nanosecond values nice time is added to user time, though the tick
        // values keep the two apart.
        std::uint64_t kernel = t.system + t.irq + t.softirq;
        rec.named = {u64("cpu_ticks_user", t.user),
                     u64("cpu_ticks_nice", t.nice),
                     u64("cpu_ticks_kernel", kernel),
                     u64("cpu_ticks_idle", t.idle),
                     u64("cpu_ticks_wait", t.iowait),
                     u64("cpu_ticks_irq", t.irq),
                     u64("cpu_ticks_softirq", t.softirq),
                     u64("cpu_ticks_steal", t.steal),
                     u64("cpu_nsec_user", (t.user + t.nice) * ns),
                     u64("cpu_nsec_kernel", kernel * ns),
                     u64("cpu_nsec_idle", t.idle * ns)};
        return true;
    }

    bool fetch_cpu_intr(record_image& rec) {
        cpu_ticks t;
        if (!cpu_line(rec.instance, t)) return false;
        auto hard = counters("/proc/interrupts");
        auto soft = counters("/proc/softirqs");
        rec.data.assign(TALLO_INTR_SIZE, 0);
        put_be32(rec.data.data(), static_cast<std::uint32_t>(at(hard.total, rec.instance)));
        put_be32(rec.data.data() + 4, static_cast<std::uint32_t>(at(soft.total, rec.instance)));
        // The spurious count is for the whole machine, so each processor's record shows the same
        // figure. The word at offset 8 stays 0.
        put_be32(rec.data.data() + 12, static_cast<std::uint32_t>(hard.spurious));
        rec.ndata = 1;
        return true;
    }

    static bool meminfo(std::map<std::string, std::uint64_t>& m) {
        std::string text;
        if (!slurp("/proc/meminfo", text)) return false;
        m = parse_meminfo(text);
        return true;
    }

    bool fetch_vminfo(record_image& rec) {
        std::map<std::string, std::uint64_t> m;
        if (!meminfo(m)) return false;
        std::uint64_t pk = page_kb();
        // The smaller of the two is subtracted so that a SwapFree above SwapTotal gives 0 and does
        // not wrap. With 8000 kB in total, 6000 free and 4 kB pages, 500 pages are in use. A
        // missing key reads as 0.
        std::uint64_t swap_used = (m["SwapTotal"] - std::min(m["SwapTotal"], m["SwapFree"])) / pk;
        rec.data.assign(40, 0);
        // Five 64-bit values fill the 40 bytes exactly; the figures for used and for free swap
        // each appear twice.
        std::uint64_t v[] = {m["MemFree"] / pk, swap_used, swap_used, m["SwapFree"] / pk,
                             m["SwapFree"] / pk};
        for (int i = 0; i < 5; i++) put_be64(rec.data.data() + 8 * i, v[i]);
        rec.ndata = 1;
        return true;
    }

    bool fetch_sysinfo(record_image& rec) {
        std::string text, up;
        if (!slurp("/proc/stat", text)) return false;
        auto ps = parse_proc_stat(text);
        // Conversion stops at the decimal point, so "350.47" gives 350 whole seconds. An
        // unreadable file gives 0 and does not fail the record.
        std::uint64_t uptime =
            slurp("/proc/uptime", up) ? std::strtoull(up.c_str(), nullptr, 10) : 0;
        rec.data.assign(24, 0);
        // Six 32-bit words make up the 24 bytes. The third is a flag, 1 when any process is
        // running and otherwise 0.
        std::uint64_t v[] = {uptime, ps.procs_running, ps.procs_running ? 1u : 0u, 0,
                             0,      ps.procs_blocked};
        for (int i = 0; i < 6; i++)
            put_be32(rec.data.data() + 4 * i, static_cast<std::uint32_t>(v[i]));
        rec.ndata = 1;
        return true;
    }

    bool fetch_system_misc(record_image& rec) {
        std::string text, load, up;
        if (!slurp("/proc/stat", text) || !slurp("/proc/loadavg", load)) return false;
        auto ps = parse_proc_stat(text);
        double l1 = 0, l5 = 0, l15 = 0;
        unsigned running = 0, tasks = 0;
        // The fourth word of /proc/loadavg looks like "2/513", running and total tasks, and yields
        // two of the five conversions. All five must succeed, or the record is refused.
        if (std::sscanf(load.c_str(), "%lf %lf %lf %u/%u", &l1, &l5, &l15, &running, &tasks) != 5)
            return false;
        double uptime = slurp("/proc/uptime", up) ? std::strtod(up.c_str(), nullptr) : 0;
        long hz = ticks_per_second();
        // Load averages are published in units of 1/256, so 1.50 becomes 384. lbolt is the uptime
        // in ticks: 12.5 seconds at 100 ticks a second is 1250. The processor count is the number
        // of per-processor lines in /proc/stat.
        rec.named = {u32("ncpus", ps.cpus.size()),
                     u32("boot_time", ps.btime),
                     u32("nproc", tasks),
                     u64("lbolt", static_cast<std::uint64_t>(uptime * static_cast<double>(hz))),
                     u32("avenrun_1min", static_cast<std::uint64_t>(l1 * 256)),
                     u32("avenrun_5min", static_cast<std::uint64_t>(l5 * 256)),
                     u32("avenrun_15min", static_cast<std::uint64_t>(l15 * 256)),
                     u32("clk_intr", static_cast<std::uint64_t>(hz))};
        return true;
    }

    bool fetch_system_pages(record_image& rec) {
        std::map<std::string, std::uint64_t> m;
        if (!meminfo(m)) return false;
        std::uint64_t pk = page_kb();
        // Kernels that do not report MemAvailable get the free memory instead. The key's presence
        // is tested, so a reported value of 0 is still used.
        std::uint64_t avail = m.count("MemAvailable") ? m["MemAvailable"] : m["MemFree"];
        // The kB figures are divided down to whole pages, while pagesize is in bytes: 4 kB pages
        // give 4096.
        rec.named = {u64("physmem", m["MemTotal"] / pk),  u64("pagestotal", m["MemTotal"] / pk),
                     u64("pagesfree", m["MemFree"] / pk), u64("availrmem", avail / pk),
                     u64("freemem", m["MemFree"] / pk),   u64("pagesize", pk * 1024)};
        return true;
    }

    bool fetch_disk(record_image& rec) {
        std::string text;
        if (!slurp("/proc/diskstats", text)) return false;
        for (const auto& d : parse_diskstats(text)) {
            if (d.name != rec.name || static_cast<int>(d.minor) != rec.instance) continue;
            rec.data.assign(TALLO_IO_SIZE, 0);
            unsigned char* p = rec.data.data();
            const std::uint64_t ms = 1000000;
            // The sectors of /proc/diskstats are always 512 bytes, whatever the device's own block
            // size, so 8 sectors are 4096 bytes.
            put_be64(p + 0, d.sectors_read * 512);
            put_be64(p + 8, d.sectors_written * 512);
            put_be32(p + 16, static_cast<std::uint32_t>(d.reads));
            put_be32(p + 20, static_cast<std::uint32_t>(d.writes));
            // The kernel's milliseconds become nanoseconds, the unit of the monotonic time stored
            // at offset 64 as the moment of this reading.
            put_be64(p + 48, d.io_ms * ms);
            put_be64(p + 56, d.weighted_ms * ms);
            put_be64(p + 64, static_cast<std::uint64_t>(monotonic_ns()));
            put_be32(p + 76, static_cast<std::uint32_t>(d.in_flight));
            rec.ndata = 1;
            return true;
        }
        errno = ENXIO;
        return false;
    }

    bool fetch_link(record_image& rec) {
        std::string dir = "/sys/class/net/" + rec.name;
        // Without this test an interface that has gone would look like one with all its counters
        // at 0, since sys_number falls back to its default. The errno from access becomes
        // fetch()'s result.
        if (::access(dir.c_str(), F_OK) != 0) return false;
        std::string st = dir + "/statistics/";
        // The file gives megabits a second, so 1000 is published as an ifspeed of 1000000000. An
        // unknown speed, read as -1 or not readable at all, gives 0.
        std::uint64_t mbits = sys_number(dir + "/speed", 0);
        rec.named = {u64("ipackets64", sys_number(st + "rx_packets")),
                     u64("opackets64", sys_number(st + "tx_packets")),
                     u64("rbytes64", sys_number(st + "rx_bytes")),
                     u64("obytes64", sys_number(st + "tx_bytes")),
                     u32("ierrors", sys_number(st + "rx_errors")),
                     u32("oerrors", sys_number(st + "tx_errors")),
                     u32("collisions", sys_number(st + "collisions")),
                     u32("norcvbuf", sys_number(st + "rx_dropped")),
                     u32("noxmtbuf", sys_number(st + "tx_dropped")),
                     u32("multircv", sys_number(st + "multicast")),
                     u32("mtu", sys_number(dir + "/mtu")),
                     u64("ifspeed", mbits * 1000000),
                     u32("link_up", sys_number(dir + "/carrier", 0))};
        return true;
    }

    // Creation times of the disk and link records by "module:instance:name", carried from one
    // list() call to the next. They last only as long as this object, so a new source stamps these
    // records afresh.
    std::map<std::string, std::int64_t> created_;
};

}  // namespace

std::unique_ptr<source> make_live_source() {
    return std::make_unique<live_source>();
}

}  // namespace tallo
