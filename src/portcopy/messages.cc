// Exit messages, translated at start-up so that the signal handlers only write and exit.
#include "portcopy/messages.h"

#include <libintl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/lpport/lpport.h"
#include "platform/wholefile/whole_file.h"

namespace portcopy {

namespace {

// Holds the texts for abnormal ends and the handlers that write them. prepare_messages must run
// before install_handlers, because it stores translated pointers that the handlers then only read;
// until then they point to the English texts. Handlers and die both end in leave, which uses write
// and _exit directly and so avoids stdio and exit-time cleanup inside a signal handler.
const char hup_text[] =
    "The connection to the printer dropped; perhaps the printer went off-line!\n";
const char int_text[] =
    "Received an interrupt from the printer. The reason is unknown,\n"
    "although a common cause is that the printer's buffer capacity\n"
    "was exceeded. Using XON/XOFF flow control, adding carriage-return\n"
    "delays, or lowering the baud rate may fix the problem.\n"
    "See stty(1) and lpadmin(1M) man-pages for help in doing this.\n";
const char pipe_text[] = "The output ``port'', a FIFO, was closed before all output was written.\n";
const char alarm_text[] = "Excessive write delay; perhaps the printer has gone off-line.\n";

// The translated texts; the handlers read them only.
const char* hup_msg = hup_text;
const char* int_msg = int_text;
const char* pipe_msg = pipe_text;
const char* alarm_msg = alarm_text;

// Writes `text` to standard error and ends the program: what a handler may do.
[[noreturn]] void leave(int status, const char* text) {
    (void)wholefile::write_whole(STDERR_FILENO, text, std::strlen(text));
    ::_exit(status);
}

// Ignores `sig` on the way out (safe in a handler).  Its failure, which sigaction never
// gives for these signals, would only let the signal cut the message short: the status
// stays the one being left with, so there is nothing to report.
void ignore_on_exit(int sig) {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    (void)::sigaction(sig, &sa, nullptr);
}

// The handlers write a message prepared before they were installed, with write(2) only,
// and end with _exit.
void on_term(int) {
    (void)lpport::flush_output(1);
    ::_exit(0);
}

void on_hup(int) {
    ignore_on_exit(SIGTERM);
    ignore_on_exit(SIGHUP);
    leave(7, hup_msg);
}

void on_int(int sig) {
    ignore_on_exit(SIGTERM);
    ignore_on_exit(sig);
    leave(8, int_msg);
}

void on_pipe(int) {
    ignore_on_exit(SIGTERM);
    ignore_on_exit(SIGPIPE);
    leave(8, pipe_msg);
}

void on_alarm(int) {
    ignore_on_exit(SIGTERM);
    leave(6, alarm_msg);
}

int handle(int sig, void (*fn)(int)) {
    struct sigaction sa {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    return ::sigaction(sig, &sa, nullptr) == 0 ? 0 : errno;
}

}  // namespace

void prepare_messages() {
    // The hang-up text is stored with "!" and written with ".".
    static std::string hup = [] {
        // The string is static because gettext returns its argument when there is no translation,
        // and hup_msg may then point into it for the rest of the run. The text with "." is also
        // the lookup key for the catalogue.
        std::string s = hup_text;
        s[s.find('!')] = '.';
        return s;
    }();
    hup_msg = gettext(hup.c_str());
    int_msg = gettext(int_text);
    pipe_msg = gettext(pipe_text);
    alarm_msg = gettext(alarm_text);
}

int install_handlers() {
    const struct {
        int sig;
        void (*fn)(int);
    } handlers[] = {
        {SIGTERM, on_term}, {SIGHUP, on_hup},   {SIGINT, on_int},
        {SIGQUIT, on_int},  {SIGPIPE, on_pipe},
    };
    for (const auto& h : handlers)
        if (int err = handle(h.sig, h.fn)) return err;
    return 0;
}

int install_alarm_handler() {
    return handle(SIGALRM, on_alarm);
}

void die(int status, const char* text) {
    ignore_on_exit(SIGTERM);
    std::fflush(stderr);
    leave(status, text);
}

void die_with(int status, const char* format, const char* arg) {
    char buf[1024];
    // A message longer than 1023 bytes is cut, never overrun.
    std::snprintf(buf, sizeof buf, format, arg);
    die(status, buf);
}

const char* error_text(int err) {
    // strerrordesc_np returns null for a number the system doesn't know, where strerror would make
    // up a text containing the number.
    return strerrordesc_np(err) ? std::strerror(err) : "unknown";
}

}  // namespace portcopy
