// The process-control operations: operands, handles, records, memory and LWPs.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/grip/grip_impl.h"

using namespace grip_detail;

namespace {

// A process ID operand: decimal digits, or /proc/ followed by them.
bool parse_pid(const char* arg, pid_t* pid) {
    const char* p = arg;
    if (std::strncmp(p, "/proc/", 6) == 0) p += 6;
    // strtol would skip blanks and take a sign, so the first character must be a digit; this also
    // refuses an empty operand and a bare "/proc/".
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(p, &end, 10);
    // Refuses 0 and whatever does not fit a positive 32-bit pid_t, so the cast below loses
    // nothing.
    if (errno != 0 || v <= 0 || v > 0x7fffffff) return false;
    while (*end == '/') ++end;
    // Only slashes may follow the digits: "/proc/123/" gives 123, while "123abc" and
    // "/proc/123/fd" are refused.
    if (*end != '\0') return false;
    *pid = static_cast<pid_t>(v);
    return true;
}

// The vector in the process's own layout: {type, value} pairs of 32-bit
// words for a 32-bit process, of 64-bit words otherwise.
void read_live_auxv(grip_handle* h) {
    std::string text;
    if (!read_file("/proc/" + std::to_string(h->mem_pid) + "/auxv", text)) return;
    // The entry size follows the data model in psinfo, so the grab must have filled that record
    // first.
    bool narrow = h->psinfo.pr_dmodel == procfs::PR_MODEL_ILP32;
    size_t entry = narrow ? 8 : 16;
    // An incomplete entry at the end is dropped: 40 bytes of 16-byte entries give two, and the
    // last 8 bytes are ignored.
    for (size_t off = 0; off + entry <= text.size(); off += entry) {
        grip_auxv_t a;
        if (narrow) {
            uint32_t w[2];
            std::memcpy(w, text.data() + off, sizeof w);
            a = {static_cast<int64_t>(w[0]), w[1]};
        } else {
            std::memcpy(&a, text.data() + off, sizeof a);
        }
        h->auxv.push_back(a);
        if (a.a_type == AT_NULL) return;
    }
    // A vector that broke off before its AT_NULL gets one here, since readers loop until type 0.
    // An empty one stays empty, which grip_auxv reports as no vector.
    if (!h->auxv.empty()) h->auxv.push_back({AT_NULL, 0});
}

bool is_file(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// The operand is tried as a process first and as a core file second. The unique_ptr frees the
// handle on each failing return; on success release() passes it to the caller, who gives it back
// through grip_release.
grip_handle* grip_arg_grab(const char* arg, int oflag, int gflag, int* perr) {
    int dummy;
    if (!perr) perr = &dummy;
    *perr = 0;
    pid_t pid = 0;
    bool pid_form = (oflag & GRIP_ARG_PROCESSES) && parse_pid(arg, &pid);
    auto h = std::make_unique<grip_handle>();
    if (pid_form) {
        int err = live_grab(h.get(), pid, gflag);
        if (err == 0) {
            read_live_auxv(h.get());
            return h.release();
        }
        // Only a missing process lets the operand be tried as a core, and only if a regular file
        // has that name, such as a core called "1234". Other errors, such as G_PERM, are reported
        // for the process itself.
        if (err != G_NOPROC || !(oflag & GRIP_ARG_CORES) || !is_file(arg)) {
            *perr = err;
            return nullptr;
        }
        // Starts again from an empty handle, so nothing the failed grab stored mixes with the
        // core's data.
        h = std::make_unique<grip_handle>();
    }
    if (!(oflag & GRIP_ARG_CORES)) {
        *perr = G_NOPROC;
        return nullptr;
    }
    int err = core_open(h.get(), arg);
    if (err == G_NOCORE && (oflag & GRIP_ARG_PROCESSES)) err = G_NOPROCORCORE;
    if (err != 0) {
        *perr = err;
        return nullptr;
    }
    return h.release();
}

int grip_arg_psinfo(const char* arg, int oflag, procfs::psinfo_t* psinfo, int* perr) {
    int dummy;
    if (!perr) perr = &dummy;
    *perr = 0;
    pid_t pid = 0;
    if ((oflag & GRIP_ARG_PROCESSES) && parse_pid(arg, &pid)) {
        int e = read_proc_psinfo(pid, psinfo);
        if (e == 0) return 0;
        // The same fallback as in grip_arg_grab, decided here on the errno value that
        // read_proc_psinfo returns.
        if (e != ENOENT || !(oflag & GRIP_ARG_CORES) || !is_file(arg)) {
            *perr = e == ENOENT ? G_NOPROC : e == EACCES ? G_PERM : G_STRANGE;
            return -1;
        }
    }
    if (!(oflag & GRIP_ARG_CORES)) {
        *perr = G_NOPROC;
        return -1;
    }
    // A core has to be opened to get its psinfo; the local handle goes away on return, and the
    // caller keeps a copy of the record.
    grip_handle h;
    int err = core_open(&h, arg);
    if (err == G_NOCORE && (oflag & GRIP_ARG_PROCESSES)) err = G_NOPROCORCORE;
    if (err != 0) {
        *perr = err;
        return -1;
    }
    *psinfo = h.psinfo;
    return 0;
}

int grip_get_psinfo(pid_t pid, procfs::psinfo_t* psinfo) {
    int e = read_proc_psinfo(pid, psinfo);
    if (e == 0) return 0;
    errno = e;
    return -1;
}

void grip_release(grip_handle* handle, int) {
    if (!handle) return;
    // A live target has to be let go while the handle still exists, so this comes before the
    // delete.
    if (!handle->is_core) live_release(handle);
    delete handle;
}

int grip_state(const grip_handle* handle) {
    return handle->state;
}

const procfs::psinfo_t* grip_psinfo(grip_handle* handle) {
    return &handle->psinfo;
}

const grip_rec::pstatus_t* grip_status(grip_handle* handle) {
    return &handle->status;
}

int grip_title(grip_handle* handle, const char* operand, const char* summary, char* buf,
               size_t size) {
    int pid = handle->psinfo.pr_pid;
    if (handle->state == GRIP_DEAD)
        return std::snprintf(buf, size, "core '%s' of %d:\t%s\n", operand, pid, summary);
    return std::snprintf(buf, size, "%d:\t%s\n", pid, summary);
}

char* grip_unctrl_psinfo(procfs::psinfo_t* psinfo) {
    // Stops at the NUL or at the end of the array, so a field without a terminator is not overrun.
    // Bytes from 0x80 up are kept, which leaves UTF-8 text whole; tabs and newlines become blanks.
    auto clean = [](char* s, size_t size) {
        for (size_t i = 0; i < size && s[i] != '\0'; ++i) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (c < 0x20 || c == 0x7f) s[i] = ' ';
        }
    };
    clean(psinfo->pr_fname, sizeof psinfo->pr_fname);
    clean(psinfo->pr_psargs, sizeof psinfo->pr_psargs);
    return psinfo->pr_psargs;
}

long grip_getauxval(grip_handle* handle, int type) {
    for (const grip_auxv_t& a : handle->auxv) {
        if (a.a_type == AT_NULL) break;
        // Linux gives every process AT_BASE; 0 means it has no run-time linker.
        if (a.a_type == type)
            return type == AT_BASE && a.a_val == 0 ? -1 : static_cast<long>(a.a_val);
    }
    return -1;
}

// The pointer leads into the handle's own vector, so it must not be used after grip_release.
int grip_auxv(grip_handle* handle, const grip_auxv_t** out) {
    if (handle->auxv.empty()) return -1;
    *out = handle->auxv.data();
    return 0;
}

ssize_t grip_read(grip_handle* handle, void* buf, size_t n, uint64_t addr) {
    return handle->is_core ? core_read(handle, buf, n, addr) : live_read(handle, buf, n, addr);
}

// Reads piece by piece until a NUL, a full buffer or unreadable memory. With size 1 nothing is
// read and the result is an empty string of length 0.
ssize_t grip_read_string(grip_handle* handle, char* buf, size_t size, uint64_t addr) {
    if (size == 0) return -1;
    size_t len = 0;
    while (len + 1 < size) {
        // Read up to the end of the page so that an unmapped next page does not fail the read.
        uint64_t a = addr + len;
        // With size 64 and addr 0x1ff0, the first piece is the 16 bytes left in the page; the
        // second, at 0x2000, is cut to 63 - 16 = 47, leaving room for the terminator.
        size_t chunk = static_cast<size_t>(4096 - (a & 4095));
        if (chunk > size - 1 - len) chunk = size - 1 - len;
        ssize_t r = grip_read(handle, buf + len, chunk, a);
        // Failure counts as an error only if nothing was read before it; otherwise the text so far
        // is returned, cut short.
        if (r <= 0) {
            if (len == 0) return -1;
            break;
        }
        void* nul = std::memchr(buf + len, '\0', static_cast<size_t>(r));
        if (nul) return static_cast<char*>(nul) - buf;
        len += static_cast<size_t>(r);
        // A short read means the bytes after it could not be had, so the string ends here.
        if (static_cast<size_t>(r) < chunk) break;
    }
    buf[len] = '\0';
    return static_cast<ssize_t>(len);
}

int grip_lwp_iter(grip_handle* handle, grip_lwp_fn* fn, void* datum) {
    // A live process's LWPs are left to live_lwp_iter; a core's come from the records already in
    // the handle, so fn gets pointers that last as long as it does.
    if (!handle->is_core) return live_lwp_iter(handle, fn, datum);
    for (const grip_rec::lwpstatus_t& lwp : handle->lwps)
        if (int r = fn(datum, &lwp)) return r;
    return 0;
}
