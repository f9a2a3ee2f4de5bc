// Symbols of the loaded objects through libdwfl: set-up, look-up by name and by address.
#include <elf.h>
#include <sys/stat.h>

#include <string.h>
#include <cstdio>
#include <cstring>

#include "platform/grip/grip_impl.h"

namespace grip_detail {
namespace {

// Separate debugging files are taken only from this machine (by build ID,
// below /usr/lib/debug), never fetched from a server.
int local_debuginfo(Dwfl_Module* mod, void** userdata, const char* modname, Dwarf_Addr base,
                    const char* file, const char* debuglink, GElf_Word crc, char** debuginfo) {
    return dwfl_build_id_find_debuginfo(mod, userdata, modname, base, file, debuglink, crc,
                                        debuginfo);
}

const Dwfl_Callbacks proc_callbacks = {dwfl_linux_proc_find_elf, local_debuginfo, nullptr, nullptr};
const Dwfl_Callbacks core_callbacks = {dwfl_build_id_find_elf, local_debuginfo,
                                       dwfl_offline_section_address, nullptr};

// Whether every file a core names is absent or a regular file. libdwfl opens
// the files a core names as they are: a FIFO put in one's place would block it.
bool core_names_only_files(grip_handle* h) {
    auto plain = [](const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
    };
    load_objects(h);
    for (const file_mapping& m : h->core_files)
        if (!plain(m.path)) return false;
    for (const object& o : h->objects)
        if (!plain(o.name)) return false;
    return true;
}

}  // namespace

Dwfl* handle_dwfl(grip_handle* h) {
    if (h->dwfl || h->dwfl_failed) return h->dwfl.get();
    if (h->is_core && !core_names_only_files(h)) {
        h->dwfl_failed = true;
        return nullptr;
    }
    handle::unique_dwfl d(dwfl_begin(h->is_core ? &core_callbacks : &proc_callbacks));
    if (!d) {
        h->dwfl_failed = true;
        return nullptr;
    }
    dwfl_report_begin(d.get());
    int r = h->is_core ? dwfl_core_file_report(d.get(), h->elf.get(), nullptr)
                       : dwfl_linux_proc_report(d.get(), h->mem_pid);
    if (dwfl_report_end(d.get(), nullptr, nullptr) != 0 || r < 0) {
        h->dwfl_failed = true;
        return nullptr;
    }
    h->dwfl = std::move(d);
    return h->dwfl.get();
}

}  // namespace grip_detail

namespace {

const char* last_component(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Whether module file `path` is what the caller named: the same path, the same
// file name, or the file name up to a "." ("libc.so" names "libc.so.6").
bool names_object(const char* path, const char* object) {
    if (std::strcmp(path, object) == 0) return true;
    const char* base = last_component(path);
    const char* want = last_component(object);
    size_t n = std::strlen(want);
    return std::strncmp(base, want, n) == 0 && (base[n] == '\0' || base[n] == '.');
}

// A symbol table name, perhaps with a version appended, against a plain name.
bool same_name(const char* sym, const char* name) {
    size_t n = std::strlen(name);
    return std::strncmp(sym, name, n) == 0 && (sym[n] == '\0' || sym[n] == '@');
}

struct module_search {
    const char* object;
    Dwfl_Module* found;
};

int match_module(Dwfl_Module* mod, void**, const char* name, Dwarf_Addr, void* arg) {
    auto* s = static_cast<module_search*>(arg);
    const char* file = nullptr;
    dwfl_module_info(mod, nullptr, nullptr, nullptr, nullptr, nullptr, &file, nullptr);
    if ((file && names_object(file, s->object)) || (name && names_object(name, s->object))) {
        s->found = mod;
        return DWARF_CB_ABORT;
    }
    return DWARF_CB_OK;
}

Dwfl_Module* find_module(grip_handle* h, Dwfl* dwfl, const char* object) {
    if (!object || std::strcmp(object, "a.out") == 0) {
        long phdr = grip_getauxval(h, AT_PHDR);
        if (phdr != -1) return dwfl_addrmodule(dwfl, static_cast<Dwarf_Addr>(phdr));
        grip_detail::load_objects(h);
        if (h->objects.empty()) return nullptr;
        return dwfl_addrmodule(dwfl, h->objects.front().map.pr_vaddr);
    }
    module_search s{object, nullptr};
    dwfl_getmodules(dwfl, match_module, &s, 0);
    return s.found;
}

}  // namespace

// The signal-return trampoline in a module's code, found by its instructions
// (the C library's symbol for it is not in its dynamic symbol table).
int find_signal_return(Dwfl_Module* mod, grip_sym_t* sym) {
    GElf_Addr bias = 0;
    Elf* elf = dwfl_module_getelf(mod, &bias);
    for (Elf_Scn* scn = elf ? elf_nextscn(elf, nullptr) : nullptr; scn;
         scn = elf_nextscn(elf, scn)) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_PROGBITS || !(sh.sh_flags & SHF_EXECINSTR))
            continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (!data || !data->d_buf) continue;
        const void* at = memmem(data->d_buf, data->d_size, grip_detail::SIGNAL_RETURN_CODE,
                                grip_detail::SIGNAL_RETURN_SIZE);
        if (!at) continue;
        sym->st_value = sh.sh_addr + bias +
                        static_cast<uint64_t>(static_cast<const char*>(at) -
                                              static_cast<const char*>(data->d_buf));
        sym->st_size = grip_detail::SIGNAL_RETURN_SIZE;
        return 0;
    }
    return -1;
}

int grip_lookup_by_name(grip_handle* handle, const char* object, const char* name,
                        grip_sym_t* sym) {
    Dwfl* dwfl = grip_detail::handle_dwfl(handle);
    if (!dwfl) return -1;
    Dwfl_Module* mod = find_module(handle, dwfl, object);
    if (!mod) return -1;
    // The signal-handler entry the tools look for: on Linux the handler is
    // called directly, returning to the C library's signal-return trampoline.
    if (std::strcmp(name, "sigacthandler") == 0) return find_signal_return(mod, sym);
    int n = dwfl_module_getsymtab(mod);
    bool found = false;
    for (int i = 1; i < n; ++i) {
        GElf_Sym s;
        GElf_Addr addr;
        GElf_Word shndx;
        const char* sname = dwfl_module_getsym_info(mod, i, &s, &addr, &shndx, nullptr, nullptr);
        if (!sname || !same_name(sname, name) || shndx == SHN_UNDEF) continue;
        int type = GELF_ST_TYPE(s.st_info);
        if (type == STT_SECTION || type == STT_FILE) continue;
        sym->st_value = addr;
        sym->st_size = s.st_size;
        found = true;
        if (GELF_ST_BIND(s.st_info) != STB_LOCAL) break;  // a global one wins over locals
    }
    return found ? 0 : -1;
}

namespace {

grip_handle::addr_symbol find_by_addr(grip_handle* handle, uint64_t addr) {
    grip_handle::addr_symbol found{false, {}, {}};
    if (grip_detail::at_signal_return(handle, addr))
        return {true, "__restore_rt", {addr, grip_detail::SIGNAL_RETURN_SIZE}};
    Dwfl* dwfl = grip_detail::handle_dwfl(handle);
    Dwfl_Module* mod = dwfl ? dwfl_addrmodule(dwfl, addr) : nullptr;
    if (!mod) return found;
    GElf_Off off = 0;
    GElf_Sym s;
    const char* name = dwfl_module_addrinfo(mod, addr, &off, &s, nullptr, nullptr, nullptr);
    if (!name) return found;
    // Without the version a full symbol table appends ("@@GLIBC_2.34").
    found = {true, std::string(name, std::strcspn(name, "@")), {addr - off, s.st_size}};
    return found;
}

}  // namespace

int grip_lookup_by_addr(grip_handle* handle, uint64_t addr, char* buf, size_t size,
                        grip_sym_t* sym) {
    auto at = handle->addr_symbols.find(addr);
    if (at == handle->addr_symbols.end())
        at = handle->addr_symbols.emplace(addr, find_by_addr(handle, addr)).first;
    const grip_handle::addr_symbol& a = at->second;
    if (!a.found) return -1;
    if (size > 0) std::snprintf(buf, size, "%s", a.name.c_str());
    *sym = a.sym;
    return 0;
}
