// Core files: the notes turned into our records, and memory from segments and mapped files.
#include <fcntl.h>
#include <sys/procfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "grip_impl.h"

namespace grip_detail {
namespace {

constexpr uint32_t NOTE_FILE = 0x46494c45;  // NT_FILE: "FILE"

// A damaged core may hold any number of microseconds: whole seconds are carried, so the
// result is normalised and nothing overflows.
procfs::timestruc_t from_timeval(const timeval& tv) {
    int64_t usec = tv.tv_usec % 1000000;
    int64_t carry = tv.tv_usec / 1000000;
    if (usec < 0) {
        usec += 1000000;
        --carry;
    }
    int64_t sec;
    if (__builtin_add_overflow(static_cast<int64_t>(tv.tv_sec), carry, &sec))
        sec = carry < 0 ? INT64_MIN : INT64_MAX;
    return {sec, usec * 1000};
}

void take_prstatus(grip_handle* h, const elf_prstatus& st) {
    grip_rec::lwpstatus_t lwp;
    std::memset(&lwp, 0, sizeof lwp);
    user_regs_struct regs;
    static_assert(sizeof regs == sizeof st.pr_reg);
    std::memcpy(&regs, &st.pr_reg, sizeof regs);
    lwp_from_regs(regs, &lwp);
    lwp.pr_lwpid = st.pr_pid;
    lwp.pr_flags |= grip_rec::PR_STOPPED;
    lwp.pr_cursig = st.pr_cursig;
    if (st.pr_cursig) {
        lwp.pr_why = grip_rec::PR_SIGNALLED;
        lwp.pr_what = st.pr_cursig;
    }
    std::memcpy(lwp.pr_info, &st.pr_info, sizeof st.pr_info);
    lwp.pr_lwppend.word[0] = st.pr_sigpend;
    lwp.pr_lwphold.word[0] = st.pr_sighold;
    lwp.pr_utime = from_timeval(st.pr_utime);
    lwp.pr_stime = from_timeval(st.pr_stime);
    h->lwps.push_back(lwp);
}

// The process-wide fields of the status record, from the main thread's note.
void take_process_status(grip_handle* h, const elf_prstatus& st) {
    {
        grip_rec::pstatus_t& s = h->status;
        s.pr_ppid = st.pr_ppid;
        s.pr_pgid = st.pr_pgrp;
        s.pr_sid = st.pr_sid;
        s.pr_sigpend.word[0] = st.pr_sigpend;
        s.pr_utime = from_timeval(st.pr_utime);
        s.pr_stime = from_timeval(st.pr_stime);
        s.pr_cutime = from_timeval(st.pr_cutime);
        s.pr_cstime = from_timeval(st.pr_cstime);
    }
}

void take_prpsinfo(grip_handle* h, const elf_prpsinfo& ps) {
    procfs::psinfo_t& p = h->psinfo;
    p.pr_flag = 0;
    p.pr_pid = ps.pr_pid;
    p.pr_ppid = ps.pr_ppid;
    p.pr_pgid = ps.pr_pgrp;
    p.pr_sid = ps.pr_sid;
    p.pr_uid = p.pr_euid = ps.pr_uid;
    p.pr_gid = p.pr_egid = ps.pr_gid;
    std::memcpy(p.pr_fname, ps.pr_fname, std::min(sizeof p.pr_fname, sizeof ps.pr_fname));
    p.pr_fname[sizeof p.pr_fname - 1] = '\0';
    std::memcpy(p.pr_psargs, ps.pr_psargs, std::min(sizeof p.pr_psargs, sizeof ps.pr_psargs));
    p.pr_psargs[sizeof p.pr_psargs - 1] = '\0';
    // The writers pad the argument summary with blanks or leave a trailing one.
    for (size_t n = std::strlen(p.pr_psargs); n > 0 && p.pr_psargs[n - 1] == ' '; --n)
        p.pr_psargs[n - 1] = '\0';
    p.pr_lwp.pr_sname = ps.pr_sname;
    p.pr_lwp.pr_nice = static_cast<int8_t>(20 + ps.pr_nice);
    std::memcpy(p.pr_lwp.pr_name, ps.pr_fname,
                std::min(sizeof p.pr_lwp.pr_name, sizeof ps.pr_fname));
    p.pr_lwp.pr_name[sizeof p.pr_lwp.pr_name - 1] = '\0';
}

void take_file_note(grip_handle* h, const unsigned char* d, size_t size) {
    if (size < 16) return;
    uint64_t count, page;
    std::memcpy(&count, d, 8);
    std::memcpy(&page, d + 8, 8);
    if (count > (size - 16) / 24) return;
    const unsigned char* names = d + 16 + count * 24;
    const unsigned char* end = d + size;
    for (uint64_t i = 0; i < count && names < end; ++i) {
        uint64_t v[3];
        std::memcpy(v, d + 16 + i * 24, sizeof v);
        const void* nul = std::memchr(names, '\0', static_cast<size_t>(end - names));
        if (!nul) break;
        std::string name(reinterpret_cast<const char*>(names));
        names = static_cast<const unsigned char*>(nul) + 1;
        h->core_files.push_back({v[0], v[1], v[2] * page, name});
    }
}

// The argument summary from the argument strings themselves: some writers
// (gcore of a process it attached to) record only the program's name.
void rebuild_psargs(grip_handle* h, const std::vector<uint64_t>& words, size_t first, size_t end) {
    std::string text;
    for (size_t k = first; k < end && text.size() < sizeof h->psinfo.pr_psargs; ++k) {
        char arg[sizeof h->psinfo.pr_psargs];
        if (grip_read_string(h, arg, sizeof arg, words[k]) < 0) return;
        if (!text.empty()) text += ' ';
        text += arg;
    }
    std::snprintf(h->psinfo.pr_psargs, sizeof h->psinfo.pr_psargs, "%s", text.c_str());
}

// Finds the argument and environment vectors: the auxiliary vector sits on
// the initial stack right after them, so look for its bytes there and walk back.
void find_vectors(grip_handle* h) {
    uint64_t execfn = 0;
    for (const grip_auxv_t& a : h->auxv)
        if (a.a_type == AT_EXECFN) execfn = a.a_val;
    if (execfn == 0 || h->auxv.size() < 2) return;
    const core_segment* stack = nullptr;
    for (const core_segment& s : h->segments)
        if (execfn >= s.vaddr && execfn < s.vaddr + s.memsz) stack = &s;
    // The initial stack is small; a larger segment here is not one to search.
    if (!stack || stack->filesz < stack->memsz || stack->filesz > (64u << 20)) return;
    std::vector<uint64_t> words(stack->filesz / 8);
    if (pread(h->core_fd.get(), words.data(), words.size() * 8,
              static_cast<off_t>(stack->offset)) != static_cast<ssize_t>(words.size() * 8))
        return;
    uint64_t first_type = static_cast<uint64_t>(h->auxv[0].a_type), first_val = h->auxv[0].a_val;
    for (size_t i = 2; i + 1 < words.size(); ++i) {
        if (words[i] != first_type || words[i + 1] != first_val || words[i - 1] != 0) continue;
        // words[i - 1] ends envp; walk back over it to the null that ends argv.
        size_t j = i - 1;
        while (j > 0 && words[j - 1] != 0) --j;
        if (j == 0) return;
        size_t argv_end = j - 1;  // index of argv's terminating null
        for (size_t k = argv_end; k > 0; --k) {
            uint64_t argc = argv_end - k;
            if (words[k - 1] == argc) {
                uint64_t base = stack->vaddr + (k - 1) * 8;
                h->psinfo.pr_argc = static_cast<int32_t>(argc);
                h->psinfo.pr_argv = base + 8;
                h->psinfo.pr_envp = stack->vaddr + j * 8;
                rebuild_psargs(h, words, k, argv_end);
                return;
            }
            if (words[k - 1] == 0) return;
        }
        return;
    }
}

}  // namespace

int core_open(grip_handle* h, const char* path) {
    // Never wait on opening (a FIFO named as a core file); only regular files are cores.
    h->core_fd.reset(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!h->core_fd) return errno == ENOENT ? G_NOCORE : errno == EACCES ? G_PERM : G_STRANGE;
    struct stat st;
    if (fstat(h->core_fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return G_FORMAT;
    elf_version(EV_CURRENT);
    h->elf.reset(elf_begin(h->core_fd.get(), ELF_C_READ_MMAP, nullptr));
    Elf* elf = h->elf.get();
    GElf_Ehdr eh;
    if (!elf || elf_kind(elf) != ELF_K_ELF || !gelf_getehdr(elf, &eh) || eh.e_type != ET_CORE)
        return G_FORMAT;
    if (gelf_getclass(elf) != ELFCLASS64 || eh.e_machine != EM_X86_64) return G_ISAINVAL;
    size_t nphdr = 0;
    if (elf_getphdrnum(elf, &nphdr) != 0) return G_ELF;
    h->is_core = true;
    h->state = GRIP_DEAD;
    bool have_psinfo = false;
    std::vector<elf_prstatus> threads;
    uint64_t total = 0, dumped = 0;
    for (size_t i = 0; i < nphdr; ++i) {
        GElf_Phdr ph;
        if (!gelf_getphdr(elf, static_cast<int>(i), &ph)) return G_ELF;
        if (ph.p_type == PT_LOAD) {
            h->segments.push_back({ph.p_vaddr, ph.p_memsz, ph.p_offset, ph.p_filesz});
            total += ph.p_memsz;
            dumped += ph.p_filesz;
            continue;
        }
        if (ph.p_type != PT_NOTE) continue;
        Elf_Data* data =
            elf_getdata_rawchunk(elf, static_cast<int64_t>(ph.p_offset), ph.p_filesz, ELF_T_NHDR);
        if (!data) return G_NOTE;
        size_t off = 0, name_off, desc_off;
        GElf_Nhdr nh;
        while ((off = gelf_getnote(data, off, &nh, &name_off, &desc_off)) > 0) {
            const unsigned char* desc = static_cast<const unsigned char*>(data->d_buf) + desc_off;
            const char* name = static_cast<const char*>(data->d_buf) + name_off;
            if (nh.n_namesz != 5 || std::memcmp(name, "CORE", 5) != 0) continue;
            if (nh.n_type == NT_PRSTATUS && nh.n_descsz >= sizeof(elf_prstatus)) {
                elf_prstatus st;
                std::memcpy(&st, desc, sizeof st);
                take_prstatus(h, st);
                threads.push_back(st);
            } else if (nh.n_type == NT_PRPSINFO && nh.n_descsz >= sizeof(elf_prpsinfo)) {
                elf_prpsinfo ps;
                std::memcpy(&ps, desc, sizeof ps);
                take_prpsinfo(h, ps);
                have_psinfo = true;
            } else if (nh.n_type == NT_AUXV) {
                size_t n = nh.n_descsz / 16;
                for (size_t k = 0; k < n; ++k) {
                    grip_auxv_t a;
                    std::memcpy(&a, desc + k * 16, 16);
                    h->auxv.push_back(a);
                    if (a.a_type == AT_NULL) break;
                }
            } else if (nh.n_type == NOTE_FILE) {
                take_file_note(h, desc, nh.n_descsz);
            }
        }
    }
    if (!have_psinfo || h->lwps.empty()) return G_NOTE;
    // The main thread's note (its thread ID is the process ID) carries the
    // process's times; the first note when the main thread is not among them.
    const elf_prstatus* main_thread = &threads.front();
    for (const elf_prstatus& st : threads)
        if (st.pr_pid == h->psinfo.pr_pid) main_thread = &st;
    take_process_status(h, *main_thread);
    if (!h->auxv.empty() && h->auxv.back().a_type != AT_NULL) h->auxv.push_back({AT_NULL, 0});
    std::sort(h->segments.begin(), h->segments.end(),
              [](const core_segment& a, const core_segment& b) { return a.vaddr < b.vaddr; });
    std::sort(h->lwps.begin(), h->lwps.end(),
              [](const grip_rec::lwpstatus_t& a, const grip_rec::lwpstatus_t& b) {
                  return a.pr_lwpid < b.pr_lwpid;
              });
    procfs::psinfo_t& p = h->psinfo;
    p.pr_nlwp = static_cast<int32_t>(h->lwps.size());
    p.pr_size = total / 1024;
    p.pr_rssize = dumped / 1024;
    p.pr_ttydev = procfs::PRNODEV;
    p.pr_dmodel = procfs::PR_MODEL_LP64;
    h->pid = h->mem_pid = p.pr_pid;
    h->status.pr_pid = p.pr_pid;
    p.pr_lwp.pr_lwpid = main_thread->pr_pid;
    p.pr_lwp.pr_bindpro = p.pr_lwp.pr_bindpset = -1;
    find_vectors(h);
    grip_rec::pstatus_t& s = h->status;
    auto add = [](procfs::timestruc_t a, procfs::timestruc_t b) {
        // Saturates: the seconds of a damaged core can be anything.
        procfs::timestruc_t r{0, a.tv_nsec + b.tv_nsec};
        if (__builtin_add_overflow(a.tv_sec, b.tv_sec, &r.tv_sec)) r.tv_sec = INT64_MAX;
        if (r.tv_nsec >= 1000000000) {
            r.tv_nsec -= 1000000000;
            if (r.tv_sec < INT64_MAX) ++r.tv_sec;
        }
        return r;
    };
    p.pr_time = add(s.pr_utime, s.pr_stime);
    p.pr_ctime = add(s.pr_cutime, s.pr_cstime);
    s.pr_flags = grip_rec::PR_MSACCT;
    s.pr_nlwp = p.pr_nlwp;
    s.pr_dmodel = procfs::PR_MODEL_LP64;
    // The representative LWP: the leader (its ID is the process ID), else the first.
    s.pr_lwp = h->lwps.front();
    for (const grip_rec::lwpstatus_t& l : h->lwps)
        if (l.pr_lwpid == s.pr_pid) s.pr_lwp = l;
    return 0;
}

ssize_t core_read(grip_handle* h, void* buf, size_t n, uint64_t addr) {
    char* out = static_cast<char*>(buf);
    size_t got = 0;
    while (got < n) {
        uint64_t a = addr + got;
        const core_segment* seg = nullptr;
        for (const core_segment& s : h->segments)
            if (a >= s.vaddr && a - s.vaddr < s.memsz) {
                seg = &s;
                break;
            }
        if (!seg) break;
        uint64_t in_seg = a - seg->vaddr;
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(n - got, seg->memsz - in_seg));
        if (in_seg < seg->filesz) {
            chunk = static_cast<size_t>(std::min<uint64_t>(chunk, seg->filesz - in_seg));
            ssize_t r =
                pread(h->core_fd.get(), out + got, chunk, static_cast<off_t>(seg->offset + in_seg));
            if (r <= 0) break;
            got += static_cast<size_t>(r);
            continue;
        }
        // Not dumped: a mapped file's page still on disk, else zero-filled memory.
        const file_mapping* fm = nullptr;
        for (const file_mapping& m : h->core_files)
            if (a >= m.start && a < m.end) fm = &m;
        if (!fm) {
            std::memset(out + got, 0, chunk);
            got += chunk;
            continue;
        }
        chunk = static_cast<size_t>(std::min<uint64_t>(chunk, fm->end - a));
        // The core names the file: read only a regular file, and never wait
        // on opening it (a FIFO put in its place).
        unique_fd fd(open(fm->path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        struct stat st;
        if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) break;
        ssize_t r = pread(fd.get(), out + got, chunk,
                          static_cast<off_t>(fm->file_offset + (a - fm->start)));
        if (r < 0) break;
        if (static_cast<size_t>(r) < chunk)  // beyond the file's end: zero-filled
            std::memset(out + got + r, 0, chunk - static_cast<size_t>(r));
        got += chunk;
    }
    if (got == 0) {
        errno = EFAULT;
        return -1;
    }
    return static_cast<ssize_t>(got);
}

}  // namespace grip_detail
