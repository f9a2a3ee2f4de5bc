// The descriptor cache: open once, re-read many times, recycle under pressure.
#include "platform/procfs/fd_cache.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace procfs {

// Keeps files open between uses, with the descriptor number itself as the index into slots_. Both
// open calls first recycle slots when near the limit, then reuse the caller's cached slot if it
// still matches, and otherwise open anew and pass the descriptor to record. Successful requests
// are counted in uses_, which fd_update moves to prev_uses_ at the end of a cycle; free_some
// weighs that count against open_ to decide how many slots to close.
fd_cache::fd_cache(size_t limit) : limit_(limit) {}

bool fd_cache::holds(int s, const char* path) const {
    return s >= 0 && static_cast<size_t>(s) < slots_.size() && slots_[s].fd &&
           std::strcmp(slots_[s].path, path) == 0;
}

int fd_cache::fd_open(const char* path, int flags, int cached) {
    size_t len = std::strlen(path);
    if (len > FD_PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // This may close the very slot the caller hands in, so it must run before the holds check.
    // With a limit of 256 it starts at 247 open descriptors; with a limit of 10 or less, slots are
    // recycled only after a failed open.
    if (limit_ > 10 && open_ > limit_ - 10) free_some();
    if (holds(cached, path) && slots_[cached].flags == flags) {
        ++uses_;
        return cached;
    }
    int fd = ::open(path, flags | O_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
        free_some();
        fd = ::open(path, flags | O_CLOEXEC);
    }
    if (fd < 0) return -1;
    return record(fd, path, len, flags);
}

int fd_cache::record(int fd, const char* path, size_t len, int flags) {
    size_t need = static_cast<size_t>(fd) + 1;
    if (need > slots_.size()) {
        // Capacity doubles but stops at limit_, unless the descriptor number itself needs more.
        // From capacity 64 with a limit of 100, descriptor 64 reserves 100 slots, not 128.
        if (need > slots_.capacity())
            slots_.reserve(std::max(need, std::min(limit_, 2 * slots_.capacity())));
        slots_.resize(need);
    }
    slot& s = slots_[fd];
    s.fd.reset(fd);
    s.flags = flags;
    std::memcpy(s.path, path, len + 1);
    ++open_;
    ++uses_;
    return fd;
}

int fd_cache::fd_open_with(const char* key, int cached, int (*opener)(void* arg), void* arg) {
    size_t len = std::strlen(key);
    if (len > FD_PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (limit_ > 10 && open_ > limit_ - 10) free_some();
    if (holds(cached, key)) {
        ++uses_;
        return cached;
    }
    int fd = opener(arg);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
        free_some();
        fd = opener(arg);
    }
    if (fd < 0) return -1;
    return record(fd, key, len, 0);
}

void fd_cache::fd_close(int s) {
    if (s < 0 || static_cast<size_t>(s) >= slots_.size()) return;
    slot& sl = slots_[s];
    if (sl.fd && sl.path[0] != '\0') {
        sl.fd.reset();
        --open_;
    }
    sl.path[0] = '\0';
    sl.flags = 0;
}

void fd_cache::fd_close_if(int s, const char* path) {
    if (holds(s, path)) fd_close(s);
}

void fd_cache::fd_closeall() {
    for (size_t i = 0; i < slots_.size(); ++i) fd_close(static_cast<int>(i));
}

int fd_cache::fd_getfd(int s) const {
    if (s < 0 || static_cast<size_t>(s) >= slots_.size()) return -1;
    return slots_[s].fd.get();
}

void fd_cache::fd_update() {
    prev_uses_ = uses_;
    uses_ = 0;
}

void fd_cache::free_some() {
    // The difference is taken in whichever direction is not negative, as both counts are unsigned.
    // With 50 previous uses and 80 open, 30 + 10 = 40 slots are closed; empty slots on the way do
    // not count.
    size_t diff = prev_uses_ > open_ ? prev_uses_ - open_ : open_ - prev_uses_;
    size_t n = diff + 10;
    for (size_t i = 0; i < slots_.size() && n > 0; ++i) {
        if (slots_[i].fd && slots_[i].path[0] != '\0') {
            fd_close(static_cast<int>(i));
            --n;
        }
    }
}

}  // namespace procfs
