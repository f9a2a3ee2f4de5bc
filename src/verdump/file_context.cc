// The printers' shared helpers: failures, names, linked sections, demangling.
#include <libintl.h>

#include <string>

#include "platform/linkdbg/linkdbg.h"
#include "verdump/verdump.h"

namespace verdump {

// Turns whatever goes wrong while a file is examined into a diagnostic and sets outcome.failed, so
// a printer can simply stop. name_at and linked return null only after doing both, and their
// callers need not report again. check_revision differs: it warns and leaves the outcome alone.
void file_context::elf_failure(const char* call) {
    diag(io, msg::elf_call_failed, set.progname, f.file, call, elf_why());
    outcome.failed = true;
}

void file_context::damaged(const char* call, const char* why) {
    diag(io, msg::elf_call_failed, set.progname, f.file, call, why);
    outcome.failed = true;
}

const char* file_context::name_at(std::size_t strtab, std::size_t offset) {
    if (const char* s = string_at(f, strtab, offset)) return s;
    // Let libelf say what is wrong with the offset or the section.
    elf_errno();
    const char* why = nullptr;
    // The call is repeated only for its error text; if it succeeds, `why` stays null and the fixed
    // text is used.
    if (elf_strptr(f.elf, strtab, offset) == nullptr) why = elf_errmsg(-1);
    if (why == nullptr) why = "invalid string offset";
    diag(io, msg::elf_call_failed, set.progname, f.file, "elf_strptr", why);
    outcome.failed = true;
    return nullptr;
}

const cache_entry* file_context::linked(std::size_t ndx) {
    if (const cache_entry* e = f.section(ndx)) return e;
    if (ndx < f.cache.size() && ndx != 0) {
        // It failed to load and has been reported already.
        outcome.failed = true;
        return nullptr;
    }
    elf_errno();
    // Separates an index libelf rejects, which has its own message, from one it accepts but the
    // cache does not hold.
    if (elf_getscn(f.elf, ndx) == nullptr) {
        elf_failure("elf_getscn");
    } else {
        diag(io, msg::elf_call_failed, set.progname, f.file, "elf_getscn", "invalid section index");
        outcome.failed = true;
    }
    return nullptr;
}

// The result is either `name` itself or points into `buffer`, so it is valid only until the buffer
// changes or goes.
const char* file_context::shown(const char* name, std::string& buffer) const {
    if (set.c_flag == FLAG_OFF) return name;
    buffer = linkdbg_sym_demangle(name);
    return buffer.c_str();
}

void check_revision(file_context& ctx, unsigned revision) {
    constexpr unsigned current = 1;
    if (revision > current) {
        diag(ctx.io, gettext(msg::high_revision), ctx.set.progname, ctx.f.file,
             static_cast<int>(revision), static_cast<int>(current));
    }
}

}  // namespace verdump
