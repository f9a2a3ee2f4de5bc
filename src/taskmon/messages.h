// Messages, number conversion and the exit clean-up of the monitor.
#pragma once

#include <cstdint>

namespace taskmon {

// Progname: the program's base name, for messages.
void set_progname(const char* argv0);
const char* Progname();

// Warn: "<name>: " and the translated message on standard error; a message
// that does not end a line gets ": <error text>\n" of the errno current on entry.
void Warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Die: Warn, then exit status 1 (running the exit clean-up).
[[noreturn]] void Die(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Usage: the usage text on standard error, exit status 1.
[[noreturn]] void Usage();
// Atoi: a whole decimal item, not negative; anything else ends the program
// with "illegal argument -- <item>".
int64_t Atoi(const char* item);
// Atoi's test: the value, or -1 for an item Atoi refuses.
int64_t parse_number(const char* item);

}  // namespace taskmon
