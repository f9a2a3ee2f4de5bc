// The signals that end a run: each one ends it through the exit clean-up, so that no
// temporary stays and a guarded output gets its content back.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sort/message.h"
#include "sort/run_end.h"
#include "sort/tempfile.h"

namespace {

// The signals whose end the command line documents: exit status 127 + the signal.
struct named_signal {
    int sig;
    const char* name;
};
constexpr named_signal documented[] = {
    {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGPIPE, "SIGPIPE"}};

// The other signals whose default ends the process: after the clean-up the process
// ends by the signal itself, as it would have without the handler.
constexpr int others[] = {SIGINT,  SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
                          SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,  SIGSYS,
                          SIGTRAP, SIGABRT, SIGILL,  SIGFPE,  SIGSEGV, SIGSTKFLT};

// The parts of the message for a mapped input that lost its pages, prepared while
// translating is still safe.
char* read_before;  // the translated "can't read %s" up to its %s
char* read_after;   // and after it
char* read_error;   // ": " and the system's text for an input/output error

bool is_documented(int sig) {
    for (const auto& d : documented)
        if (d.sig == sig) return true;
    return false;
}

[[noreturn]] void end_by(int sig) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(127 + sig);
}

void on_signal(int sig, siginfo_t* info, void*) {
    // One thread ends the run; any other that takes a signal now waits here for the end.
    run_end_claim();
    run_end_stop_others();
    if (sig == SIGBUS && info != nullptr) {
        // An input's mapping lost its pages (the file shrank under the run): a read error.
        const char* path = mapped_path_of(info->si_addr);
        if (path != nullptr) {
            const char* parts[] = {read_before, path, read_after, read_error};
            say(parts, 4);
            cleanup_now();
            _exit(2);
        }
    }
    cleanup_now();
    if (is_documented(sig)) _exit(127 + sig);
    end_by(sig);
}

// Installs the handler for sig unless the signal is ignored (a signal ignored at the
// start stays ignored) or already has a handler of its own (a sanitizer's); false when
// sigaction fails.
bool install(int sig, bool always) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0) return false;
    if (!always && old.sa_handler != SIG_DFL) return true;
    if (old.sa_handler == SIG_IGN && !(old.sa_flags & SA_SIGINFO)) return true;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_signal;
    sa.sa_flags = SA_SIGINFO;
    sigfillset(&sa.sa_mask);  // one handler at a time, and the clean-up runs once
    return sigaction(sig, &sa, nullptr) == 0;
}

char* copy_of(const char* a, size_t n) {
    char* p = static_cast<char*>(malloc(n + 1));
    if (p == nullptr) die(_("unable to reallocate buffer"));
    memcpy(p, a, n);
    p[n] = 0;
    return p;
}

void prepare_read_message() {
    const char* format = _("can't read %s");
    const char* at = strstr(format, "%s");
    if (at == nullptr) at = format + strlen(format);
    read_before = copy_of(format, size_t(at - format));
    read_after = copy_of(*at != 0 ? at + 2 : at, strlen(*at != 0 ? at + 2 : at));
    const char* colon = _(": %s\n");
    const char* text = strerror(EIO);
    const char* cs = strstr(colon, "%s");
    size_t head = cs != nullptr ? size_t(cs - colon) : 0;
    size_t n = head + strlen(text) + 1;
    read_error = static_cast<char*>(malloc(n + 1));
    if (read_error == nullptr) die(_("unable to reallocate buffer"));
    memcpy(read_error, colon, head);
    strcpy(read_error + head, text);
    strcat(read_error, "\n");
}

}  // namespace

bool install_signal_handlers(const char** which) {
    prepare_read_message();
    run_end_register_thread();
    for (const auto& d : documented) {
        if (!install(d.sig, true)) {
            *which = d.name;
            return false;
        }
    }
    for (int sig : others) install(sig, false);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++) install(sig, false);
    install(SIGBUS, true);
    install(run_end_stop_signal(), true);
    return true;
}
