// The message reporter and the program name it puts first.
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "eeprom/eeprom.h"
#include "platform/command/command.h"

namespace eeprom {

// Prints messages on standard error, led by the program name once setprogname has stored it, and
// returns 1 so that callers can use the result as an exit status.
const char* progname = nullptr;

int _error(int with_errno, const char* format, ...) {
    int saved = errno;
    // Earlier text on standard output comes first (and a failure to write it is kept for
    // the check at the end).
    command::flush_output();
    std::fflush(nullptr);
    va_list ap;
    va_start(ap, format);
    command::vreport(with_errno ? saved : 0, format, ap);
    va_end(ap);
    return 1;
}

void setprogname(const char* argv0) {
    progname = command::set_name_from(argv0, "eeprom");
}

}  // namespace eeprom
