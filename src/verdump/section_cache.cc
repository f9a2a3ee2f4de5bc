// Names out of string sections, checked against the section's bounds, and
// libelf's error messages.
#include "verdump/section_cache.h"

#include <cstring>

namespace verdump {

const char* string_at(const elf_file& f, std::size_t strtab, std::size_t offset) {
    const cache_entry* e = f.section(strtab);
    // Only a string table holds names: anything else (machine code, say) is damage.
    if (e == nullptr || e->shdr.sh_type != SHT_STRTAB || e->data == nullptr ||
        e->data->d_buf == nullptr)
        return nullptr;
    const auto* base = static_cast<const char*>(e->data->d_buf);
    std::size_t size = e->data->d_size;
    if (offset >= size) return nullptr;
    if (std::memchr(base + offset, '\0', size - offset) == nullptr) return nullptr;
    return base + offset;
}

const char* elf_why() {
    int e = elf_errno();
    const char* m = elf_errmsg(e != 0 ? e : -1);
    return m != nullptr ? m : "unknown error";
}

}  // namespace verdump
