// What every command does alike at its edges.
#include "platform/command/command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace command {

namespace {

// Gives commands a common way to report errors and to end. The message functions pass through
// vreport, which writes the prefix, the text and the line's end to standard error; die and diex
// then go on to finish. That runs end_output, which flushes standard output and may raise the exit
// status. program_name and lost_errno are shared by the whole process.
const char* program_name = nullptr;
int lost_errno = 0;  // why standard output was first lost

void prefix() {
    if (program_name != nullptr && *program_name != '\0')
        std::fprintf(stderr, "%s: ", program_name);
}

}  // namespace

const char* base_name(const char* argv0, const char* fallback) {
    if (argv0 == nullptr || *argv0 == '\0') return fallback;
    // A trailing slash leaves an empty name: "dir/" gives "", and prefix then prints nothing.
    const char* slash = std::strrchr(argv0, '/');
    return slash != nullptr ? slash + 1 : argv0;
}

void set_name(const char* name) {
    program_name = name;
}

const char* name() {
    return program_name != nullptr ? program_name : "";
}

const char* set_name_from(const char* argv0, const char* fallback) {
    program_name = base_name(argv0, fallback);
    return program_name;
}

void vreport(int err, const char* fmt, va_list ap) {
    prefix();
    std::vfprintf(stderr, fmt, ap);
    // The format decides, not the expanded text: a newline brought in by an argument does not
    // count.
    size_t n = std::strlen(fmt);
    bool ends_line = n > 0 && fmt[n - 1] == '\n';
    if (ends_line) return;
    if (err != 0)
        std::fprintf(stderr, ": %s\n", std::strerror(err));
    else
        std::fputc('\n', stderr);
}

void report(int err, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vreport(err, fmt, ap);
    va_end(ap);
}

void warn(const char* fmt, ...) {
    // Saved first, because the stdio calls that print the message may change errno.
    int err = errno;
    va_list ap;
    va_start(ap, fmt);
    vreport(err, fmt, ap);
    va_end(ap);
}

void warnx(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vreport(0, fmt, ap);
    va_end(ap);
}

void die(int status, const char* fmt, ...) {
    int err = errno;
    va_list ap;
    va_start(ap, fmt);
    vreport(err, fmt, ap);
    va_end(ap);
    finish(status);
}

void diex(int status, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vreport(0, fmt, ap);
    va_end(ap);
    finish(status);
}

int count_status(long count) {
    // An exit status keeps only eight bits, so 256 failures would otherwise read as 0, success.
    return count > 255 ? 255 : count < 0 ? 1 : static_cast<int>(count);
}

void flush_output() {
    // Cleared so that an old error is not taken for the reason; a failure that sets no errno
    // counts as EIO.
    errno = 0;
    if (std::fflush(stdout) != 0 && lost_errno == 0) lost_errno = errno != 0 ? errno : EIO;
}

bool output_lost() {
    flush_output();
    // A stream may lose output without a failed flush (a write on the way).
    if (lost_errno == 0 && std::ferror(stdout)) lost_errno = EIO;
    return lost_errno != 0;
}

int end_output(int status) {
    if (!output_lost()) return status;
    prefix();
    std::fprintf(stderr, "write error: %s\n", std::strerror(lost_errno));
    // With lost output 0 and 1 both end as 1, while 2 stays 2.
    return status > 1 ? status : 1;
}

void finish(int status) {
    std::exit(end_output(status));
}

}  // namespace command
