// Signal and system-call names of this machine, and the grab error texts.
#include <signal.h>

#include <cstdio>
#include <cstring>

#include "platform/grip/grip.h"

namespace {

// Turns signal numbers, system-call numbers and grab error codes into text. The number-to-name
// functions write into the caller's buffer and return that same pointer, so a call can stand
// directly as a print argument. System-call names come from two constant tables that share one
// search, and the data model picks the table. The error texts are string literals, which need no
// buffer and must not be freed.
struct sysname_entry {
    int number;
    const char* name;
};

// Generated at build time from the kernel headers.
constexpr sysname_entry sysnames[] = {
#include "grip_sysnames.inc"
};
// The table of 32-bit programs (the i386 numbering).
constexpr sysname_entry sysnames32[] = {
#include "grip_sysnames32.inc"
};

// N is deduced from the array, so tables of different lengths share this linear search; the first
// matching entry wins, and a longer name is cut to fit.
template <size_t N>
char* name_from(const sysname_entry (&table)[N], int sysnum, char* buf, size_t size) {
    // With no room even for the terminator, buf is left unwritten.
    if (size == 0) return buf;
    for (const sysname_entry& e : table)
        if (e.number == sysnum) {
            std::snprintf(buf, size, "%s", e.name);
            return buf;
        }
    std::snprintf(buf, size, "SYS_%d", sysnum);
    return buf;
}

}  // namespace

char* grip_signame(int sig, char* buf, size_t size) {
    if (size == 0) return buf;
    // Signals the C library keeps below SIGRTMIN have no abbreviation: 32 gives null here and ends
    // as "SIG32", while 1 gives "HUP" and so "SIGHUP".
    const char* abbrev = sig > 0 && sig < SIGRTMIN ? sigabbrev_np(sig) : nullptr;
    if (abbrev)
        std::snprintf(buf, size, "SIG%s", abbrev);
    else if (sig == SIGRTMIN)
        std::snprintf(buf, size, "SIGRTMIN");
    else if (sig > SIGRTMIN && sig < SIGRTMAX)
        std::snprintf(buf, size, "SIGRTMIN+%d", sig - SIGRTMIN);
    else if (sig == SIGRTMAX)
        std::snprintf(buf, size, "SIGRTMAX");
    else
        std::snprintf(buf, size, "SIG%d", sig);
    return buf;
}

char* grip_sysname(int sysnum, char* buf, size_t size) {
    return name_from(sysnames, sysnum, buf, size);
}

char* grip_sysname_model(char dmodel, int sysnum, char* buf, size_t size) {
    // The numberings differ: 1 is exit for i386 but write for x86-64. Every other model value
    // takes the native table.
    if (dmodel == procfs::PR_MODEL_ILP32) return name_from(sysnames32, sysnum, buf, size);
    return name_from(sysnames, sysnum, buf, size);
}

const char* grip_grab_error(int error) {
    switch (error) {
        case G_NOPROC:
            return "no such process";
        case G_NOCORE:
            return "no such core file";
        case G_NOPROCORCORE:
            return "no such process or core file";
        case G_NOEXEC:
            return "cannot find executable file";
        case G_ZOMB:
            return "zombie process";
        case G_PERM:
            return "permission denied";
        case G_BUSY:
            return "process is traced by another process (such as a debugger)";
        case G_SYS:
            return "system process";
        case G_SELF:
            return "attempt to grab self";
        case G_INTR:
            return "operation interrupted";
        case G_FORMAT:
            return "file is not a core file";
        case G_ELF:
            return "libelf error";
        case G_NOTE:
            return "core file is corrupt or missing required data";
        case G_ISAINVAL:
            return "core file is for another machine or data model";
        case G_LOST:
            return "process went away";
        default:
            return "unanticipated system error";
    }
}
