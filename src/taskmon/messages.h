// Messages, number conversion and the exit clean-up of the monitor.
#pragma once

#include <cstdint>

namespace taskmon {

// Warn: "<name>: " (the command layer's name) and the translated message on standard
// error; a message that does not end a line gets ": <error text>\n" of the errno current
// on entry.
void Warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Die: Warn, then exit status 1 (running the exit clean-up) through the command layer's
// check of standard output. The message comes after the terminal is given back
// (set_restore), so that leaving the report's screen does not erase it.
[[noreturn]] void Die(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// What Die calls before its message: gives the terminal back.
void set_restore(void (*restore)());
// Flushes standard output; once some of it was lost, gives the terminal back and ends
// the program with the command layer's "write error" (status 1), so that a lost report
// ends the cycle at once.
void check_output();
// Usage: the usage text on standard error, exit status 1.
[[noreturn]] void Usage();
// Atoi: a whole decimal item, not negative; anything else ends the program
// with "illegal argument -- <item>".
int64_t Atoi(const char* item);
// Atoi's test: the value, or -1 for an item Atoi refuses.
int64_t parse_number(const char* item);

}  // namespace taskmon
