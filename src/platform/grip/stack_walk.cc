// Stack walks through libdwfl, starting from any register set the caller gives.
#include <signal.h>

#include <cstring>

#include "platform/grip/frame_guard.h"
#include "platform/grip/grip_impl.h"

namespace {

using namespace grip_rec;

// Presents a single thread to libdwfl: the first call finds *thread_argp null and returns the ID,
// the second returns 0 to end the list. The ID, with 1 in place of a zero pid, must match the one
// grip_stack_iter passes.
pid_t next_thread(Dwfl*, void* dwfl_arg, void** thread_argp) {
    if (*thread_argp) return 0;
    auto* h = static_cast<grip_handle*>(dwfl_arg);
    *thread_argp = h;
    return h->pid ? h->pid : 1;
}

bool narrow(const grip_handle* h) {
    return h->psinfo.pr_dmodel == procfs::PR_MODEL_ILP32;
}

// A word of the target: 4 bytes for a 32-bit one.
bool memory_read(Dwfl*, Dwarf_Addr addr, Dwarf_Word* result, void* dwfl_arg) {
    auto* h = static_cast<grip_handle*>(dwfl_arg);
    uint64_t word = 0;
    ssize_t size = narrow(h) ? 4 : 8;
    if (grip_read(h, &word, static_cast<size_t>(size), addr) != size) return false;
    *result = word;
    return true;
}

bool set_initial_registers(Dwfl_Thread* thread, void* thread_arg) {
    auto* h = static_cast<grip_handle*>(thread_arg);
    const uint64_t* r = h->walk_regs;
    if (!r) return false;
    if (narrow(h)) {
        // The DWARF register numbers of i386: eax ecx edx ebx esp ebp esi edi eip.
        Dwarf_Word d[9] = {r[R_RAX] & 0xffffffffu, r[R_RCX] & 0xffffffffu, r[R_RDX] & 0xffffffffu,
                           r[R_RBX] & 0xffffffffu, r[R_SP] & 0xffffffffu,  r[R_FP] & 0xffffffffu,
                           r[R_RSI] & 0xffffffffu, r[R_RDI] & 0xffffffffu, r[R_PC] & 0xffffffffu};
        if (!dwfl_thread_state_registers(thread, 0, 9, d)) return false;
        dwfl_thread_state_register_pc(thread, d[8]);
        return true;
    }
    // The DWARF register numbers of x86-64, then the return-address column.
    Dwarf_Word d[17] = {r[R_RAX], r[R_RDX], r[R_RCX], r[R_RBX], r[R_RSI], r[R_RDI],
                        r[R_FP],  r[R_SP],  r[R_R8],  r[R_R9],  r[R_R10], r[R_R11],
                        r[R_R12], r[R_R13], r[R_R14], r[R_R15], r[R_PC]};
    if (!dwfl_thread_state_registers(thread, 0, 17, d)) return false;
    dwfl_thread_state_register_pc(thread, r[R_PC]);
    return true;
}

const Dwfl_Thread_Callbacks thread_callbacks = {next_thread,           nullptr, memory_read,
                                                set_initial_registers, nullptr, nullptr};

struct walk {
    grip_handle* handle;
    grip_frame_fn* fn;
    void* datum;
    int result;
    int frames;
    grip_detail::frame_guard guard;
    bool after_signal_return;
    // The signals blocked in the frames walked so far (the innermost handler's), when
    // known.
    bool held_known;
    uint64_t held;
};

// The signal a handler runs for, from the signal frame at `sp` (the kernel's ucontext,
// 304 bytes with the saved mask at 296, then the siginfo): 0 when it cannot be told.
int handler_signal(walk* w, uint64_t sp) {
    uint64_t saved = 0;
    bool have_saved = grip_read(w->handle, &saved, sizeof saved, sp + 296) == sizeof saved;
    int32_t signo = 0;
    bool have_info = grip_read(w->handle, &signo, sizeof signo, sp + 304) == sizeof signo &&
                     signo >= 1 && signo <= 64;
    if (!w->held_known || !have_saved) {
        // Without the masks, the siginfo alone, which the kernel writes only for a
        // handler installed with SA_SIGINFO.
        w->held_known = false;
        return have_info ? signo : 0;
    }
    uint64_t during = w->held & ~saved;
    w->held = saved;  // what the next handler out ran with
    if (during != 0 && (during & (during - 1)) == 0) return __builtin_ctzll(during) + 1;
    if (have_info && (during & (uint64_t{1} << (signo - 1)))) return signo;
    return 0;
}

int on_frame(Dwfl_Frame* state, void* arg) {
    auto* w = static_cast<walk*>(arg);
    Dwarf_Addr pc = 0;
    bool activation = false;
    if (!dwfl_frame_pc(state, &pc, &activation)) return DWARF_CB_ABORT;
    if (pc == 0) return DWARF_CB_ABORT;
    prgregset_t regs{};
    regs[R_PC] = pc;
    regs[R_NPC] = pc + 4;
    regs[R_RA] = pc;
    regs[R_NAME_PC] = activation ? pc : pc - 1;
    Dwarf_Word v;
    bool is32 = narrow(w->handle);
    if (dwfl_frame_reg(state, is32 ? 4 : 7, &v) == 0) regs[R_SP] = v;
    if (dwfl_frame_reg(state, is32 ? 5 : 6, &v) == 0) regs[R_FP] = v;
    if (!w->guard.next(regs[R_SP], w->after_signal_return)) return DWARF_CB_ABORT;
    ++w->frames;
    // A signal handler's return into the trampoline: the signal's number is
    // the one argument there is to show, from the signal frame at the stack
    // pointer and the masks (handler_signal).
    long sig[1];
    unsigned argc = 0;
    w->after_signal_return = !is32 && grip_detail::at_signal_return(w->handle, pc);
    if (w->after_signal_return) {
        if (int signo = handler_signal(w, regs[R_SP])) {
            sig[0] = signo;
            argc = 1;
        }
    }
    int r = w->fn(w->datum, regs, argc, argc ? sig : nullptr);
    if (r != 0) {
        w->result = r;
        return DWARF_CB_ABORT;
    }
    return DWARF_CB_OK;
}

}  // namespace

namespace grip_detail {

bool at_signal_return(grip_handle* h, uint64_t addr) {
    if (h->psinfo.pr_dmodel == procfs::PR_MODEL_ILP32) return false;
    auto known = h->signal_returns.find(addr);
    if (known != h->signal_returns.end()) return known->second;
    unsigned char code[SIGNAL_RETURN_SIZE];
    bool is = grip_read(h, code, sizeof code, addr) == static_cast<ssize_t>(sizeof code) &&
              std::memcmp(code, SIGNAL_RETURN_CODE, sizeof code) == 0;
    h->signal_returns.emplace(addr, is);
    return is;
}

}  // namespace grip_detail

int grip_stack_iter(grip_handle* handle, const grip_rec::prgregset_t regs, grip_frame_fn* fn,
                    void* datum, const grip_rec::grip_set_t* held) {
    Dwfl* dwfl = grip_detail::handle_dwfl(handle);
    if (!dwfl || regs[R_PC] == 0) return -1;
    if (!handle->dwfl_attached) {
        if (!dwfl_attach_state(dwfl, handle->elf.get(), handle->pid ? handle->pid : 1,
                               &thread_callbacks, handle))
            return -1;
        handle->dwfl_attached = true;
    }
    handle->walk_regs = regs;
    // A thread in a handler has blocked signals: an empty mask is one nobody recorded
    // (a core file gdb wrote).
    bool held_known = held != nullptr && held->word[0] != 0;
    walk w{handle, fn, datum, 0, 0, {}, false, held_known, held_known ? held->word[0] : 0};
    int r = dwfl_getthread_frames(dwfl, handle->pid ? handle->pid : 1, on_frame, &w);
    handle->walk_regs = nullptr;
    if (w.result != 0) return w.result;
    // The walk ends with an error at the outermost frame more often than not.
    return r == 0 || w.frames > 0 ? 0 : -1;
}
