// Whole-file reads and writes, and the write-and-rename replacement.
#include "whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "unique_fd.h"

namespace wholefile {

// Moves whole files between descriptors and strings, handing back failures as errno values. The
// replacement fills a temporary file through write_whole, syncs and closes it, and only then
// renames it over the target, so the path shows either the old content or the new.
int write_whole(int fd, const std::string& data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // write may take fewer bytes than asked; the loop goes on from the first byte not yet
        // taken.
        p += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

int read_whole(const std::string& path, std::string& out) {
    handle::unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return errno;
    // A failed open leaves out untouched, but a later read error leaves it holding the part read
    // so far.
    out.clear();
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        out.append(buf, static_cast<size_t>(n));
    }
}

int replace_whole(const std::string& path, const std::string& data, unsigned mode) {
    // Staying in the target's directory keeps the rename within one filesystem, and the process id
    // keeps two processes from sharing a temporary file.
    std::string tmp = path + ".new." + std::to_string(::getpid());
    handle::unique_fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd) return errno;
    int err = write_whole(fd.get(), data);
    if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
    // Closing can report a delayed write error, so it must succeed before the old file is
    // replaced.
    if (err == 0 && fd.close() != 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) ::unlink(tmp.c_str());
    return err;
}

}  // namespace wholefile
