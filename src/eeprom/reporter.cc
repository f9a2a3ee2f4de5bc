// The message reporter and the program name it puts first.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "eeprom/eeprom.h"

namespace eeprom {

const char* progname = nullptr;

int _error(int with_errno, const char* format, ...) {
    int saved = errno;
    std::fflush(nullptr);
    if (progname) std::fprintf(stderr, "%s: ", progname);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    if (with_errno)
        std::fprintf(stderr, ": %s\n", std::strerror(saved));
    else
        std::fputc('\n', stderr);
    return 1;
}

void setprogname(const char* argv0) {
    const char* slash = std::strrchr(argv0, '/');
    progname = slash ? slash + 1 : argv0;
}

}  // namespace eeprom
