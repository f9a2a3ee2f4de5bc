// Diagnostics of sort: warnings, fatal errors and the usage text.
#pragma once

#include <libintl.h>

#define _(text) gettext(text)

// Writes "sort: " and the message; without a newline in it the system error text follows.
void warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Writes "sort: ", the message and a newline, never the system error text.
void notice(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// As warn, then exits with status 2.
[[noreturn]] void die(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Writes the usage text and exits with status 2.
[[noreturn]] void usage();
// How die and usage end the process: the run's fatal end (the other threads stopped, the
// exit clean-up, the status). A program that parses in-process (a fuzz target) sets its
// own, which must not return.
extern void (*fatal_exit)(int status);
