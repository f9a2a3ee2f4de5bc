// Cached look-ups of user, group and project names by numeric ID.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace tasklist {

// Names from the password, group and project databases, remembered for the
// run (a listing looks the same few IDs up for every process).
class name_cache {
  public:
    // The name, or nullptr when the database has no entry.
    const char* user(uint32_t uid);
    const char* group(uint32_t gid);
    const char* project(int32_t projid);

  private:
    std::unordered_map<uint32_t, std::optional<std::string>> users_, groups_;
    std::unordered_map<int32_t, std::optional<std::string>> projects_;
};

}  // namespace tasklist
