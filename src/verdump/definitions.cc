// Version definitions: building the version list, normalising it, and
// printing the versions shown with their inheritance and symbols.
#include <gelf.h>

#include <cstring>
#include <unordered_set>
#include <vector>

#include "verdump/verdump.h"
#include "verdump/version_symbols.h"

namespace verdump {

namespace {

// Reads the definitions into `list`; returns false when the section is
// damaged (reported). `base` is the version with index 1.
bool build_list(file_context& ctx, const cache_entry& sec, version_list& list,
                version_record*& base) {
    // `size` is 0 when the data could not be had. The null test sits inside the loop, so a section
    // whose sh_info is 0 gives an empty list and not a failure.
    Elf_Data* data = sec.data;
    std::size_t size = data != nullptr ? data->d_size : 0;
    std::size_t strtab = sec.shdr.sh_link;
    std::size_t offset = 0;
    // sh_info holds the number of definitions and bounds the walk, whatever the vd_next links say.
    for (std::size_t i = 0; i < sec.shdr.sh_info; ++i) {
        GElf_Verdef def;
        if (data == nullptr || gelf_getverdef(data, gelf_offset(offset), &def) == nullptr) {
            ctx.elf_failure("gelf_getverdef");
            return false;
        }
        if (i == 0) check_revision(ctx, def.vd_version);
        // vd_aux counts from the start of its own definition, not from the start of the section.
        std::size_t aux = offset + def.vd_aux;
        version_record* self = nullptr;
        // The first auxiliary entry names the version itself and the later ones its parents: a
        // definition of V2 that inherits V1 has vd_cnt 2 and the names V2, V1. With vd_cnt 0 no
        // record is made.
        for (unsigned j = 0; j < def.vd_cnt; ++j) {
            GElf_Verdaux vda;
            if (gelf_getverdaux(data, gelf_offset(aux), &vda) == nullptr) {
                ctx.elf_failure("gelf_getverdaux");
                return false;
            }
            const char* name = ctx.name_at(strtab, vda.vda_name);
            if (name == nullptr) return false;
            // A parent may be named before its own definition is reached. Looking it up by name
            // gives both mentions the same record, which the definition fills in later. `parents`
            // keeps plain pointers, so records must not move while the list grows.
            version_record* r = list.find_or_add(name);
            if (j == 0) {
                self = r;
                self->index = def.vd_ndx;
                // VER_SHOW is added to the flags from the file and marks a version that has a
                // definition of its own; a record known only as a parent does not get it here.
                self->flags = static_cast<std::uint16_t>(def.vd_flags | VER_SHOW);
                if (def.vd_ndx == VERSION_NDX_GLOBAL) base = self;
            } else {
                self->parents.push_back(r);
            }
            // Stops before the link of the last entry is looked at, so its value cannot cause a
            // damage report.
            if (j + 1 == def.vd_cnt) break;
            next_step step = next_record(aux, vda.vda_next, size);
            if (step == next_step::chain_end) break;
            if (step == next_step::out_of_range) {
                ctx.damaged("gelf_getverdaux", NEXT_OUT_OF_RANGE);
                return false;
            }
        }
        if (i + 1 == sec.shdr.sh_info) break;
        next_step step = next_record(offset, def.vd_next, size);
        if (step == next_step::chain_end) break;
        if (step == next_step::out_of_range) {
            ctx.damaged("gelf_getverdef", NEXT_OUT_OF_RANGE);
            return false;
        }
    }
    return true;
}

// With v_flag, a V2 that inherits V1 and V0 gives "V2:", padding, "{V1, V0}" and then ":" if
// symbols follow or ";" if not. With o_flag the line starts with the file name and always ends in
// ";". Without v_flag but with symbols and o_flag, no heading is printed at all.
void print_heading(file_context& ctx, const version_record& v, bool with_symbols) {
    const settings& set = ctx.set;
    std::FILE* out = ctx.io.out;
    bool one_line = set.o_flag != FLAG_OFF;
    if (set.v_flag != FLAG_OFF) {
        if (one_line) std::fprintf(out, "%s -", ctx.f.file);
        std::fprintf(out, "\t%s", v.name);
        if (v.weak()) std::fputs(" [WEAK]", out);
        for (std::size_t i = 0; i < v.parents.size(); ++i) {
            const char* p = v.parents[i]->name;
            if (i > 0) {
                std::fprintf(out, ", %s", p);
            } else if (one_line) {
                std::fprintf(out, ": {%s", p);
            } else if (v.weak()) {
                std::fprintf(out, ":\t{%s", p);
            } else {
                std::fprintf(out, ":       \t{%s", p);
            }
        }
        if (!v.parents.empty()) std::fputs("}", out);
        std::fputs(!with_symbols || one_line ? ";\n" : ":\n", out);
    } else if (!with_symbols) {
        if (one_line) std::fprintf(out, "%s -", ctx.f.file);
        std::fprintf(out, "\t%s;\n", v.name);
    } else if (!one_line) {
        std::fprintf(out, "\t%s:\n", v.name);
    }
}

// Prints the symbols of every version `v` inherits, depth first in the
// order of its parents. Each is printed once, however many ways it is
// inherited: that also ends circles a damaged file may describe, and keeps
// many-fold inheritance from multiplying the report.
void print_inherited(file_context& ctx, const version_symbols& symbols, const version_record& v) {
    std::unordered_set<const version_record*> done{&v};
    // The stack is popped from the back, so parents go in reversed. If v has parents A and B, and
    // A has parent C, the stack starts as B, A and the order printed is A, C, B.
    std::vector<const version_record*> todo(v.parents.rbegin(), v.parents.rend());
    while (!todo.empty()) {
        const version_record* p = todo.back();
        todo.pop_back();
        // Two versions can both push a shared parent before it is visited, so the test on popping
        // is the one that guarantees a single printing; the test before push_back only keeps the
        // stack short.
        if (!done.insert(p).second) continue;
        if (ctx.set.o_flag == FLAG_OFF) std::fprintf(ctx.io.out, "\t%s:\n", p->name);
        symbols.print(ctx, *p);
        for (auto it = p->parents.rbegin(); it != p->parents.rend(); ++it) {
            if (done.count(*it) == 0) todo.push_back(*it);
        }
    }
}

}  // namespace

// The whole list is built before anything is printed, so a damaged section yields its diagnostic
// and no partial report. A null `versym` means headings only, without symbols.
void print_definitions(file_context& ctx, const cache_entry& sec, const cache_entry* versym) {
    const settings& set = ctx.set;
    version_list list;
    version_record* base = nullptr;
    if (!build_list(ctx, sec, list, base)) return;
    if (set.n_flag != FLAG_OFF) list.normalize(base);

    version_symbols symbols;
    if (versym != nullptr) symbols.load(ctx, *versym);

    for (const auto& r : list.records()) {
        const version_record& v = *r;
        // A name given by the user matches whether or not VER_SHOW is set, so a version seen only
        // as a parent can be selected too.
        bool selected =
            set.name != nullptr ? std::strcmp(v.name, set.name) == 0 : (v.flags & VER_SHOW) != 0;
        if (!selected) continue;
        ctx.outcome.defs_printed = true;
        print_heading(ctx, v, versym != nullptr);
        if (versym == nullptr) continue;
        symbols.print(ctx, v);
        // Inherited symbols are added only for a version selected by name; in a full listing each
        // version shown has its own heading.
        if (set.name == nullptr) continue;
        print_inherited(ctx, symbols, v);
        // `base` is null when no definition has index 1, and the last test keeps a selected base
        // version from printing its own symbols a second time.
        if (set.v_flag != FLAG_OFF && base != nullptr && base != &v) {
            if (set.o_flag == FLAG_OFF) std::fprintf(ctx.io.out, "\t%s:\n", base->name);
            symbols.print(ctx, *base);
        }
    }
}

}  // namespace verdump
