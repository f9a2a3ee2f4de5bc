// Paths as the target sees them: a live process's resolved under its own root
// directory (/proc/PID/root, which also shows its mount namespace), a core's under ours.
//
// Each component is looked at under the root one at a time, so that a
// symbolic link (an absolute one too) and ".." stay inside it, as they do for
// the process.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/grip/grip_impl.h"

namespace {

constexpr int MAX_LINKS = 40;  // as the kernel follows at most

void push_front_components(std::deque<std::string>& todo, const std::string& path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        if (slash > at) parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    todo.insert(todo.begin(), parts.begin(), parts.end());
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

// `path` with every symbolic link and "." and ".." component resolved as a
// process whose root directory is `root` sees it; none (errno set) when a
// component is missing or the links go round.
std::optional<std::string> resolve_under(const std::string& root, const std::string& path) {
    std::deque<std::string> todo;
    push_front_components(todo, path);
    std::vector<std::string> done;
    int links = 0;
    while (!todo.empty()) {
        std::string c = todo.front();
        todo.pop_front();
        if (c == ".") continue;
        if (c == "..") {
            if (!done.empty()) done.pop_back();
            continue;
        }
        done.push_back(c);
        std::string here = root + joined(done);
        struct stat st;
        if (lstat(here.c_str(), &st) != 0) return std::nullopt;
        if (!S_ISLNK(st.st_mode)) continue;
        char target[PATH_MAX];
        ssize_t n = readlink(here.c_str(), target, sizeof target);
        if (n < 0) return std::nullopt;
        if (n == 0 || n == static_cast<ssize_t>(sizeof target) || ++links > MAX_LINKS) {
            errno = n == 0                                     ? ENOENT
                    : n == static_cast<ssize_t>(sizeof target) ? ENAMETOOLONG
                                                               : ELOOP;
            return std::nullopt;
        }
        done.pop_back();
        std::string link(target, static_cast<size_t>(n));
        if (link[0] == '/') done.clear();
        push_front_components(todo, link);
    }
    return joined(done);
}

}  // namespace

int grip_resolve_path(grip_handle* handle, const char* name, char* buf, size_t size) {
    std::string root;
    if (!handle->is_core) root = "/proc/" + std::to_string(handle->pid) + "/root";
    std::optional<std::string> resolved = resolve_under(root, name);
    if (!resolved) return -1;
    std::snprintf(buf, size, "%s", resolved->c_str());
    return 0;
}
