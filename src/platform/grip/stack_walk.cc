// Stack walks through libdwfl, starting from any register set the caller gives.
#include <cstring>

#include "grip_impl.h"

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

bool memory_read(Dwfl*, Dwarf_Addr addr, Dwarf_Word* result, void* dwfl_arg) {
    auto* h = static_cast<grip_handle*>(dwfl_arg);
    uint64_t word = 0;
    // A short read counts as failure, so the unwinder never works with a partly filled word.
    if (grip_read(h, &word, sizeof word, addr) != sizeof word) return false;
    *result = word;
    return true;
}

// Works only while grip_stack_iter has walk_regs set; otherwise it refuses.
bool set_initial_registers(Dwfl_Thread* thread, void* thread_arg) {
    auto* h = static_cast<grip_handle*>(thread_arg);
    const uint64_t* r = h->walk_regs;
    if (!r) return false;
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

// State of one walk, on the stack of grip_stack_iter and updated by on_frame.
struct walk {
    grip_frame_fn* fn;
    void* datum;
    int result;
    int frames;
};

int on_frame(Dwfl_Frame* state, void* arg) {
    auto* w = static_cast<walk*>(arg);
    Dwarf_Addr pc = 0;
    bool activation = false;
    if (!dwfl_frame_pc(state, &pc, &activation)) return DWARF_CB_ABORT;
    // The limit stops a damaged stack that loops: 1024 frames reach the callback and the next one
    // aborts.
    if (pc == 0 || ++w->frames > 1024) return DWARF_CB_ABORT;
    prgregset_t regs{};
    regs[R_PC] = pc;
    regs[R_NPC] = pc + 4;
    regs[R_RA] = pc;
    Dwarf_Word v;
    // DWARF registers 7 and 6 are the stack and frame pointers; one the unwinder can't recover
    // stays 0.
    if (dwfl_frame_reg(state, 7, &v) == 0) regs[R_SP] = v;
    if (dwfl_frame_reg(state, 6, &v) == 0) regs[R_FP] = v;
    int r = w->fn(w->datum, regs, 0, nullptr);
    // A nonzero value from the callback ends the walk and becomes the result of grip_stack_iter.
    if (r != 0) {
        w->result = r;
        return DWARF_CB_ABORT;
    }
    return DWARF_CB_OK;
}

}  // namespace

int grip_stack_iter(grip_handle* handle, const grip_rec::prgregset_t regs, grip_frame_fn* fn,
                    void* datum) {
    Dwfl* dwfl = grip_detail::handle_dwfl(handle);
    if (!dwfl || regs[R_PC] == 0) return -1;
    // libdwfl accepts only one attachment per session, so later walks on this handle reuse it. The
    // handle itself is the callbacks' argument.
    if (!handle->dwfl_attached) {
        if (!dwfl_attach_state(dwfl, handle->elf.get(), handle->pid ? handle->pid : 1,
                               &thread_callbacks, handle))
            return -1;
        handle->dwfl_attached = true;
    }
    // The caller's array is borrowed, not copied. The callbacks run inside dwfl_getthread_frames,
    // so the pointer is cleared as soon as that returns.
    handle->walk_regs = regs;
    walk w{fn, datum, 0, 0};
    int r = dwfl_getthread_frames(dwfl, handle->pid ? handle->pid : 1, on_frame, &w);
    handle->walk_regs = nullptr;
    if (w.result != 0) return w.result;
    // The walk ends with an error at the outermost frame more often than not.
    return r == 0 || w.frames > 0 ? 0 : -1;
}
