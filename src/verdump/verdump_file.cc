// One file operand: opening it, caching its sections, and printing its
// dependencies, definitions and reduced symbols.
#include <fcntl.h>
#include <gelf.h>
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "platform/handle/unique_elf.h"
#include "platform/handle/unique_fd.h"
#include "verdump/verdump.h"

namespace verdump {

namespace {

// The name of a section, or "" when the section-name table has none for it.
const char* section_name(Elf_Data* names, std::size_t offset) {
    // Tested before the subtraction in the memchr call, which would wrap round if offset were past
    // d_size.
    if (names == nullptr || names->d_buf == nullptr || offset >= names->d_size) return "";
    const auto* base = static_cast<const char*>(names->d_buf);
    // A name must end inside the table; without this check a caller would read past the buffer
    // looking for the terminator.
    if (std::memchr(base + offset, '\0', names->d_size - offset) == nullptr) return "";
    return base + offset;
}

}  // namespace

file_status verdump_file(const settings& set, const sink& io, const char* path, bool many_files) {
    // Never wait in the open (a FIFO), and read regular files only.
    handle::unique_fd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        // Copied at once, so that no call made while building the message can change errno before
        // strerror reads it.
        int saved = errno;
        diag(io, gettext(msg::cannot_open), set.progname, path, std::strerror(saved));
        return file_status::failed;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        const char* why = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : gettext(msg::not_regular);
        diag(io, gettext(msg::cannot_open), set.progname, path, why);
        return file_status::failed;
    }
    // libelf requires this call before elf_begin, which otherwise fails.
    elf_version(EV_CURRENT);
    // Declared after fd and so destroyed before it: the handle is released while its descriptor is
    // still open.
    handle::unique_elf elf(elf_begin(fd.get(), ELF_C_READ, nullptr));
    if (!elf) {
        diag(io, msg::elf_call_failed, set.progname, path, "elf_begin", elf_why());
        return file_status::failed;
    }
    return verdump_elf(set, io, elf.get(), path, many_files);
}

file_status verdump_elf(const settings& set, const sink& io, Elf* elf, const char* path,
                        bool many_files) {
    if (elf_kind(elf) != ELF_K_ELF) {
        diag(io, gettext(msg::not_elf), set.progname, path);
        return file_status::failed;
    }
    // For failures before any output, which end the file at once. Later failures set
    // outcome.failed and let the remaining sections be examined.
    auto fail = [&](const char* call) {
        diag(io, msg::elf_call_failed, set.progname, path, call, elf_why());
        return file_status::failed;
    };
    GElf_Ehdr ehdr;
    std::size_t shnum = 0;
    if (gelf_getehdr(elf, &ehdr) == nullptr || elf_getshdrnum(elf, &shnum) != 0) {
        return fail("elf_getehdr");
    }
    std::size_t shstrndx = 0;
    if (elf_getshdrstrndx(elf, &shstrndx) != 0) return fail("elf_getscn");
    Elf_Scn* names_scn = elf_getscn(elf, shstrndx);
    if (names_scn == nullptr) return fail("elf_getscn");
    Elf_Data* names = elf_getdata(names_scn, nullptr);
    if (names == nullptr) return fail("elf_getdata");

    elf_file f;
    f.elf = elf;
    f.file = path;
    try {
        // shnum comes from the file, so a damaged header can ask for more memory than there is;
        // that gets a status of its own.
        f.cache.resize(shnum);
    } catch (const std::bad_alloc&) {
        diag(io, gettext(msg::malloc_failed), set.progname, path, std::strerror(ENOMEM));
        return file_status::out_of_memory;
    }

    file_outcome outcome;
    // Holds references to f and outcome, so what the printers record there is seen by the status
    // rules at the end.
    file_context ctx{set, io, f, outcome};
    // Index 0 is the reserved null section, so 0 means "not wanted or not found" in all four.
    std::size_t verdef = 0, verneed = 0, versym = 0, symtab = 0;
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
        std::size_t ndx = elf_ndxscn(scn);
        if (ndx == 0 || ndx >= f.cache.size()) continue;
        cache_entry& e = f.cache[ndx];
        if (gelf_getshdr(scn, &e.shdr) == nullptr) {
            ctx.elf_failure("elf_getshdr");
            continue;
        }
        // Clears any pending libelf error, so that the code read after elf_getdata belongs to that
        // call.
        elf_errno();
        e.data = elf_getdata(scn, nullptr);
        int err = elf_errno();
        // Null data without an error is accepted, and the section is still entered in the cache.
        if (e.data == nullptr && err != 0) {
            diag(io, msg::elf_call_failed, set.progname, path, "elf_getdata", elf_errmsg(err));
            outcome.failed = true;
            continue;
        }
        e.scn = scn;
        e.name = section_name(names, e.shdr.sh_name);
        // A section whose header or data failed never gets here, so its index is not recorded and
        // no printer receives it. When a type occurs twice the later section wins.
        switch (e.shdr.sh_type) {
            case SHT_GNU_verdef:
                if (set.d_flag != FLAG_OFF) verdef = ndx;
                break;
            case SHT_GNU_verneed:
                if (set.r_flag != FLAG_OFF) verneed = ndx;
                break;
            case SHT_GNU_versym:
                if (set.s_flag != FLAG_OFF) versym = ndx;
                break;
            case SHT_SYMTAB:
                if (set.l_flag != FLAG_OFF) symtab = ndx;
                break;
            default:
                break;
        }
    }

    // Only a warning: outcome is left alone, so a file without a symbol table can still end with
    // ok.
    if (set.l_flag != FLAG_OFF && symtab == 0) {
        diag(io, gettext(msg::no_reduced), set.progname, path);
        diag(io, "%s", gettext(msg::no_symtab));
    }
    if (many_files && set.o_flag == FLAG_OFF) std::fprintf(io.out, "%s:\n", path);
    if (verneed != 0) print_needs(ctx, f.cache[verneed]);
    if (verdef != 0) {
        print_definitions(ctx, f.cache[verdef], versym != 0 ? &f.cache[versym] : nullptr);
    }
    if (symtab != 0) print_reduced(ctx, f.cache[symtab]);

    bool failed = outcome.failed;
    // A flag given explicitly must have printed something of its own kind. The third rule also
    // covers a definitions flag that is merely not off: it fails only when neither kind was
    // printed, so a program with dependencies alone passes.
    if (set.d_flag == FLAG_GIVEN && !outcome.defs_printed) failed = true;
    if (set.r_flag == FLAG_GIVEN && !outcome.needs_printed) failed = true;
    if (set.d_flag != FLAG_OFF && !outcome.defs_printed && !outcome.needs_printed) failed = true;
    return failed ? file_status::failed : file_status::ok;
}

}  // namespace verdump
