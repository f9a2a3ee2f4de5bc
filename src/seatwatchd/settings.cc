// The service settings and the environment variables that change them.
#include "seatwatchd/settings.h"

#include <cstdlib>
#include <cstring>

namespace seatwatchd {

namespace {

// The number in variable `name` when it lies within [low, high]; else `*value` stays.
void number_from(const char* name, unsigned low, unsigned high, unsigned* value) {
    const char* text = std::getenv(name);
    if (!text || *text < '0' || *text > '9') return;
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 10);
    if (*end == '\0' && v >= low && v <= high) *value = unsigned(v);
}

}  // namespace

settings settings_from_environment() {
    settings s;
    if (const char* file = std::getenv("SEATWATCHD_UTMPX"); file && *file) s.utmpx_file = file;
    number_from("SEATWATCHD_IDLE_SECONDS", 1, 120, &s.idle_seconds);
    number_from("SEATWATCHD_STALL_SECONDS", 1, 3600, &s.stall_seconds);
    number_from("SEATWATCHD_MAX_CONNECTIONS", 1, 4096, &s.max_connections);
    return s;
}

}  // namespace seatwatchd
