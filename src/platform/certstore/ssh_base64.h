// The certificate toolkit's base64 coding and file writers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// `text` without its spaces, tabs, line ends and other white space.
std::string ssh_base64_remove_whitespace(const char* text, std::size_t len);
// Decodes base64 `text` (no white space, "=" padding only at the end); nullopt when it is
// not valid base64 or decodes to nothing.
std::optional<std::vector<unsigned char>> ssh_base64_to_buf(const std::string& text);
// Encodes `bytes` as base64 lines of 64 characters, each ended by a newline.
std::string ssh_buf_to_base64_lines(const unsigned char* bytes, std::size_t len);

// Writes `bytes` to the file `name` (created 0666 less the umask, or truncated), or to
// standard output when `name` is null.  0 when every byte was written and the file
// closed, else an errno value.
int ssh_write_file(const char* name, const unsigned char* bytes, std::size_t len);
// Writes `begin`, a newline, `bytes` in base64 lines, `end` and a newline, as above.
// Nonzero on success.
int ssh_write_file_base64(const char* name, const char* begin, const char* end,
                          const unsigned char* bytes, std::size_t len);
