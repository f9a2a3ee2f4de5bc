// A bounded cache of open /proc files, kept open from cycle to cycle and re-read in place.
//
// One slot per possible descriptor number (0 to limit - 1). A caller keeps
// the slot number it got for a file and hands it back next time: when that
// slot is still open on the same path it is reused, else the file is opened
// again. When the descriptors run short (more than limit - 10 open, or an
// open fails with EMFILE or ENFILE) the cache closes some of its own,
// lowest descriptor numbers first, so a caller's slot may be gone or hold
// another file by the next use: the path comparison finds that out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/handle/unique_fd.h"

namespace procfs {

// The longest path a slot records.
inline constexpr size_t FD_PATH_MAX = 39;

class fd_cache {
  public:
    // fd_init: a cache for descriptor numbers 0 to limit - 1.
    explicit fd_cache(size_t limit);
    fd_cache(const fd_cache&) = delete;
    fd_cache& operator=(const fd_cache&) = delete;

    // fd_open: the slot holding `path` opened with `flags`: `cached` when it
    // still holds that path open, else a new descriptor's slot. -1 when the
    // file cannot be opened (errno tells why) or the path is too long.
    int fd_open(const char* path, int flags, int cached);
    // The slot of a descriptor that is not opened by path (a pidfd, say):
    // `key` names it as a path would; `opener` makes it (-1 with errno on
    // failure) when `cached` does not hold it.
    int fd_open_with(const char* key, int cached, int (*opener)(void* arg), void* arg);
    // fd_close: closes the slot's descriptor (when open and recorded) and
    // empties the slot.
    void fd_close(int slot);
    // Closes the slot only when it still holds `path`: a caller's slot may
    // have been recycled for another file.
    void fd_close_if(int slot, const char* path);
    // fd_closeall: empties every slot.
    void fd_closeall();
    // Whether `slot` holds `path` open.
    bool fd_holds(int slot, const char* path) const { return holds(slot, path); }
    // fd_getfd: the descriptor of a slot, -1 for none.
    int fd_getfd(int slot) const;
    // fd_update: ends a cycle; this cycle's use count becomes the previous one.
    void fd_update();

    size_t limit() const { return limit_; }
    size_t open_count() const { return open_; }
    size_t uses() const { return uses_; }
    size_t previous_uses() const { return prev_uses_; }

  private:
    struct slot {
        handle::unique_fd fd;
        int flags = 0;
        char path[FD_PATH_MAX + 1] = {};
    };
    bool holds(int s, const char* path) const;
    int record(int fd, const char* path, size_t len, int flags);
    // Closes |previous uses - open| + 10 cached descriptors from number 0 up.
    void free_some();

    size_t limit_;
    std::vector<slot> slots_;  // grown as descriptor numbers come into use
    size_t open_ = 0;
    size_t uses_ = 0;
    size_t prev_uses_ = 0;
};

}  // namespace procfs
