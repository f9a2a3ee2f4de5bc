// The service settings and the environment variables that change them.
#include "settings.h"

#include <cstdlib>
#include <cstring>

namespace seatwatchd {

settings settings_from_environment() {
    settings s;
    if (const char* file = std::getenv("SEATWATCHD_UTMPX"); file && *file) s.utmpx_file = file;
    if (const char* idle = std::getenv("SEATWATCHD_IDLE_SECONDS"); idle && *idle) {
        char* end = nullptr;
        unsigned long v = std::strtoul(idle, &end, 10);
        if (*end == '\0' && v >= 1 && v <= 120 && idle[0] != '-') s.idle_seconds = unsigned(v);
    }
    return s;
}

}  // namespace seatwatchd
