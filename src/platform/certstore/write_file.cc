// The certificate toolkit's file writers: a file by name, or standard output.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/certstore/ssh_base64.h"
#include "platform/handle/unique_fd.h"
#include "platform/wholefile/whole_file.h"

// Sends bytes to a named file or standard output and reports a failed open, write or close as one
// errno value; the base64 writer builds its whole text in memory and goes through the same path.
int ssh_write_file(const char* name, const unsigned char* bytes, std::size_t len) {
    if (!name) return wholefile::write_whole(STDOUT_FILENO, bytes, len);
    handle::unique_fd fd(::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return errno;
    if (int err = wholefile::write_whole(fd.get(), bytes, len)) return err;
    // Some file systems report a failed write only at close, so its result counts too.
    return fd.close() == 0 ? 0 : errno;
}

int ssh_write_file_base64(const char* name, const char* begin, const char* end,
                          const unsigned char* bytes, std::size_t len) {
    // The three bytes "abc" between "B" and "E" give "B\nYWJj\nE\n".
    std::string text = std::string(begin) + "\n" + ssh_buf_to_base64_lines(bytes, len) + end + "\n";
    return ssh_write_file(name, reinterpret_cast<const unsigned char*>(text.data()), text.size()) ==
                   0
               ? 1
               : 0;
}
