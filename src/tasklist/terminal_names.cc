// Terminal-name cache over the terminal lookup by device.
#include "tasklist/terminal_names.h"

#include <cstring>
#include <string>

#include "platform/procfs/procfs_records.h"
#include "platform/procfs/ttyname_dev.h"

namespace tasklist {

void terminal_names::name_from_path(const char* path, char name[16]) {
    size_t len = std::strlen(path);
    const char* n;
    // Short paths lose their first five characters: "/dev/pts/3" gives "pts/3". Longer ones keep
    // what follows the first slash within the last 15 characters, so "/dev/terminals/abc" gives
    // "terminals/abc".
    if (len < 18) {
        n = len >= 5 ? path + 5 : path + len;
    } else {
        const char* tail = path + len - 15;
        const char* slash = std::strchr(tail, '/');
        n = slash ? slash + 1 : tail;
    }
    std::strncpy(name, n, 14);
    name[14] = '\0';
}

const char* terminal_names::lookup(uint64_t dev) {
    if (dev == procfs::PRNODEV) return "?";
    for (const entry& e : cache_)
        if (e.dev == dev) return e.name;
    entry e{};
    e.dev = dev;
    char path[128];
    if (procfs::_ttyname_dev(static_cast<dev_t>(dev), path, sizeof path)) {
        // Named as under /dev even when another device directory was searched.
        std::string top = procfs::device_dir();
        std::string p = path;
        // The slash in the comparison keeps a directory that merely starts with the same letters
        // from matching.
        if (top != "/dev" && p.starts_with(top + "/")) p = "/dev" + p.substr(top.size());
        name_from_path(p.c_str(), e.name);
    } else
        std::strcpy(e.name, "??");
    // Failed lookups are cached too. Appending to a deque does not move its elements, so names
    // returned earlier stay valid.
    cache_.push_back(e);
    return cache_.back().name;
}

}  // namespace tasklist
