// Diagnostics that stay in order with the report.
#include "verdump/report.h"

#include <cstdarg>

namespace verdump {

void diag(const sink& s, const char* format, ...) {
    std::fflush(s.out);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(s.err, format, ap);
    va_end(ap);
}

}  // namespace verdump
