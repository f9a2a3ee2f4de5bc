// The message functions: every diagnostic of sort goes through here.
#include "sort/message.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/command/command.h"
#include "sort/run_end.h"

void (*fatal_exit)(int status) = run_end_fatal;

static void vmessage(const char* fmt, va_list ap) {
    // The prefix output and gettext calls may change errno, so the caller's value is kept for
    // strerror.
    int saved = errno;
    fprintf(stderr, _("%s: "), command::name());
    vfprintf(stderr, fmt, ap);
    // The test looks at the format, not the expanded text: a newline inside a %s argument still
    // leaves the system error appended.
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
    fprintf(stderr, _("%s: "), command::name());
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fputc('\n', stderr);
    fflush(stderr);
}

// Ends the run after a fatal message; a hook that returns does not keep it from ending.
[[noreturn]] static void end_fatally(int status) {
    fatal_exit(status);
    _exit(status);
}

void die(const char* fmt, ...) {
    int saved = errno;
    // Claiming the end comes before the message; errno is restored afterwards because vmessage
    // reads it for the system error text.
    run_end_claim();
    errno = saved;
    va_list ap;
    va_start(ap, fmt);
    vmessage(fmt, ap);
    va_end(ap);
    end_fatally(2);
}

void usage() {
    run_end_claim();
    fprintf(stderr,
            _("usage: %s [-cmu] [-o output] [-T directory] [-S mem] [-z recsz]\n"
              "\t[-dfiMnr] [-b] [-t char] [-k keydef] [+pos1 [-pos2]] files...\n"),
            command::name());
    // Status 2, as for die; errno needs no saving here, since the usage text never shows it.
    end_fatally(2);
}
