// Version records and the per-file version list: versions in order of first
// appearance, each with its index, flags and parent versions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace verdump {

// Flag added to a definition's own flags: show this version at top level.
inline constexpr std::uint16_t VER_SHOW = 0x10;
inline constexpr std::uint16_t VERSION_FLG_WEAK = 2;    // VER_FLG_WEAK
inline constexpr std::uint16_t VERSION_NDX_GLOBAL = 1;  // VER_NDX_GLOBAL: the base version

struct version_record {
    const char* name = nullptr;  // in the file's string table
    unsigned long hash = 0;      // elf_hash of the name
    std::uint16_t index = 0;     // vd_ndx; 0 until its definition is seen
    std::uint16_t flags = 0;     // vd_flags | VER_SHOW once defined
    std::vector<version_record*> parents;
    // Normalisation has walked the versions this one inherits for a weak
    // inheritor, or for a non-weak one.
    bool walked_weak = false;
    bool walked_strong = false;

    bool weak() const { return (flags & VERSION_FLG_WEAK) != 0; }
};

class version_list {
  public:
    // The record named `name`, appended (zeroed) when it is not yet listed.
    version_record* find_or_add(const char* name);
    // Clears VER_SHOW on every version that a non-weak version inherits (and
    // on weak versions inherited by any version), then on `base`.
    void normalize(version_record* base);

    const std::vector<std::unique_ptr<version_record>>& records() const { return records_; }

  private:
    std::vector<std::unique_ptr<version_record>> records_;
    std::unordered_multimap<unsigned long, version_record*> by_hash_;
};

}  // namespace verdump
