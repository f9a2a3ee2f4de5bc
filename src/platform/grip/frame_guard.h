// Whether a stack walk still moves outwards.
//
// The stack grows down, so each caller's frame lies above the frame it
// called, except across a signal: a handler may run on a stack of its own
// (sigaltstack), below or above the code it interrupted. A walk whose stack
// pointer does not rise, other than just after the signal-return trampoline,
// has gone round on damaged data; one that does always ends, since the stack
// pointer stays in the memory the unwinder reads. So no depth is cut.
#pragma once

#include <cstdint>

namespace grip_detail {

class frame_guard {
  public:
    // The stack pointer of the next frame (0 when unknown) and whether the
    // frame before it was the trampoline; false when the walk is to stop.
    bool next(uint64_t sp, bool after_signal_return) {
        if (sp == 0) return ++unknown_ <= MAX_UNKNOWN;
        bool ok = !have_ || sp > last_ || (after_signal_return && ++jumps_ <= MAX_JUMPS);
        last_ = sp;
        have_ = true;
        return ok;
    }

  private:
    static constexpr int MAX_UNKNOWN = 1024;  // frames without a stack pointer
    static constexpr int MAX_JUMPS = 1024;    // signal handlers within one another
    bool have_ = false;
    uint64_t last_ = 0;
    int unknown_ = 0;
    int jumps_ = 0;
};

}  // namespace grip_detail
