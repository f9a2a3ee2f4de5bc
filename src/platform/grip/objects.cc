// Loaded objects: the run-time linker's list, else the process's file mappings.
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "platform/grip/grip_impl.h"

namespace grip_detail {
namespace {

// Finds which files a process or core has loaded and where, and keeps the result in h->objects.
// load_objects does the work once per handle: it gathers the file mappings, picks out the
// executable, and then follows the run-time linker's link_map chain in the target's memory, from
// the auxiliary vector through the program headers and DT_DEBUG. If that chain cannot be read, the
// mappings themselves supply the list. The public functions at the end call load_objects before
// they touch the handle's list.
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

// Spans a file's mappings from the lowest start to the highest end, gaps included: 0x1000-0x2000
// and 0x3000-0x5000 give address 0x1000 and size 0x4000. The offset is that of the lowest mapping.
object make_object(const std::string& name, bool executable, uint64_t fallback_base,
                   const std::vector<file_mapping>& maps) {
    object o;
    std::memset(&o.map, 0, sizeof o.map);
    o.name = name;
    // The mappings show the file's resolved path; the linker's list keeps the
    // name it was found by ("/lib/..." for "/usr/lib/...").
    char resolved[PATH_MAX];
    // realpath looks at the file system of this process; when it fails, just the name as given is
    // compared.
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
    // No mapping carries this path, so the object gets size 0 at the address the caller supplied.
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
    // A missing AT_PHDR comes back as -1, which as an unsigned address lies in no mapping, so the
    // search falls through to the other sources.
    uint64_t phdr = static_cast<uint64_t>(grip_getauxval(h, AT_PHDR));
    for (const file_mapping& m : maps)
        if (phdr >= m.start && phdr < m.end) return m.path;
    if (!h->is_core) {
        char buf[4096];
        ssize_t n =
            readlink(("/proc/" + std::to_string(h->mem_pid) + "/exe").c_str(), buf, sizeof buf - 1);
        // readlink does not end the text with a null, so the length has to be passed on.
        if (n > 0) return std::string(buf, static_cast<size_t>(n));
    }
    return maps.empty() ? std::string() : maps.front().path;
}

// The run-time linker's records in a target's layout: Elf64 or Elf32 headers
// and dynamic entries, and r_debug / link_map with pointers of that width.
template <class Phdr, class Dyn, class Word>
struct layout {
    using phdr = Phdr;
    using dyn = Dyn;
    // The fields are as wide as the target's pointers, so the compiler adds the same padding: with
    // 8-byte words, four bytes follow r_version and r_state.
    struct debug {
        int32_t r_version;
        Word r_map, r_brk;
        int32_t r_state;
        Word r_ldbase;
    };
    struct map {
        Word l_addr, l_name, l_ld, l_next, l_prev;
    };
    static constexpr size_t ehdr_size =
        sizeof(Phdr) == sizeof(Elf64_Phdr) ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
};
using layout64 = layout<Elf64_Phdr, Elf64_Dyn, uint64_t>;
using layout32 = layout<Elf32_Phdr, Elf32_Dyn, uint32_t>;
// Checks the 64-bit layout against this machine's own link.h; a mismatch would make the reads
// below pick up wrong fields.
static_assert(sizeof(layout64::debug) == sizeof(r_debug));
static_assert(sizeof(layout64::map) == 40);

// Address of the run-time linker's r_debug, from the executable's DT_DEBUG; 0 when none.
template <class L>
uint64_t find_r_debug(grip_handle* h) {
    long phdr = grip_getauxval(h, AT_PHDR), phnum = grip_getauxval(h, AT_PHNUM);
    // The limit on phnum keeps a damaged value from causing a huge allocation.
    if (phdr == -1 || phnum <= 0 || phnum > 256) return 0;
    std::vector<typename L::phdr> ph(static_cast<size_t>(phnum));
    ssize_t want = static_cast<ssize_t>(ph.size() * sizeof(typename L::phdr));
    if (grip_read(h, ph.data(), static_cast<size_t>(want), static_cast<uint64_t>(phdr)) != want)
        return 0;
    uint64_t bias = 0, dynamic = 0;
    bool have_bias = false;
    for (const auto& p : ph)
        if (p.p_type == PT_PHDR) {
            // The bias is the run-time address minus the linked one: headers at 0x555500000040
            // with p_vaddr 0x40 give 0x555500000000. An executable linked at a fixed address gives
            // 0.
            bias = static_cast<uint64_t>(phdr) - p.p_vaddr;
            have_bias = true;
        }
    for (const auto& p : ph) {
        // The formula below takes the program headers to follow the ELF header directly: 0x400040
        // - 0x400000 - 64 gives bias 0.
        if (!have_bias && p.p_type == PT_LOAD && p.p_offset == 0) {
            // No PT_PHDR: the first segment maps the headers at offset 0.
            bias = static_cast<uint64_t>(phdr) - p.p_vaddr - L::ehdr_size;
            have_bias = true;
        }
        if (p.p_type == PT_DYNAMIC) dynamic = p.p_vaddr;
    }
    if (dynamic == 0 || !have_bias) return 0;
    // p_vaddr is a linked address, so the bias is added. The limit of 512 entries ends the walk
    // when no DT_NULL turns up.
    for (uint64_t a = dynamic + bias, i = 0; i < 512; ++i, a += sizeof(typename L::dyn)) {
        typename L::dyn d;
        if (!read_whole(h, &d, a) || d.d_tag == DT_NULL) return 0;
        // The run-time linker fills this value in at startup; until then it is 0, which the caller
        // takes as no list.
        if (d.d_tag == DT_DEBUG) return d.d_un.d_ptr;
    }
    return 0;
}

constexpr int MAX_OBJECTS = 4096;  // more than any process loads

template <class L>
bool read_linker_list(grip_handle* h, const std::vector<file_mapping>& maps,
                      const std::string& exe) {
    uint64_t rd = find_r_debug<L>(h);
    if (rd == 0) return false;
    typename L::debug dbg;
    if (!read_whole(h, &dbg, rd) || dbg.r_map == 0) return false;
    uint64_t lm_addr = dbg.r_map;
    std::vector<object> list;
    // A damaged list that goes round, or on without end, is no list.
    std::unordered_set<uint64_t> visited;
    for (int i = 0; lm_addr != 0; ++i) {
        if (i == MAX_OBJECTS || !visited.insert(lm_addr).second) return false;
        typename L::map lm;
        if (!read_whole(h, &lm, lm_addr)) return false;
        char name[4096];
        std::string path;
        if (lm.l_name && grip_read_string(h, name, sizeof name, lm.l_name) > 0) path = name;
        if (i == 0 && path.empty()) {
            list.push_back(make_object(exe, true, lm.l_addr, maps));
        } else if (path.find('/') != std::string::npos) {
            // Entries without a path are the kernel's virtual objects (the vDSO).
            list.push_back(make_object(path, path == exe, lm.l_addr, maps));
        }
        lm_addr = lm.l_next;
    }
    if (list.empty()) return false;
    h->objects = std::move(list);
    return true;
}

}  // namespace

void load_objects(grip_handle* h) {
    if (h->objects_loaded) return;
    // Set before the work, so a failed attempt is not repeated on the next call.
    h->objects_loaded = true;
    std::vector<file_mapping> maps = mappings_of(h);
    std::string exe = executable_path(h, maps);
    h->have_linker_list = h->psinfo.pr_dmodel == procfs::PR_MODEL_ILP32
                              ? read_linker_list<layout32>(h, maps, exe)
                              : read_linker_list<layout64>(h, maps, exe);
    if (h->have_linker_list) return;
    // No list (a static executable, or the linker not yet started): each mapped
    // file once, the executable first.
    if (!exe.empty()) h->objects.push_back(make_object(exe, true, 0, maps));
    for (const file_mapping& m : maps) {
        // A file usually has several mappings, one per segment, but make_object already covers
        // them all, so later ones are skipped.
        bool seen = std::any_of(h->objects.begin(), h->objects.end(),
                                [&](const object& o) { return o.name == m.path; });
        // Only ELF objects: a process maps data files too.
        if (!seen && elf_file_dmodel(m.path) != procfs::PR_MODEL_UNKNOWN)
            h->objects.push_back(make_object(m.path, false, 0, maps));
    }
}

}  // namespace grip_detail

// A non-null result tells the caller that the linker's own list was read, not the fallback. It
// points into the handle, which keeps ownership.
const void* grip_linkdb_agent(grip_handle* handle) {
    grip_detail::load_objects(handle);
    return handle->have_linker_list ? &handle->objects : nullptr;
}

// Hands the callback pointers into the handle's list, not copies. The first nonzero result stops
// the walk and is returned; an empty list gives 0.
int grip_object_iter(grip_handle* handle, grip_object_fn* fn, void* datum) {
    grip_detail::load_objects(handle);
    for (const grip_detail::object& o : handle->objects)
        if (int r = fn(datum, &o.map, o.name.c_str())) return r;
    return 0;
}
