// Whole-file reads and writes, and atomic replacement of small state files.
#pragma once

#include <string>

namespace wholefile {

// Writes all of `data` to `fd`: 0 or an errno value.
int write_whole(int fd, const std::string& data);
// Reads the file at `path` into `out`: 0 or an errno value.
int read_whole(const std::string& path, std::string& out);
// Replaces the file at `path` by one holding `data` (created with `mode`), written and
// synchronised as a temporary file beside it and renamed over it: 0 or an errno value (the
// old file stays as it was on failure).
int replace_whole(const std::string& path, const std::string& data, unsigned mode);

}  // namespace wholefile
