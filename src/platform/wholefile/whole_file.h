// Whole-file reads and writes, and safe replacement of small state files.
//
// A replacement never writes through a name that another user could have planted: the new
// contents go to a temporary file created exclusively (O_CREAT|O_EXCL|O_NOFOLLOW) under an
// unpredictable name in the target's own directory, given the target's owner and mode
// before any byte is written, synchronised, and renamed over the target.  A symbolic link
// at the target itself is the caller's own choice of name and is written through: the file
// it names is the one replaced.  On failure the temporary is removed and the target stays
// as it was.
#pragma once

#include <cstddef>
#include <string>

#include "platform/handle/unique_fd.h"

namespace wholefile {

// Writes all of `data` to `fd`: 0 or an errno value (a write that makes no progress is
// EIO; an interrupted one is resumed).  Safe in a signal handler: it only calls write(2).
int write_whole(int fd, const void* data, std::size_t size);
inline int write_whole(int fd, const std::string& data) {
    return write_whole(fd, data.data(), data.size());
}
// Reads the file at `path` into `out`: 0 or an errno value.
int read_whole(const std::string& path, std::string& out);
// Reads `fd` from its current offset to its end into `out`: 0 or an errno value.
int read_whole_fd(int fd, std::string& out);

// Replaces the file at `path` by one holding `data`: 0 or an errno value (EISDIR or EINVAL
// when the target exists and is a directory or another kind of non-regular file).  A new
// target gets `mode` exactly (not narrowed by the umask); an existing one keeps its mode
// and, where the caller may give it, its owner.  When `failed` is given it receives, on
// failure, the name of the file or directory the error concerns.
int replace_whole(const std::string& path, const std::string& data, unsigned mode,
                  std::string* failed = nullptr);
// The same, and the new file is locked (flock, exclusive) before it takes the target's
// name; `locked` receives its descriptor, so that a caller that held the old file
// exclusively holds its replacement without a gap.
int replace_whole_locked(const std::string& path, const std::string& data, unsigned mode,
                         handle::unique_fd& locked, std::string* failed = nullptr);

}  // namespace wholefile
