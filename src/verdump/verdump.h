// What the parts of verdump offer one another: the per-file run and the
// printers of dependencies, definitions, version symbols and reduced symbols.
#pragma once

#include <libelf.h>

#include <cstddef>
#include <string>

#include "verdump/report.h"
#include "verdump/section_cache.h"
#include "verdump/settings.h"
#include "verdump/version_list.h"

namespace verdump {

// The result of examining one file.
enum class file_status { ok, failed, out_of_memory };

// Examines the file `path` as the settings say; `many_files` puts a
// "name:" line before its report (unless -o).
file_status verdump_file(const settings& set, const sink& io, const char* path, bool many_files);

// Examines an ELF handle already open on the file named `path`.
file_status verdump_elf(const settings& set, const sink& io, Elf* elf, const char* path,
                        bool many_files);

// What the printers found for one file.
struct file_outcome {
    bool defs_printed = false;
    bool needs_printed = false;
    bool failed = false;
};

// The state the printers share while one file is examined.
struct file_context {
    const settings& set;
    const sink& io;
    elf_file& f;
    file_outcome& outcome;

    // Reports a failing libelf call in libelf's words and marks the file failed.
    void elf_failure(const char* call);
    // Reports damage found by our own checks, in the same form as a failing call
    // ("<call>: <why>"), and marks the file failed.
    void damaged(const char* call, const char* why);
    // A name read from string section `strtab`; null (reported, file marked
    // failed) when the offset is not inside it.
    const char* name_at(std::size_t strtab, std::size_t offset);
    // The loaded section `ndx` that another section links to; null (reported,
    // file marked failed) when there is none.
    const cache_entry* linked(std::size_t ndx);
    // The symbol name as shown: demangled under -C.
    const char* shown(const char* name, std::string& buffer) const;
};

// Prints the version dependencies of section `sec` (SHT_GNU_verneed).
void print_needs(file_context& ctx, const cache_entry& sec);

// Prints the version definitions of section `sec` (SHT_GNU_verdef) and,
// when `versym` is not null, the symbols of each version shown.
void print_definitions(file_context& ctx, const cache_entry& sec, const cache_entry* versym);

// Prints the reduced (local-scope) symbols of symbol table `symtab`.
void print_reduced(file_context& ctx, const cache_entry& symtab);

// Where a step along a chain of version records led.
enum class next_step {
    moved,        // to the next record, inside the section
    chain_end,    // a zero step: the chain ends here
    out_of_range  // outside the section (or the gelf readers' reach): the file is damaged
};

// Moves `offset` on by `step` inside a version section of `size` bytes, as
// the gelf layer's record readers take it (an int).
inline next_step next_record(std::size_t& offset, std::size_t step, std::size_t size) {
    constexpr std::size_t gelf_limit = 0x7fffffff;
    if (step == 0) return next_step::chain_end;
    if (offset > size || step >= size - offset || offset + step > gelf_limit)
        return next_step::out_of_range;
    offset += step;
    return next_step::moved;
}

// The message of a next-record offset that leaves its section.
inline constexpr const char* NEXT_OUT_OF_RANGE = "next record offset outside the section";

// An offset as the gelf layer's record readers take it; one beyond their
// reach becomes one they refuse.
inline int gelf_offset(std::size_t offset) {
    return offset > 0x7fffffff ? 0x7fffffff : static_cast<int>(offset);
}

// Warns, when the revision of a version section's first record is newer than known.
void check_revision(file_context& ctx, unsigned revision);

}  // namespace verdump
