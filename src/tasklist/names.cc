// User, group and project names looked up once per ID.
#include "tasklist/names.h"

#include <grp.h>
#include <pwd.h>

#include "platform/project/project.h"

namespace tasklist {
namespace {

// Calls `lookup` for the first request of a key only. A missing entry is stored as nullopt, so an
// unknown ID is not searched for again either. The pointer returned refers to the string inside
// the map; rehashing does not move the elements and nothing here erases them, so it lasts as long
// as the cache.
template <class Map, class Key, class F>
const char* cached(Map& map, Key key, F lookup) {
    auto it = map.find(key);
    if (it == map.end()) it = map.emplace(key, lookup(key)).first;
    return it->second ? it->second->c_str() : nullptr;
}

}  // namespace

const char* name_cache::user(uint32_t uid) {
    return cached(users_, uid, [](uint32_t id) -> std::optional<std::string> {
        struct passwd* pw = ::getpwuid(id);
        if (!pw) return std::nullopt;
        // Copied, because a later getpwuid may overwrite the storage behind pw.
        return std::string(pw->pw_name);
    });
}

const char* name_cache::group(uint32_t gid) {
    return cached(groups_, gid, [](uint32_t id) -> std::optional<std::string> {
        struct group* gr = ::getgrgid(id);
        if (!gr) return std::nullopt;
        return std::string(gr->gr_name);
    });
}

const char* name_cache::project(int32_t projid) {
    return cached(projects_, projid, [](int32_t id) -> std::optional<std::string> {
        project::project_t pj;
        char buf[4096];
        if (!project::project_by_id(id, &pj, buf, sizeof buf)) return std::nullopt;
        return std::string(pj.pj_name);
    });
}

}  // namespace tasklist
