// The certificate toolkit's file writers: a file by name, or standard output.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/certstore/ssh_base64.h"
#include "platform/handle/unique_fd.h"

namespace {

bool write_all(int fd, const unsigned char* bytes, std::size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, bytes, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool ssh_write_file(const char* name, const unsigned char* bytes, std::size_t len) {
    if (!name) return write_all(STDOUT_FILENO, bytes, len);
    handle::unique_fd fd(::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return false;
    if (!write_all(fd.get(), bytes, len)) return false;
    return fd.close() == 0;
}

int ssh_write_file_base64(const char* name, const char* begin, const char* end,
                          const unsigned char* bytes, std::size_t len) {
    std::string text = std::string(begin) + "\n" + ssh_buf_to_base64_lines(bytes, len) + end + "\n";
    return ssh_write_file(name, reinterpret_cast<const unsigned char*>(text.data()), text.size())
               ? 1
               : 0;
}
