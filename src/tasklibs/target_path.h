// Paths as a process sees them: resolved under its own root directory.
#pragma once

#include <optional>
#include <string>

namespace tasklibs {

// `path` with every symbolic link and "." and ".." component resolved as a
// process whose root directory is `root` (such as "/proc/PID/root") sees it;
// none when a component is missing or the links go round.
std::optional<std::string> resolve_under(const std::string& root, const std::string& path);

}  // namespace tasklibs
