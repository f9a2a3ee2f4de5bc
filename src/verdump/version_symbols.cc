// Listing the symbols of a version. An entry's low 15 bits are the version
// index; the GNU tools set bit 15 on symbols of a hidden (non-default)
// version, which still belong to that version.
#include "verdump/version_symbols.h"

#include <gelf.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace verdump {

namespace {

constexpr std::uint16_t VERSYM_VERSION = 0x7fff;

bool has_size(unsigned type) {
    return type == STT_OBJECT || type == STT_COMMON || type == STT_TLS;
}

}  // namespace

void version_symbols::load(file_context& ctx, const cache_entry& versym) {
    symtab_ = ctx.linked(versym.shdr.sh_link);
    if (symtab_ == nullptr) return;
    // The version symbols describe a symbol table whose entries have this file's size.
    if (symtab_->shdr.sh_type != SHT_DYNSYM && symtab_->shdr.sh_type != SHT_SYMTAB) {
        ctx.damaged("gelf_getsym", "linked section is no symbol table");
        symtab_ = nullptr;
        return;
    }
    std::size_t entsize = symtab_->shdr.sh_entsize;
    if (entsize != gelf_fsize(ctx.f.elf, ELF_T_SYM, 1, EV_CURRENT)) {
        ctx.damaged("gelf_getsym", "invalid symbol table entry size");
        symtab_ = nullptr;
        return;
    }
    std::size_t count = symtab_->shdr.sh_size / entsize;
    if (count == 0) return;
    if (versym.data == nullptr) {
        ctx.elf_failure("gelf_getversym");
        return;
    }
    // The symbol table's header may claim more symbols than the file holds
    // (a section without contents can be of any size): reserve no more than
    // the version symbol section has entries for.
    by_version_.reserve(std::min(count, versym.data->d_size / sizeof(GElf_Versym)));
    for (std::size_t i = 0; i < count; ++i) {
        GElf_Versym vs;
        if (i > 0x7fffffff || gelf_getversym(versym.data, static_cast<int>(i), &vs) == nullptr) {
            ctx.elf_failure("gelf_getversym");
            break;
        }
        by_version_.emplace_back(static_cast<std::uint16_t>(vs & VERSYM_VERSION),
                                 static_cast<std::uint32_t>(i));
    }
    std::sort(by_version_.begin(), by_version_.end());
}

void version_symbols::print(file_context& ctx, const version_record& v) const {
    // A version named only as a parent has no index and no symbols here.
    if (symtab_ == nullptr || v.index == 0) return;
    const settings& set = ctx.set;
    std::FILE* out = ctx.io.out;
    auto first = std::lower_bound(by_version_.begin(), by_version_.end(),
                                  std::pair<std::uint16_t, std::uint32_t>(v.index, 0));
    std::string buffer;
    for (auto it = first; it != by_version_.end() && it->first == v.index; ++it) {
        GElf_Sym sym;
        if (gelf_getsym(symtab_->data, static_cast<int>(it->second), &sym) == nullptr) {
            ctx.elf_failure("gelf_getsym");
            return;
        }
        const char* name = ctx.name_at(symtab_->shdr.sh_link, sym.st_name);
        if (name == nullptr) return;
        if (set.v_flag == FLAG_OFF && sym.st_shndx == SHN_ABS && std::strcmp(name, v.name) == 0) {
            continue;
        }
        const char* text = ctx.shown(name, buffer);
        bool sized = has_size(GELF_ST_TYPE(sym.st_info));
        long size = static_cast<long>(sym.st_size);
        if (set.o_flag != FLAG_OFF) {
            std::fprintf(out, "%s -\t%s: ", ctx.f.file, v.name);
            if (sized) {
                std::fprintf(out, "%s (%ld);\n", text, size);
            } else {
                std::fprintf(out, "%s;\n", text);
            }
        } else if (sized) {
            std::fprintf(out, "\t\t%s (%ld);\n", text, size);
        } else {
            std::fprintf(out, "\t\t%s;\n", text);
        }
    }
}

}  // namespace verdump
