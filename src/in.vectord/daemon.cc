// Start-up, the main loop and shutdown of in.vectord.
#include "in.vectord/daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "in.vectord/interface.h"
#include "in.vectord/protocol.h"
#include "in.vectord/rtsock.h"
#include "in.vectord/settings.h"
#include "in.vectord/signals.h"
#include "in.vectord/system.h"
#include "in.vectord/table.h"
#include "in.vectord/timer.h"
#include "in.vectord/trace.h"
#include "platform/command/command.h"

namespace vectord {

namespace {

// The control socket for interface queries, open for the daemon's life.
int iocsoc = -1;

// The usage message names the program as it was invoked.
[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: %s [ -P ] [ -p port ] [ -q ] [ -s ] [ -t ] [ -v ] [<logfile>]\n",
                 command::name());
    command::finish(1);
}

void detach() {
    pid_t pid = fork();
    // Without a child the daemon carries on in the foreground process.
    if (pid < 0) return;
    // _Exit skips the exit handlers and stdio flushing, so buffered output that the child also
    // inherited is not written twice.
    if (pid > 0) std::_Exit(0);
    // The trace file is already open by now, and its descriptor must survive the closing loop.
    int keep = ftrace ? fileno(ftrace) : -1;
    for (int fd = 0; fd < 20; ++fd)
        if (fd != keep) ::close(fd);
    // Descriptors 1 and 2 are given to a directory opened for reading. A socket opened later
    // therefore cannot get those numbers and receive stray stdout or stderr text.
    int fd = ::open("/", O_RDONLY);
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
    }
    setsid();
}

// The poll time-out until the pending triggered update, -1 when none is pending.
int poll_timeout() {
    if (!needupdate) return -1;
    timeval wait = nextmcast;
    timevalsub(wait, now);
    int timeout = wait.tv_sec < 0 ? 0 : static_cast<int>(wait.tv_sec * 1000 + wait.tv_usec / 1000);
    if ((tracing & ACTION_BIT) && ftrace != nullptr) {
        std::fprintf(ftrace, "poll until dynamic update in %d msec\n", timeout);
        std::fflush(ftrace);
    }
    return timeout;
}

[[noreturn]] void main_loop() {
    for (;;) {
        int timeout;
        std::vector<pollfd> fds;
        {
            signal_hold hold(working_signals());
            timeout = poll_timeout();
            // A rescan in a signal handler may grow the table while poll runs: poll a copy.
            fds = poll_ifs;
        }
        fds.push_back(pollfd{term_fd(), POLLIN, 0});
        int n = poll(fds.data(), fds.size(), timeout);
        if (term_requested()) term();
        if (n < 0) {
            if (errno == EINTR) continue;
            log_error("main: poll: %m");
            std::exit(1);
        }
        fds.pop_back();
        signal_hold hold(working_signals());
        if (n > 0) {
            now = sys().now();
            for (const pollfd& p : fds) {
                if (p.revents & POLLERR) {
                    log_error("main: poll returned a POLLERR event");
                    continue;
                }
                if (!(p.revents & POLLIN)) continue;
                for (interface* ifp = ifnet; ifp != nullptr; ifp = ifp->int_next)
                    if (ifp->int_sock == p.fd) in_data(ifp);
            }
        }
        if (n == 0 && needupdate) delayed_dynamic_update();
    }
}

}  // namespace

void term() {
    // No timer, rescan or dump interleaves with the withdrawal.
    signal_hold hold(working_signals());
    if (supplier) {
        rt_walk([](rt_entry* rt) { rt->rt_metric = HOPCNT_INFINITY; });
        supplyall(allrouters, 0, nullptr, true);
    }
    // Status 0 in every case: standard output, when it is not the trace stream, is "/",
    // and a trace stream that could not be written is no failure of the routing.
    std::exit(0);
}

int daemon_main(int argc, char** argv) {
    command::set_name(argc > 0 && argv[0] != nullptr ? argv[0] : "in.vectord");
    settings_reset();
    bool foreground = false;
    opterr = 0;  // an unknown option gets the usage message alone
    int c;
    while ((c = getopt(argc, argv, "nsqvTtdgPp:")) != -1) {
        switch (c) {
            case 'P':
                dopoison = 0;
                break;
            case 'p': {
                char* end = nullptr;
                errno = 0;
                long port = std::strtol(optarg, &end, 10);
                if (errno != 0 || end == optarg || *end != '\0' || port < 1 || port > 65535)
                    usage();
                rip6_port = static_cast<int>(port);
                allrouters.sin6_port = htons(static_cast<std::uint16_t>(port));
                break;
            }
            case 'q':
                supplier = 0;
                break;
            case 's':
                supplier = 1;
                break;
            case 't':
                tracing |= INPUT_BIT | OUTPUT_BIT;
                foreground = true;
                break;
            case 'T':
                foreground = true;
                break;
            case 'v':
                tracing |= ACTION_BIT;
                break;
            case 'n':
                install = 0;
                break;
            case 'd':
                break;
            default:
                usage();
        }
    }
    if (optind < argc) {
        traceon(argv[optind]);
    } else if (tracing != 0) {
        if (!foreground) {
            std::fputs("Need logfile with -v\n", stderr);
            usage();
        }
        traceonfp(stdout);
    }
    if (!foreground) detach();

    iocsoc = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (iocsoc < 0) {
        log_error("main: socket: %m");
        std::exit(1);
    }
    setup_rtsock();
    // The kernel's routes of this protocol are the table's alone: what an earlier instance
    // left there (stopped or killed) goes, and the neighbours' answers to the request
    // below bring back what still holds.
    if (install) {
        if (int err = remove_earlier_routes(); err != 0) {
            errno = err;
            log_error("main: removing the routes of an earlier instance: %m");
        }
    }
    if (!packet_buffers_init()) {
        log_error("main: malloc: %m");
        std::exit(1);
    }

    openlog("in.vectord", LOG_PID | LOG_CONS, LOG_DAEMON);
    now = sys().now();
    rescan();
    solicitall(allrouters);
    if (supplier) supplyall(allrouters, 0, nullptr, true);

    if (int err = install_handlers(); err != 0) {
        errno = err;
        log_error("main: sigaction: %m");
        std::exit(1);
    }
    srandom(static_cast<unsigned>(gethostid()));
    timer();
    main_loop();
}

}  // namespace vectord
