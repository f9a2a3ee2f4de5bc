// Printing the stacks of a grabbed process or core: per LWP, per thread.
#pragma once

#include <vector>

#include "platform/grip/grip.h"
#include "taskstack/thread_list.h"

namespace taskstack {

// What every printed line needs to know about the target.
struct target_view {
    grip_handle* handle;
    int width;  // hex digits of an address: 16 for a 64-bit target, 8 otherwise
    grip_sym_t sig_handler;
};

// Prints every stack of the target. With `threads` (threads mode) the LWPs
// are shown with their bound threads, and unbound threads after them.
void print_stacks(grip_handle* handle, int width, bool threads_mode,
                  std::vector<thread_rec>& threads);

// The header line for thread `t` on LWP `l` (nothing when both are 0).
void print_header(unsigned t, unsigned l);
// The stack of one LWP status record: its system-call line, then its frames.
void print_lwp_stack(const target_view& view, const grip_rec::lwpstatus_t& lwp);
// Formats "address symbol" for pc into text (256 bytes), the symbol being the
// one that holds `named` (a caller's frame is named by its call, before pc);
// returns the start of the symbol, or pc when none is known.
uint64_t frame_text(const target_view& view, uint64_t pc, uint64_t named, char* text, size_t size);

}  // namespace taskstack
