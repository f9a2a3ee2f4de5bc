// The stack listings: headers, system-call lines, frames and zombie threads.
#include "taskstack/stack_print.h"

#include <cxxabi.h>
#include <signal.h>
#include <string.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace taskstack {
namespace {

using namespace grip_rec;

// C++ names shown as their source spelling; any other name as it stands.
void put_name(const char* name, char* out, size_t room) {
    // Stays -1 for a name that is not mangled, so that the name itself is copied; _Z3foov comes
    // out as foo(). snprintf cuts what does not fit in room.
    int status = -1;
    char* plain = name[0] == '_' && name[1] == 'Z'
                      ? abi::__cxa_demangle(name, nullptr, nullptr, &status)
                      : nullptr;
    std::snprintf(out, room, "%s", status == 0 && plain ? plain : name);
    // The demangler allocates its result; free takes the null of the other cases.
    std::free(plain);
}

int print_frame(void* datum, const prgregset_t regs, unsigned argc, const long* argv) {
    const target_view& view = *static_cast<const target_view*>(datum);
    uint64_t pc = regs[R_PC];
    char text[256];
    // The symbol is looked up at R_NAME_PC, while the offset is taken from pc: with a start of
    // 1000 and a pc of 1010 in hex, the line ends in + 10.
    uint64_t start = frame_text(view, pc, regs[R_NAME_PC], text, sizeof text);
    std::printf(" %-17s (", text);
    unsigned shown = argc > 8 ? 8 : argc;
    for (unsigned i = 0; i < shown; ++i)
        std::printf(i + 1 < shown ? "%lx, " : "%lx", static_cast<unsigned long>(argv[i]));
    if (argc > 8) std::printf("...");
    if (pc == start)
        std::printf(")\n");
    else
        std::printf(") + %lx\n", static_cast<unsigned long>(pc - start));
    // One unsigned comparison tests both ends, since a pc below the start wraps to a huge value. A
    // zeroed sig_handler has size 0 and matches no frame.
    if (pc - view.sig_handler.st_value < view.sig_handler.st_size) {
        // The signal number is the handler frame's first argument. The format adds SIG itself, so
        // SIGUSR1 is passed as USR1, and a missing argument gives signal 0 (SIG Unknown).
        int sig = argc > 0 ? static_cast<int>(argv[0]) : 0;
        char name[32];
        grip_signame(sig, name, sizeof name);
        bool named = sig >= 1 && sig <= SIGRTMAX && std::strncmp(name, "SIG", 3) == 0;
        const char* bare = named ? name + 3 : " Unknown";
        std::printf(" --- called from signal handler with signal %d (SIG%s) ---\n", sig, bare);
    }
    return 0;
}

void print_syscall(const target_view& view, const lwpstatus_t& lwp) {
    char name[32];
    // A 32-bit target numbers its system calls in a table of its own.
    grip_sysname_model(view.width == 8 ? procfs::PR_MODEL_ILP32 : procfs::PR_MODEL_LP64,
                       lwp.pr_syscall, name, sizeof name);
    std::printf(" %.*lx %-8s (", view.width, static_cast<unsigned long>(lwp.pr_reg[R_PC]), name);
    int n = lwp.pr_nsysarg;
    if (n > 8) n = 8;
    for (int i = 0; i < n; ++i)
        std::printf(i + 1 < n ? "%lx, " : "%lx", static_cast<unsigned long>(lwp.pr_sysarg[i]));
    std::printf(")\n");
}

void print_zombie(const target_view& view, const thread_rec& t) {
    char text[256];
    uint64_t start = frame_text(view, t.start_func, t.start_func, text, sizeof text);
    std::printf(" %s()", text);
    if (t.start_func != start)
        std::printf("+%lx", static_cast<unsigned long>(t.start_func - start));
    std::printf(", exit value = 0x%.*lx\n", view.width, static_cast<unsigned long>(t.exit_value));
    std::printf("\t** zombie (exited, not detached, not yet joined) **\n");
}

struct lwp_visit {
    const target_view* view;
    bool threads_mode;
    std::vector<thread_rec>* threads;
};

int visit_lwp(void* datum, const lwpstatus_t* lwp) {
    auto* v = static_cast<lwp_visit*>(datum);
    unsigned tid = 0;
    if (v->threads_mode)
        for (thread_rec& t : *v->threads)
            if (t.lwp_id == static_cast<uint32_t>(lwp->pr_lwpid)) {
                tid = t.thread_id;
                // Zeroed ids mark the thread as shown, which keeps the loop in print_stacks from
                // printing it again.
                t.thread_id = t.lwp_id = 0;
                break;
            }
    print_header(tid, static_cast<unsigned>(lwp->pr_lwpid));
    print_lwp_stack(*v->view, *lwp);
    return 0;
}

}  // namespace

uint64_t frame_text(const target_view& view, uint64_t pc, uint64_t named, char* text, size_t size) {
    int n = std::snprintf(text, size, "%.*lx ????????", view.width, static_cast<unsigned long>(pc));
    grip_sym_t sym{};
    char name[1024];
    if (n < 0 || grip_lookup_by_addr(view.handle, named, name, sizeof name, &sym) != 0) return pc;
    // The name overwrites the question marks written above, after the address and its blank. At
    // width 16 it starts at offset 17 with room for 238 bytes and ends by 255, inside a 256-byte
    // text.
    size_t at = static_cast<size_t>(view.width) + 1;
    size_t room = 254 - static_cast<size_t>(view.width);
    if (at + room > size) room = size - at;
    put_name(name, text + at, room);
    return sym.st_value;
}

void print_header(unsigned t, unsigned l) {
    if (t == 0 && l == 0) return;
    std::printf("-----------------");
    if (t != 0 && l != 0)
        std::printf("  lwp# %u / thread# %u  ", l, t);
    else if (t != 0)
        std::printf("---------  thread# %u  ", t);
    else
        std::printf("  lwp# %u  ------------", l);
    std::printf("--------------------\n");
}

void print_lwp_stack(const target_view& view, const lwpstatus_t& lwp) {
    prgregset_t regs;
    std::memcpy(regs, lwp.pr_reg, sizeof regs);
    bool in_syscall =
        (lwp.pr_flags & (PR_ASLEEP | PR_VFORKP)) ||
        ((lwp.pr_flags & PR_ISTOP) && (lwp.pr_why == PR_SYSENTRY || lwp.pr_why == PR_SYSEXIT));
    if (in_syscall) {
        print_syscall(view, lwp);
        // The line just printed stands for the system call's own frame, so the walk starts at its
        // caller, the return address. A 32-bit target uses only the low 32 bits of it.
        uint64_t ra = regs[R_RA];
        if (view.width == 8) ra &= 0xffffffffu;
        regs[R_PC] = ra;
        regs[R_NPC] = ra + 4;
    }
    grip_stack_iter(view.handle, regs, print_frame, const_cast<target_view*>(&view),
                    &lwp.pr_lwphold);
}

void print_stacks(grip_handle* handle, int width, bool threads_mode,
                  std::vector<thread_rec>& threads) {
    target_view view{handle, width, {}};
    pstatus_t status = *grip_status(handle);
    // A failed lookup leaves an empty range, so no frame is taken for a signal handler.
    if (grip_lookup_by_name(handle, threads_mode ? "libthread.so" : "libc.so", "sigacthandler",
                            &view.sig_handler) != 0)
        view.sig_handler = {};
    // One stack alone needs no header. In threads mode the thread count matters too, as unbound
    // threads can outnumber the LWPs.
    if (status.pr_nlwp <= 1 && (!threads_mode || threads.size() <= 1)) {
        print_lwp_stack(view, status.pr_lwp);
        return;
    }
    // The LWPs go first: visit_lwp clears each thread it matches, and what keeps a thread id is
    // printed below.
    lwp_visit v{&view, threads_mode, &threads};
    grip_lwp_iter(handle, visit_lwp, &v);
    lwpstatus_t lwp;
    // Zero flags make print_lwp_stack see no system call, so it walks from the thread's saved
    // registers; only pr_reg changes from one thread to the next.
    std::memset(&lwp, 0, sizeof lwp);
    for (thread_rec& t : threads) {
        if (t.thread_id == 0) continue;
        std::memcpy(lwp.pr_reg, t.regs, sizeof lwp.pr_reg);
        print_header(t.thread_id, t.lwp_id);
        if (t.state == THREAD_ZOMBIE)
            print_zombie(view, t);
        else
            print_lwp_stack(view, lwp);
        t.thread_id = t.lwp_id = 0;
    }
}

}  // namespace taskstack
