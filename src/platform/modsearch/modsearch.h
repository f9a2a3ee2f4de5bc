// Finding a loadable module by name, as the suite's module hosts (qdb, omend) do.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace modsearch {

// The module file for `spec`: `spec` itself when it names a path (holds a "/"), else
// NAME.so (or NAME when it ends in ".so") in the first directory of `search_path`
// (directories separated by ":") that has it; nothing when none has.
std::optional<std::string> find(std::string_view spec, std::string_view search_path);

// Where a host looks for modules named without a path: the environment variable `env`
// when it is set; else the module directory `subdir` (relative to the prefix) of the tree
// the running program is in, installed or the build tree's lib, then `configured`, the
// directory the build was configured to install them in.
std::string search_path(const char* env, std::string_view subdir, std::string_view configured);

}  // namespace modsearch
