// Loaded objects: the run-time linker's list, else the process's file mappings.
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "grip_impl.h"

namespace grip_detail {
namespace {

template <class T>
bool read_whole(grip_handle* h, T* out, uint64_t addr) {
    return grip_read(h, out, sizeof *out, addr) == static_cast<ssize_t>(sizeof *out);
}

std::vector<file_mapping> mappings_of(grip_handle* h) {
    return h->is_core ? h->core_files : live_file_mappings(h->mem_pid);
}

std::string base_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

object make_object(const std::string& name, bool executable, uint64_t fallback_base,
                   const std::vector<file_mapping>& maps) {
    object o;
    std::memset(&o.map, 0, sizeof o.map);
    o.name = name;
    // The mappings show the file's resolved path; the linker's list keeps the
    // name it was found by ("/lib/..." for "/usr/lib/...").
    char resolved[PATH_MAX];
    std::string canonical = realpath(name.c_str(), resolved) ? resolved : name;
    uint64_t lo = ~uint64_t{0}, hi = 0, off = 0;
    for (const file_mapping& m : maps) {
        if (m.path != name && m.path != canonical) continue;
        if (m.start < lo) {
            lo = m.start;
            off = m.file_offset;
        }
        hi = std::max(hi, m.end);
    }
    if (hi == 0) {
        lo = fallback_base;
        hi = fallback_base;
    }
    o.map.pr_vaddr = lo;
    o.map.pr_size = hi - lo;
    o.map.pr_offset = off;
    std::string mapname = executable ? "a.out" : base_name(name);
    std::snprintf(o.map.pr_mapname, sizeof o.map.pr_mapname, "%s", mapname.c_str());
    return o;
}

// The executable's path: the mapping that holds its program headers.
std::string executable_path(grip_handle* h, const std::vector<file_mapping>& maps) {
    uint64_t phdr = static_cast<uint64_t>(grip_getauxval(h, AT_PHDR));
    for (const file_mapping& m : maps)
        if (phdr >= m.start && phdr < m.end) return m.path;
    if (!h->is_core) {
        char buf[4096];
        ssize_t n =
            readlink(("/proc/" + std::to_string(h->mem_pid) + "/exe").c_str(), buf, sizeof buf - 1);
        if (n > 0) return std::string(buf, static_cast<size_t>(n));
    }
    return maps.empty() ? std::string() : maps.front().path;
}

// Address of the run-time linker's r_debug, from the executable's DT_DEBUG; 0 when none.
uint64_t find_r_debug(grip_handle* h) {
    long phdr = grip_getauxval(h, AT_PHDR), phnum = grip_getauxval(h, AT_PHNUM);
    if (phdr == -1 || phnum <= 0 || phnum > 256) return 0;
    std::vector<Elf64_Phdr> ph(static_cast<size_t>(phnum));
    ssize_t want = static_cast<ssize_t>(ph.size() * sizeof(Elf64_Phdr));
    if (grip_read(h, ph.data(), static_cast<size_t>(want), static_cast<uint64_t>(phdr)) != want)
        return 0;
    uint64_t bias = 0, dynamic = 0;
    bool have_bias = false;
    for (const Elf64_Phdr& p : ph)
        if (p.p_type == PT_PHDR) {
            bias = static_cast<uint64_t>(phdr) - p.p_vaddr;
            have_bias = true;
        }
    for (const Elf64_Phdr& p : ph) {
        if (!have_bias && p.p_type == PT_LOAD && p.p_offset == 0) {
            // No PT_PHDR: the first segment maps the headers at offset 0.
            bias = static_cast<uint64_t>(phdr) - p.p_vaddr - sizeof(Elf64_Ehdr);
            have_bias = true;
        }
        if (p.p_type == PT_DYNAMIC) dynamic = p.p_vaddr;
    }
    if (dynamic == 0 || !have_bias) return 0;
    for (uint64_t a = dynamic + bias, i = 0; i < 512; ++i, a += sizeof(Elf64_Dyn)) {
        Elf64_Dyn d;
        if (!read_whole(h, &d, a) || d.d_tag == DT_NULL) return 0;
        if (d.d_tag == DT_DEBUG) return d.d_un.d_ptr;
    }
    return 0;
}

bool read_linker_list(grip_handle* h, const std::vector<file_mapping>& maps,
                      const std::string& exe) {
    // The list is read in the 64-bit layout; a 32-bit process is listed from its mappings.
    if (h->psinfo.pr_dmodel != procfs::PR_MODEL_LP64) return false;
    uint64_t rd = find_r_debug(h);
    if (rd == 0) return false;
    r_debug dbg;
    if (!read_whole(h, &dbg, rd) || dbg.r_map == nullptr) return false;
    uint64_t lm_addr = reinterpret_cast<uint64_t>(dbg.r_map);
    std::vector<object> list;
    for (int i = 0; lm_addr != 0 && i < 4096; ++i) {
        link_map lm;
        if (!read_whole(h, &lm, lm_addr)) return false;
        char name[4096];
        std::string path;
        if (lm.l_name &&
            grip_read_string(h, name, sizeof name, reinterpret_cast<uint64_t>(lm.l_name)) > 0)
            path = name;
        if (i == 0 && path.empty()) {
            list.push_back(make_object(exe, true, lm.l_addr, maps));
        } else if (path.find('/') != std::string::npos) {
            // Entries without a path are the kernel's virtual objects (the vDSO).
            list.push_back(make_object(path, path == exe, lm.l_addr, maps));
        }
        lm_addr = reinterpret_cast<uint64_t>(lm.l_next);
    }
    if (list.empty()) return false;
    h->objects = std::move(list);
    return true;
}

}  // namespace

void load_objects(grip_handle* h) {
    if (h->objects_loaded) return;
    h->objects_loaded = true;
    std::vector<file_mapping> maps = mappings_of(h);
    std::string exe = executable_path(h, maps);
    h->have_linker_list = read_linker_list(h, maps, exe);
    if (h->have_linker_list) return;
    // No list (a static executable, or the linker not yet started): each mapped
    // file once, the executable first.
    if (!exe.empty()) h->objects.push_back(make_object(exe, true, 0, maps));
    for (const file_mapping& m : maps) {
        bool seen = std::any_of(h->objects.begin(), h->objects.end(),
                                [&](const object& o) { return o.name == m.path; });
        // Only ELF objects: a process maps data files too.
        if (!seen && elf_file_dmodel(m.path) != procfs::PR_MODEL_UNKNOWN)
            h->objects.push_back(make_object(m.path, false, 0, maps));
    }
}

}  // namespace grip_detail

const void* grip_linkdb_agent(grip_handle* handle) {
    grip_detail::load_objects(handle);
    return handle->have_linker_list ? &handle->objects : nullptr;
}

int grip_object_iter(grip_handle* handle, grip_object_fn* fn, void* datum) {
    grip_detail::load_objects(handle);
    for (const grip_detail::object& o : handle->objects)
        if (int r = fn(datum, &o.map, o.name.c_str())) return r;
    return 0;
}
