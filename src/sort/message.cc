// The message functions: every diagnostic of sort goes through here.
#include "message.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Writes diagnostics to standard error under the prefix "sort: ". Warnings and fatal errors share
// one formatter, which looks for a newline in the format string itself, not in the expanded text,
// to decide whether the system error text follows. Fatal errors and the usage text end the
// process.
static void vmessage(const char* fmt, va_list ap) {
    // Saved first, since the fprintf calls below may change errno before strerror needs it.
    int saved = errno;
    fprintf(stderr, _("%s: "), "sort");
    vfprintf(stderr, fmt, ap);
    if (strchr(fmt, '\n') == nullptr) fprintf(stderr, _(": %s\n"), strerror(saved));
    fflush(stderr);
}

void warn(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vmessage(fmt, ap);
    va_end(ap);
}

void notice(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, _("%s: "), "sort");
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    fflush(stderr);
}

void die(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vmessage(fmt, ap);
    va_end(ap);
    exit(2);
}

void usage() {
    fprintf(stderr,
            _("usage: %s [-cmu] [-o output] [-T directory] [-S mem] [-z recsz]\n"
              "\t[-dfiMnr] [-b] [-t char] [-k keydef] [+pos1 [-pos2]] files...\n"),
            "sort");
    exit(2);
}
