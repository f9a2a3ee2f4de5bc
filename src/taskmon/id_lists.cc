// The filter lists: numbers and users.
#include "taskmon/id_lists.h"

#include <pwd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>

#include "taskmon/messages.h"

namespace taskmon {

// Answers whether a number or a user passes a filter, where an empty list lets everything pass.
// add_uid settles both the ID and the name when the item is added, so has_uid only compares
// numbers. Names by ID come from pwd_getname, which asks the password database once per ID.
bool id_list::has_element(int64_t v) const {
    return items_.empty() || std::find(items_.begin(), items_.end(), v) != items_.end();
}

bool id_list::foreach_element(const std::function<void(int64_t)>& f) const {
    for (int64_t v : items_) f(v);
    return !items_.empty();
}

void uid_list::add_uid(const char* item) {
    user u{};
    // The first character decides, so a user name that starts with a digit is not looked up as a
    // name.
    if (*item >= '0' && *item <= '9') {
        u.uid = static_cast<uid_t>(Atoi(item));
        std::snprintf(u.name, sizeof u.name, "%s", pwd_getname(u.uid));
    } else {
        struct passwd* pw = ::getpwnam(item);
        if (!pw) Die("invalid user name: %s\n", item);
        u.uid = pw->pw_uid;
        std::snprintf(u.name, sizeof u.name, "%s", pw->pw_name);
    }
    users_.push_back(u);
}

bool uid_list::has_uid(uid_t uid) const {
    if (users_.empty()) return true;
    for (const user& u : users_)
        if (u.uid == uid) return true;
    return false;
}

const char* pwd_getname(uid_t uid) {
    // Nothing is erased, and growing the map does not move its elements, so returned pointers stay
    // valid for the rest of the run.
    static std::unordered_map<uid_t, std::string> names;
    auto it = names.find(uid);
    if (it != names.end()) return it->second.c_str();
    struct passwd* pw = ::getpwuid(uid);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(uid));
    // The name field holds at most 8 characters.
    std::string name = pw ? std::string(pw->pw_name).substr(0, 8) : buf;
    return names.emplace(uid, std::move(name)).first->second.c_str();
}

}  // namespace taskmon
