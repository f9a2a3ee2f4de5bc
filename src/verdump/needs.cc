// Version dependencies: the files an object needs and the versions it needs
// of each.
#include <gelf.h>

#include <cstring>
#include <vector>

#include "verdump/verdump.h"

namespace verdump {

// Prints one line per needed file, such as "\tlibx.so (V_1, V_2);", by walking two nested chains:
// the section's file records and, under each, its version records. Each chain is bounded by its
// record count and by what next_record answers about the link to the following record. The first
// unreadable or damaged record ends the whole listing, while lines of earlier files stay printed.
// Each printed line sets needs_printed.
void print_needs(file_context& ctx, const cache_entry& sec) {
    const settings& set = ctx.set;
    std::FILE* out = ctx.io.out;
    Elf_Data* data = sec.data;
    std::size_t size = data != nullptr ? data->d_size : 0;
    std::size_t strtab = sec.shdr.sh_link;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < sec.shdr.sh_info; ++i) {
        GElf_Verneed need;
        if (data == nullptr || gelf_getverneed(data, gelf_offset(offset), &need) == nullptr) {
            ctx.elf_failure("gelf_getverneed");
            return;
        }
        // The revision is checked on the first record only, so a section yields at most one such
        // check.
        if (i == 0) check_revision(ctx, need.vn_version);
        const char* file = ctx.name_at(strtab, need.vn_file);
        if (file == nullptr) return;
        // A file that -N rules out skips only the printing; control still reaches the step to the
        // next record.
        if (set.name == nullptr || std::strcmp(set.name, file) != 0) {
            // Read the record's versions before printing any of it, so that
            // a damaged record leaves no half line behind.
            struct aux_name {
                const char* name;
                bool weak;
            };
            std::vector<aux_name> names;
            std::size_t aux = offset + need.vn_aux;
            for (unsigned j = 0; j < need.vn_cnt; ++j) {
                GElf_Vernaux vna;
                if (gelf_getvernaux(data, gelf_offset(aux), &vna) == nullptr) {
                    ctx.elf_failure("gelf_getvernaux");
                    return;
                }
                const char* name = ctx.name_at(strtab, vna.vna_name);
                if (name == nullptr) return;
                // This is equality, not a bit test: weak combined with another flag is not marked.
                // The crosscheck applies the same rule.
                names.push_back({name, vna.vna_flags == VERSION_FLG_WEAK});
                // The last counted record's link is never looked at, so with vn_cnt 2 only the
                // first vna_next matters.
                if (j + 1 == need.vn_cnt) break;
                next_step step = next_record(aux, vna.vna_next, size);
                if (step == next_step::chain_end) break;
                if (step == next_step::out_of_range) {
                    ctx.damaged("gelf_getvernaux", NEXT_OUT_OF_RANGE);
                    return;
                }
            }
            bool weak_marks = set.v_flag != FLAG_OFF;
            if (set.o_flag != FLAG_OFF) std::fprintf(out, "%s -", ctx.f.file);
            // A file without versions still gets a line, with empty parentheses.
            std::fprintf(out, "\t%s (%s", file, names.empty() ? "" : names[0].name);
            if (weak_marks && !names.empty() && names[0].weak) std::fputs(" [WEAK]", out);
            for (std::size_t j = 1; j < names.size(); ++j) {
                std::fprintf(out, ", %s", names[j].name);
                if (weak_marks && names[j].weak) std::fputs(" [WEAK]", out);
            }
            std::fputs(");\n", out);
            ctx.outcome.needs_printed = true;
        }
        if (i + 1 == sec.shdr.sh_info) break;
        next_step step = next_record(offset, need.vn_next, size);
        if (step == next_step::chain_end) break;
        if (step == next_step::out_of_range) {
            ctx.damaged("gelf_getverneed", NEXT_OUT_OF_RANGE);
            return;
        }
    }
}

}  // namespace verdump
