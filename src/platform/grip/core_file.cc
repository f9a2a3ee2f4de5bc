// Core files: the notes turned into our records, and memory from segments and mapped files.
#include <fcntl.h>
#include <sys/procfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/grip/core_notes32.h"
#include "platform/grip/grip_impl.h"

namespace grip_detail {
namespace {

constexpr uint32_t NOTE_FILE = 0x46494c45;  // NT_FILE: "FILE"

// Whether the core is a 32-bit program's: its notes, vectors and words are 4-byte ones.
bool narrow(const grip_handle* h) {
    return h->psinfo.pr_dmodel == procfs::PR_MODEL_ILP32;
}

// Word `i` of d, of 4 or 8 bytes.
uint64_t word_at(const unsigned char* d, size_t i, size_t word) {
    if (word == 4) {
        uint32_t w;
        std::memcpy(&w, d + i * 4, 4);
        return w;
    }
    uint64_t w;
    std::memcpy(&w, d + i * 8, 8);
    return w;
}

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

// The sum of two normalised times; it saturates (the seconds of a damaged
// core can be anything).
procfs::timestruc_t time_sum(procfs::timestruc_t a, procfs::timestruc_t b) {
    procfs::timestruc_t r{0, a.tv_nsec + b.tv_nsec};  // both below a second: no overflow
    int64_t carry = r.tv_nsec >= 1000000000 ? 1 : 0;
    r.tv_nsec -= carry * 1000000000;
    if (__builtin_add_overflow(a.tv_sec, b.tv_sec, &r.tv_sec) ||
        __builtin_add_overflow(r.tv_sec, carry, &r.tv_sec))
        return {INT64_MAX, 999999999};
    return r;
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
    if (narrow(h) && (lwp.pr_flags & grip_rec::PR_ASLEEP)) {
        // A 32-bit program passes system-call arguments in ebx, ecx, edx, esi, edi and ebp.
        const uint64_t args[6] = {regs.rbx, regs.rcx, regs.rdx, regs.rsi, regs.rdi, regs.rbp};
        std::memcpy(lwp.pr_sysarg, args, sizeof args);
    }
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
    size_t w = narrow(h) ? 4 : 8;
    if (size < 2 * w) return;
    uint64_t count = word_at(d, 0, w), page = word_at(d, 1, w);
    if (count > (size - 2 * w) / (3 * w)) return;
    const unsigned char* names = d + 2 * w + count * 3 * w;
    const unsigned char* end = d + size;
    for (uint64_t i = 0; i < count && names < end; ++i) {
        uint64_t v[3];
        for (size_t k = 0; k < 3; ++k) v[k] = word_at(d, 2 + i * 3 + k, w);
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
    size_t w = narrow(h) ? 4 : 8;
    std::vector<unsigned char> bytes(stack->filesz / w * w);
    if (pread(h->core_fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(stack->offset)) !=
        static_cast<ssize_t>(bytes.size()))
        return;
    std::vector<uint64_t> words(bytes.size() / w);
    for (size_t i = 0; i < words.size(); ++i) words[i] = word_at(bytes.data(), i, w);
    uint64_t first_type = static_cast<uint64_t>(h->auxv[0].a_type), first_val = h->auxv[0].a_val;
    for (size_t i = 2; i + 1 < words.size(); ++i) {
        if (words[i] != first_type || words[i + 1] != first_val || words[i - 1] != 0) continue;
        // The vectors below the auxiliary vector, if the null at `end` ends envp:
        // walk back over envp to the null that ends argv, and over argv to its count.
        struct vectors {
            size_t argc_at, argv_end, envp_at;
        };
        auto below = [&](size_t end) -> std::optional<vectors> {
            size_t j = end;
            while (j > 0 && words[j - 1] != 0) --j;
            if (j == 0) return std::nullopt;
            size_t argv_end = j - 1;  // index of argv's terminating null
            for (size_t k = argv_end; k > 0; --k) {
                if (words[k - 1] == argv_end - k) return vectors{k - 1, argv_end, j};
                if (words[k - 1] == 0) break;
            }
            return std::nullopt;
        };
        // unsetenv moves later entries down in place, leaving more than one
        // null at envp's end: each may be its end. A count of 0 fits where
        // the other nulls are taken for argv, so one that counts arguments wins.
        std::optional<vectors> found;
        for (size_t end = i - 1; end > 0 && words[end] == 0; --end) {
            std::optional<vectors> v = below(end);
            if (v && (!found || (words[found->argc_at] == 0 && words[v->argc_at] != 0))) found = v;
            if (found && words[found->argc_at] != 0) break;
        }
        if (!found) return;
        h->psinfo.pr_argc = static_cast<int32_t>(words[found->argc_at]);
        h->psinfo.pr_argv = stack->vaddr + (found->argc_at + 1) * w;
        h->psinfo.pr_envp = stack->vaddr + found->envp_at * w;
        rebuild_psargs(h, words, found->argc_at + 1, found->argv_end);
        return;
    }
}

}  // namespace

namespace {

// The notes of a core that the records are made of.
struct core_notes {
    bool have_psinfo = false;
    std::vector<elf_prstatus> threads;
};

// Reads the record of a note into *out: a 64-bit core's as it stands, a 32-bit
// one's widened. False when the note is too short for it.
template <class Wide, class Narrow>
bool note_record(const GElf_Nhdr& nh, const unsigned char* desc, bool is32,
                 Wide (*widen)(const Narrow&), Wide* out) {
    if (nh.n_descsz < (is32 ? sizeof(Narrow) : sizeof(Wide))) return false;
    if (!is32) {
        std::memcpy(out, desc, sizeof *out);
        return true;
    }
    Narrow n;
    std::memcpy(&n, desc, sizeof n);
    *out = widen(n);
    return true;
}

void take_note(grip_handle* h, const GElf_Nhdr& nh, const char* name, const unsigned char* desc,
               core_notes& notes) {
    if (nh.n_namesz != 5 || std::memcmp(name, "CORE", 5) != 0) return;
    bool is32 = narrow(h);
    elf_prstatus st;
    elf_prpsinfo ps;
    if (nh.n_type == NT_PRSTATUS && note_record(nh, desc, is32, widen_prstatus, &st)) {
        take_prstatus(h, st);
        notes.threads.push_back(st);
    } else if (nh.n_type == NT_PRPSINFO && note_record(nh, desc, is32, widen_prpsinfo, &ps)) {
        take_prpsinfo(h, ps);
        notes.have_psinfo = true;
    } else if (nh.n_type == NT_AUXV) {
        size_t w = is32 ? 4 : 8;
        for (size_t k = 0; k < nh.n_descsz / (2 * w); ++k) {
            grip_auxv_t a{static_cast<int64_t>(word_at(desc, 2 * k, w)),
                          word_at(desc, 2 * k + 1, w)};
            h->auxv.push_back(a);
            if (a.a_type == AT_NULL) break;
        }
    } else if (nh.n_type == NOTE_FILE) {
        take_file_note(h, desc, nh.n_descsz);
    }
}

// A PT_LOAD segment, with as much of its dumped part as the file holds (a
// truncated or damaged core claims more); the rest counts as not dumped.
core_segment take_segment(const GElf_Phdr& ph, uint64_t file_size) {
    uint64_t filesz = std::min(ph.p_filesz, ph.p_memsz);
    if (ph.p_offset >= file_size)
        filesz = 0;
    else
        filesz = std::min(filesz, file_size - ph.p_offset);
    return {ph.p_vaddr, ph.p_memsz, ph.p_offset, filesz};
}

// The segments and notes of the core; 0 or a grip_error.
int read_program_headers(grip_handle* h, uint64_t file_size, core_notes& notes) {
    Elf* elf = h->elf.get();
    size_t nphdr = 0;
    if (elf_getphdrnum(elf, &nphdr) != 0) return G_ELF;
    for (size_t i = 0; i < nphdr; ++i) {
        GElf_Phdr ph;
        if (!gelf_getphdr(elf, static_cast<int>(i), &ph)) return G_ELF;
        if (ph.p_type == PT_LOAD) {
            h->segments.push_back(take_segment(ph, file_size));
            continue;
        }
        if (ph.p_type != PT_NOTE || ph.p_offset > file_size) continue;
        Elf_Data* data =
            elf_getdata_rawchunk(elf, static_cast<int64_t>(ph.p_offset), ph.p_filesz, ELF_T_NHDR);
        if (!data) return G_NOTE;
        size_t off = 0, name_off, desc_off;
        GElf_Nhdr nh;
        while ((off = gelf_getnote(data, off, &nh, &name_off, &desc_off)) > 0)
            take_note(h, nh, static_cast<const char*>(data->d_buf) + name_off,
                      static_cast<const unsigned char*>(data->d_buf) + desc_off, notes);
    }
    return 0;
}

// The process-wide records from what the notes and segments gave.
void finish_records(grip_handle* h, const core_notes& notes) {
    // The main thread's note (its thread ID is the process ID) carries the
    // process's times; the first note when the main thread is not among them.
    const elf_prstatus* main_thread = &notes.threads.front();
    for (const elf_prstatus& st : notes.threads)
        if (st.pr_pid == h->psinfo.pr_pid) main_thread = &st;
    take_process_status(h, *main_thread);
    if (!h->auxv.empty() && h->auxv.back().a_type != AT_NULL) h->auxv.push_back({AT_NULL, 0});
    std::sort(h->segments.begin(), h->segments.end(),
              [](const core_segment& a, const core_segment& b) { return a.vaddr < b.vaddr; });
    std::sort(h->lwps.begin(), h->lwps.end(),
              [](const grip_rec::lwpstatus_t& a, const grip_rec::lwpstatus_t& b) {
                  return a.pr_lwpid < b.pr_lwpid;
              });
    uint64_t total = 0, dumped = 0;
    for (const core_segment& seg : h->segments) {
        total += seg.memsz;
        dumped += seg.filesz;
    }
    procfs::psinfo_t& p = h->psinfo;
    p.pr_nlwp = static_cast<int32_t>(h->lwps.size());
    p.pr_size = total / 1024;
    p.pr_rssize = dumped / 1024;
    p.pr_ttydev = procfs::PRNODEV;
    h->pid = h->mem_pid = p.pr_pid;
    h->status.pr_pid = p.pr_pid;
    p.pr_lwp.pr_lwpid = main_thread->pr_pid;
    p.pr_lwp.pr_bindpro = p.pr_lwp.pr_bindpset = -1;
    find_vectors(h);
    grip_rec::pstatus_t& s = h->status;
    p.pr_time = time_sum(s.pr_utime, s.pr_stime);
    p.pr_ctime = time_sum(s.pr_cutime, s.pr_cstime);
    s.pr_flags = grip_rec::PR_MSACCT;
    s.pr_nlwp = p.pr_nlwp;
    s.pr_dmodel = p.pr_dmodel;
    for (grip_rec::lwpstatus_t& l : h->lwps) name_restarted_call(h, &l);
    // The representative LWP: the leader (its ID is the process ID), else the first.
    s.pr_lwp = h->lwps.front();
    for (const grip_rec::lwpstatus_t& l : h->lwps)
        if (l.pr_lwpid == s.pr_pid) s.pr_lwp = l;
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
    int elf_class = gelf_getclass(elf);
    if (elf_class == ELFCLASS64 && eh.e_machine == EM_X86_64)
        h->psinfo.pr_dmodel = procfs::PR_MODEL_LP64;
    else if (elf_class == ELFCLASS32 && eh.e_machine == EM_386)
        h->psinfo.pr_dmodel = procfs::PR_MODEL_ILP32;
    else
        return G_ISAINVAL;
    h->is_core = true;
    h->state = GRIP_DEAD;
    core_notes notes;
    if (int err = read_program_headers(h, static_cast<uint64_t>(st.st_size), notes)) return err;
    if (!notes.have_psinfo || h->lwps.empty()) return G_NOTE;
    finish_records(h, notes);
    return 0;
}

namespace {

// Reads from the file a core says was mapped at `a` (at most n bytes): for
// memory the core leaves out (gcore writes no segment for program text, the
// kernel dumps none of a file's unchanged pages). -1 when no file is mapped
// there or it cannot be read; 0-filled beyond the file's end.
ssize_t read_mapped_file(grip_handle* h, char* out, size_t n, uint64_t a) {
    const file_mapping* fm = nullptr;
    for (const file_mapping& m : h->core_files)
        if (a >= m.start && a < m.end) fm = &m;
    if (!fm) return -1;
    size_t chunk = static_cast<size_t>(std::min<uint64_t>(n, fm->end - a));
    // The core names the file: read only a regular file, and never wait on
    // opening it (a FIFO put in its place).
    unique_fd fd(open(fm->path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    uint64_t off = fm->file_offset + (a - fm->start);
    if (off > static_cast<uint64_t>(INT64_MAX)) return -1;
    ssize_t r = pread(fd.get(), out, chunk, static_cast<off_t>(off));
    if (r < 0) return -1;
    if (static_cast<size_t>(r) < chunk) std::memset(out + r, 0, chunk - static_cast<size_t>(r));
    return static_cast<ssize_t>(chunk);
}

const core_segment* segment_at(const grip_handle* h, uint64_t a) {
    for (const core_segment& s : h->segments)
        if (a >= s.vaddr && a - s.vaddr < s.memsz) return &s;
    return nullptr;
}

}  // namespace

ssize_t core_read(grip_handle* h, void* buf, size_t n, uint64_t addr) {
    char* out = static_cast<char*>(buf);
    size_t got = 0;
    while (got < n) {
        uint64_t a = addr + got;
        const core_segment* seg = segment_at(h, a);
        if (!seg) {
            ssize_t r = read_mapped_file(h, out + got, n - got, a);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
            continue;
        }
        uint64_t in_seg = a - seg->vaddr;
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(n - got, seg->memsz - in_seg));
        if (in_seg < seg->filesz) {
            chunk = static_cast<size_t>(std::min<uint64_t>(chunk, seg->filesz - in_seg));
            uint64_t off = seg->offset + in_seg;
            if (off < seg->offset || off > static_cast<uint64_t>(INT64_MAX)) break;
            ssize_t r = pread(h->core_fd.get(), out + got, chunk, static_cast<off_t>(off));
            if (r <= 0) break;
            got += static_cast<size_t>(r);
            continue;
        }
        // Not dumped: a mapped file's page still on disk, else zero-filled memory.
        ssize_t r = read_mapped_file(h, out + got, chunk, a);
        if (r < 0) {
            bool mapped = false;
            for (const file_mapping& m : h->core_files) mapped |= a >= m.start && a < m.end;
            if (mapped) break;
            std::memset(out + got, 0, chunk);
            r = static_cast<ssize_t>(chunk);
        }
        got += static_cast<size_t>(r);
    }
    if (got == 0) {
        errno = EFAULT;
        return -1;
    }
    return static_cast<ssize_t>(got);
}

}  // namespace grip_detail
