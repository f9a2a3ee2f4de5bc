// One owning descriptor type for the whole suite: move-only, closed exactly once.
#pragma once

#include <unistd.h>

#include <utility>

namespace handle {

// A file descriptor that is closed when its owner goes.  It cannot be copied, so no two
// owners ever close the same descriptor; -1 means "none".
class unique_fd {
  public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    ~unique_fd() { reset(); }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    unique_fd(unique_fd&& o) noexcept : fd_(o.release()) {}
    unique_fd& operator=(unique_fd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }

    // The descriptor, still owned.
    int get() const { return fd_; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    // Closes the owned descriptor (if any) and takes `fd`.
    void reset(int fd = -1) {
        int old = std::exchange(fd_, fd);
        if (old >= 0) ::close(old);
    }
    // Closes now and reports close's result (0, or -1 with errno), for writers that
    // must know their data reached the file.
    int close() {
        int old = std::exchange(fd_, -1);
        return old >= 0 ? ::close(old) : 0;
    }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

}  // namespace handle
