// Messages on standard error, the number conversion of the command line.
#include "taskmon/messages.h"

#include <libintl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace taskmon {
namespace {

const char* progname = "taskmon";
void (*restore_terminal)() = nullptr;
int output_error = 0;  // errno of the first failed flush of standard output

void vwarn(int err, const char* fmt, va_list ap) {
    const char* text = gettext(fmt);
    flush_output();
    std::fprintf(stderr, "%s: ", progname);
    std::vfprintf(stderr, text, ap);
    size_t n = std::strlen(text);
    if (n == 0 || text[n - 1] != '\n') std::fprintf(stderr, ": %s\n", std::strerror(err));
}

}  // namespace

void set_progname(const char* argv0) {
    if (!argv0 || !*argv0) return;
    const char* slash = std::strrchr(argv0, '/');
    progname = slash ? slash + 1 : argv0;
}

const char* Progname() {
    return progname;
}

void Warn(const char* fmt, ...) {
    int err = errno;
    va_list ap;
    va_start(ap, fmt);
    vwarn(err, fmt, ap);
    va_end(ap);
}

void set_restore(void (*restore)()) {
    restore_terminal = restore;
}

void Die(const char* fmt, ...) {
    int err = errno;
    if (restore_terminal) restore_terminal();
    va_list ap;
    va_start(ap, fmt);
    vwarn(err, fmt, ap);
    va_end(ap);
    std::exit(1);
}

void flush_output() {
    errno = 0;
    if (std::fflush(stdout) != 0 && output_error == 0) output_error = errno ? errno : EIO;
}

void check_output() {
    flush_output();
    if (output_error == 0 && !std::ferror(stdout)) return;
    errno = output_error ? output_error : EIO;
    Die("write error");
}

void Usage() {
    std::fputs(gettext("Usage:\ttaskmon [-acJLmRtTv] [-u euidlist] [-U uidlist]\n"
                       "\t[-p pidlist] [-P cpulist] [-C psrsetlist]\n"
                       "\t[-j projidlist] [-k taskidlist]\n"
                       "\t[-s key | -S key] [-n nprocs[,nusers]]\n"
                       "\t[interval [counter]]\n"),
               stderr);
    std::exit(1);
}

int64_t parse_number(const char* item) {
    if (!item || *item == '\0') return -1;
    int64_t v = 0;
    for (const char* p = item; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        v = v * 10 + (*p - '0');
        if (v > 0x7fffffff) return -1;
    }
    return v;
}

int64_t Atoi(const char* item) {
    int64_t v = parse_number(item);
    if (v < 0) Die("illegal argument -- %s\n", item);
    return v;
}

}  // namespace taskmon
