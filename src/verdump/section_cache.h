// The per-file section cache: each section's handle, header, data and name,
// indexed by section number; names out of string sections; libelf's errors.
#pragma once

#include <gelf.h>
#include <libelf.h>

#include <cstddef>
#include <vector>

namespace verdump {

struct cache_entry {
    Elf_Scn* scn = nullptr;  // null for entry 0 and sections that failed to load
    GElf_Shdr shdr{};
    Elf_Data* data = nullptr;
    const char* name = "";  // from the section-name string table
};

// One file being examined: its libelf handle and section cache.
struct elf_file {
    Elf* elf = nullptr;
    const char* file = nullptr;  // the operand, as given
    std::vector<cache_entry> cache;

    // The loaded section `ndx`, or null when there is none by that number.
    const cache_entry* section(std::size_t ndx) const {
        if (ndx == 0 || ndx >= cache.size() || cache[ndx].scn == nullptr) return nullptr;
        return &cache[ndx];
    }
};

// The NUL-terminated string at `offset` in string section `strtab`, or null
// when the section does not exist or the offset is outside it.
const char* string_at(const elf_file& f, std::size_t strtab, std::size_t offset);

// libelf's message for its latest error (which this clears).
const char* elf_why();

}  // namespace verdump
