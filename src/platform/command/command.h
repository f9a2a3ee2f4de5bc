// What every command does alike at its edges: the name its messages begin with, warnings
// and fatal errors on standard error, and the check at the end that standard output was
// written.
#pragma once

#include <cstdarg>

namespace command {

// The last path component of `argv0` (all of it when there is no "/"), or `fallback`
// when argv0 is null or empty. The result points into argv0 or is `fallback`.
const char* base_name(const char* argv0, const char* fallback);

// The name messages begin with ("NAME: "); until it is set, messages carry no prefix.
// The text is not copied: it must outlive the run (argv[0] or a literal).
void set_name(const char* name);
const char* name();

// Sets the name to base_name(argv0, fallback) and returns it.
const char* set_name_from(const char* argv0, const char* fallback);

// "NAME: message" on standard error. When `err` is not 0 and the message does not end in
// a newline, ": strerror(err)\n" follows it; otherwise a newline ends it if it has none.
void vreport(int err, const char* fmt, va_list ap);
void report(int err, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// report() with the current errno, and without any error text.
void warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void warnx(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// warn()/warnx(), then the run ends with `status` (after the check of standard output).
[[noreturn]] void die(int status, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void diex(int status, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// A count of failures as an exit status: it stops at 255 rather than wrap.
int count_status(long count);

// Flushes standard output, keeping the reason of the first failure to write it.
void flush_output();

// Whether some of standard output has been lost so far (after a flush).
bool output_lost();

// Flushes standard output. When some of it could not be written: "NAME: write error:
// REASON" on standard error and 1 (or `status` when that is already a failure greater than
// 1); otherwise `status`. Every command returns its status from main through this.
int end_output(int status);

// end_output(status), then exit with its result.
[[noreturn]] void finish(int status);

}  // namespace command
