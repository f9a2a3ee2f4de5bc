// Finding a loadable module by name.
#include "platform/modsearch/modsearch.h"

#include <unistd.h>

#include <cstdlib>

namespace modsearch {

// Turns a module name into a file by trying directories in order, over a colon-separated list of
// the form search_path() builds.
std::optional<std::string> find(std::string_view spec, std::string_view search_path) {
    if (spec.find('/') != std::string_view::npos) return std::string(spec);
    std::string file(spec);
    if (!file.ends_with(".so")) file += ".so";
    while (true) {
        const auto colon = search_path.find(':');
        const std::string_view dir = search_path.substr(0, colon);
        if (!dir.empty()) {
            std::string candidate = std::string(dir) + "/" + file;
            if (access(candidate.c_str(), F_OK) == 0) return candidate;
        }
        // Checked before stepping on: npos + 1 wraps to 0, which would remove nothing and loop
        // forever.
        if (colon == std::string_view::npos) return std::nullopt;
        search_path.remove_prefix(colon + 1);
    }
}

std::string search_path(const char* env, std::string_view subdir, std::string_view configured) {
    // A variable set to nothing still wins, and find() then matches no bare name.
    if (const char* value = std::getenv(env)) return value;
    std::string path;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string dir(exe, static_cast<size_t>(n));
        // Keeps the slash: /opt/bin/prog leaves /opt/bin/, hence /opt/bin/../lib.
        dir.erase(dir.find_last_of('/') + 1);
        path = dir + "../" + std::string(subdir) + ":" + dir + "../lib:";
    }
    return path + std::string(configured);
}

}  // namespace modsearch
