// Messages on standard error, the number conversion of the command line.
#include "taskmon/messages.h"

#include <libintl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "platform/command/command.h"

namespace taskmon {
namespace {

// Null until set_restore is called, so Die and check_output test it before the call.
void (*restore_terminal)() = nullptr;

// The report so far goes out before the message.
void vwarn(int err, const char* fmt, va_list ap) {
    command::flush_output();
    command::vreport(err, gettext(fmt), ap);
}

}  // namespace

void Warn(const char* fmt, ...) {
    // Saved first, because the flush and the translation in vwarn may change errno before the
    // error text is made.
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
    // This comes after errno is saved, since giving the terminal back may change it as well.
    if (restore_terminal) restore_terminal();
    va_list ap;
    va_start(ap, fmt);
    vwarn(err, fmt, ap);
    va_end(ap);
    command::finish(1);
}

void check_output() {
    if (!command::output_lost()) return;
    if (restore_terminal) restore_terminal();
    command::finish(1);
}

void Usage() {
    std::fputs(gettext("Usage:\ttaskmon [-acJLmRtTv] [-u euidlist] [-U uidlist]\n"
                       "\t[-p pidlist] [-P cpulist] [-C psrsetlist]\n"
                       "\t[-j projidlist] [-k taskidlist]\n"
                       "\t[-s key | -S key] [-n nprocs[,nusers]]\n"
                       "\t[interval [counter]]\n"),
               stderr);
    command::finish(1);
}

int64_t parse_number(const char* item) {
    // A missing item and an empty one are refused alike. As a sign is refused too, -1 can never be
    // a parsed value.
    if (!item || *item == '\0') return -1;
    int64_t v = 0;
    for (const char* p = item; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        v = v * 10 + (*p - '0');
        // Testing after each digit keeps v small enough that the next multiplication cannot
        // overflow: 2147483647 is accepted, 2147483648 is not.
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
