// Reduced symbols: the local symbols the link editor took out of global
// scope, listed under "_LOCAL_".
#include <gelf.h>
#include <libintl.h>

#include <string>

#include "verdump/verdump.h"

namespace verdump {

namespace {

constexpr const char* LOCAL_NAME = "_LOCAL_";

// The file symbol that the reduced symbols follow. A link editor that puts
// them first (after the output's own file symbol) has them after symbol 1;
// the GNU link editor lists each input file's locals first and then, after a
// file symbol with an empty name, the symbols it made local itself.
std::size_t reduced_start(file_context& ctx, const cache_entry& symtab, std::size_t locals) {
    std::size_t start = 1;
    GElf_Sym sym;
    for (std::size_t i = 2; i < locals && i <= 0x7fffffff; ++i) {
        if (gelf_getsym(symtab.data, static_cast<int>(i), &sym) == nullptr) break;
        if (GELF_ST_TYPE(sym.st_info) != STT_FILE) continue;
        const char* name = string_at(ctx.f, symtab.shdr.sh_link, sym.st_name);
        if (name != nullptr && name[0] == '\0') start = i;
    }
    return start;
}

}  // namespace

void print_reduced(file_context& ctx, const cache_entry& symtab) {
    const settings& set = ctx.set;
    std::FILE* out = ctx.io.out;
    GElf_Sym sym;
    if (symtab.data == nullptr || gelf_getsym(symtab.data, 1, &sym) == nullptr ||
        GELF_ST_TYPE(sym.st_info) != STT_FILE) {
        diag(ctx.io, gettext(msg::no_reduced), set.progname, ctx.f.file);
        diag(ctx.io, gettext(msg::malformed_symtab), symtab.name);
        return;
    }
    std::size_t locals = symtab.shdr.sh_info;
    std::size_t start = reduced_start(ctx, symtab, locals);
    bool first = true;
    std::string buffer;
    for (std::size_t i = start + 1; i < locals && i <= 0x7fffffff; ++i) {
        if (gelf_getsym(symtab.data, static_cast<int>(i), &sym) == nullptr) {
            ctx.elf_failure("gelf_getsym");
            return;
        }
        unsigned type = GELF_ST_TYPE(sym.st_info);
        if (type == STT_SECTION) continue;
        if (type == STT_FILE || GELF_ST_BIND(sym.st_info) != STB_LOCAL) break;
        const char* name = ctx.name_at(symtab.shdr.sh_link, sym.st_name);
        if (name == nullptr) return;
        const char* text = ctx.shown(name, buffer);
        if (set.o_flag != FLAG_OFF) {
            std::fprintf(out, "%s -\t%s: %s\n", ctx.f.file, LOCAL_NAME, text);
            continue;
        }
        if (first) std::fprintf(out, "\t%s:\n", LOCAL_NAME);
        first = false;
        std::fprintf(out, "\t\t%s;\n", text);
    }
}

}  // namespace verdump
