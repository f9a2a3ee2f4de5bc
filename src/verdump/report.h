// Where a run writes: its report stream, its diagnostic stream, and the
// translated message texts.
#pragma once

#include <cstdio>

namespace verdump {

struct sink {
    std::FILE* out;  // the report
    std::FILE* err;  // diagnostics
};

// Writes a diagnostic, after pushing out any pending report text so that the
// two come out in order on a shared terminal or file.
[[gnu::format(printf, 2, 3)]] void diag(const sink& s, const char* format, ...);

// The message texts (translated through the text domain at the point of use).
namespace msg {
inline constexpr const char* usage = "usage: %s [-Cdlnorsv] [-N Name] file(s)\n";
inline constexpr const char* help =
    "\t[-C]\t\tdemangle C++ symbol names\n"
    "\t[-d]\t\tprint version definition information\n"
    "\t[-l]\t\tprint reduced symbols\n"
    "\t[-N name]\tqualify version with `name'\n"
    "\t[-n]\t\tnormalize version definition information\n"
    "\t[-o]\t\tone-line version definition output\n"
    "\t[-r]\t\tprint version dependency (requirements) information\n"
    "\t[-s]\t\tprint version definition symbols\n"
    "\t[-v]\t\tprint verbose information\n";
inline constexpr const char* cannot_open = "%s: %s: cannot open file: %s\n";
// The reason given for an operand that is no regular file (a FIFO would hang the open).
inline constexpr const char* not_regular = "not a regular file";
inline constexpr const char* not_elf = "%s: %s: is not ELF\n";
inline constexpr const char* malloc_failed = "%s: %s: malloc failed: %s\n";
inline constexpr const char* no_reduced = "%s: warning: %s: unable to deduce reduced symbols:\n";
inline constexpr const char* no_symtab = "\tno symbol table (SHT_SYMTAB) found\n";
inline constexpr const char* malformed_symtab =
    "\tmalformed symbol table[1]=%s: does not equal STT_FILE\n";
inline constexpr const char* high_revision =
    "%s: warning: %s: version revision %d is higher than expected %d\n";
// Untranslated: they name the failing library call.
inline constexpr const char* elf_call_failed = "%s: %s: %s: %s\n";
}  // namespace msg

}  // namespace verdump
