// The user threads of a target that loads a thread library, learned through
// that library's debugging companion, loaded at run time.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/grip/grip.h"

namespace taskstack {

// One user thread.
struct thread_rec {
    uint32_t thread_id;
    uint32_t lwp_id;
    uint32_t state;  // THREAD_ZOMBIE: exited, not detached, not yet joined
    uint64_t start_func;
    uint64_t exit_value;
    grip_rec::prgregset_t regs;
};

inline constexpr uint32_t THREAD_ZOMBIE = 5;

// The thread debugging library: loaded for a target whose objects include a
// "libthread.so." (Linux threads are LWPs, so a Linux target has none and the
// stacks are printed per LWP).
class thread_db {
  public:
    thread_db() = default;
    ~thread_db() { unload(); }
    thread_db(const thread_db&) = delete;
    thread_db& operator=(const thread_db&) = delete;

    // Looks for the thread library among the target's objects and loads its
    // debugging library when it has every entry point.
    void load(grip_handle* handle, bool target_64bit);
    bool loaded() const { return lib_ != nullptr; }
    // The target's threads; false when the library does not answer.
    bool collect(grip_handle* handle, std::vector<thread_rec>& threads);
    void unload();

  private:
    void* lib_ = nullptr;
    void* entry_[6] = {};
};

}  // namespace taskstack
