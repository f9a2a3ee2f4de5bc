// The dispatcher table store: a file of 8-byte entries, replaced whole through a safe
// temporary.
#include "platform/priocntl/dptbl_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/wholefile/whole_file.h"

namespace priocntl_layer {

namespace {

// Keeps the dispatcher table as raw rt_dpent_t entries in one file. Reading goes from the path
// lookup through the whole file into dptbl_parse, which accepts or refuses the table as a unit; a
// missing file yields the built-in table instead. Writing makes the parent directory first, then
// replaces the file in one step.
constexpr const char* default_store = "/var/lib/vx7us/rt_dptbl";
constexpr size_t max_entries = 1000;

// Makes the directory that holds `path` (one level), root-writable only.
void make_parent(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    ::mkdir(path.substr(0, slash).c_str(), 0755);
}

}  // namespace

std::string dptbl_store_path() {
    const char* env = std::getenv("RT_DPTBL_STORE");
    return env && *env ? env : default_store;
}

std::vector<rt_dpent_t> default_dptbl(long ticks_per_second) {
    static const int quantum_ms[6] = {1000, 800, 600, 400, 200, 100};
    std::vector<rt_dpent_t> t(60);
    for (int i = 0; i < 60; ++i) {
        t[i].rt_globpri = 100 + i;
        // Adding 999 rounds up to whole ticks: at 100 ticks per second, level 25 takes
        // quantum_ms[2], and (600 * 100 + 999) / 1000 gives 60. At 1 tick per second, 800 ms
        // becomes 1 tick instead of 0.
        long q = (quantum_ms[i / 10] * ticks_per_second + 999) / 1000;
        t[i].rt_quantum = static_cast<int32_t>(q > 0 ? q : 1);
    }
    return t;
}

int dptbl_parse(const std::string& data, std::vector<rt_dpent_t>& out) {
    if (data.empty() || data.size() % sizeof(rt_dpent_t) != 0 ||
        data.size() / sizeof(rt_dpent_t) > max_entries)
        return EINVAL;
    std::vector<rt_dpent_t> t(data.size() / sizeof(rt_dpent_t));
    std::memcpy(t.data(), data.data(), data.size());
    // A load only ever stores positive or infinite quanta; anything else is damage.
    for (const rt_dpent_t& e : t)
        if (e.rt_quantum <= 0 && e.rt_quantum != RT_TQINF) return EINVAL;
    // Reached only when every entry has passed, so a damaged store leaves the caller's table as it
    // was.
    out = std::move(t);
    return 0;
}

int dptbl_read(std::vector<rt_dpent_t>& out) {
    std::string data;
    if (int err = wholefile::read_whole(dptbl_store_path(), data)) {
        // Only a missing file means the default table. Other read errors go back to the caller, so
        // that an unreadable store is not mistaken for an absent one and later overwritten with
        // default priorities.
        if (err != ENOENT) return err;
        long hz = ::sysconf(_SC_CLK_TCK);
        out = default_dptbl(hz > 0 ? hz : 100);
        return 0;
    }
    return dptbl_parse(data, out);
}

int dptbl_write(const std::vector<rt_dpent_t>& table) {
    std::string path = dptbl_store_path();
    make_parent(path);
    std::string data(reinterpret_cast<const char*>(table.data()),
                     table.size() * sizeof(rt_dpent_t));
    return wholefile::replace_whole(path, data, 0644);
}

}  // namespace priocntl_layer
