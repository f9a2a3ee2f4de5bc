// The idle check and the service loop that runs it between requests.
#include "idle_check.h"

#include <poll.h>
#include <rpc/rpc.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include "service.h"
#include "xti.h"

namespace seatwatchd {
namespace {

volatile sig_atomic_t alarm_ticked = 0;

void note_alarm(int) {
    alarm_ticked = 1;
}

// Descriptors the RPC library polls: the endpoint and each open client connection.
int open_transports(int enough) {
    int n = 0;
    for (int i = 0; i < svc_max_pollfd && n < enough; ++i)
        if (svc_pollfd[i].fd >= 0) ++n;
    return n;
}

}  // namespace

idle_verdict idle_check() {
    if (rusers_active) {
        rusers_active = 0;
        return idle_verdict::keep_serving;
    }
    if (rusers_busy) return idle_verdict::keep_serving;
    xti::endpoint_info info = xti::endpoint_of(0);
    if (info.error != 0 || info.type == xti::service_type::connectionless)
        return idle_verdict::exit_now;
    return open_transports(2) < 2 ? idle_verdict::exit_now : idle_verdict::keep_serving;
}

bool serve_with_idle_check(unsigned idle_seconds) {
    sigset_t alarm_only, outside_poll;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarm_only, &outside_poll);
    sigdelset(&outside_poll, SIGALRM);
    struct sigaction sa {};
    sa.sa_handler = note_alarm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    alarm(idle_seconds);

    std::vector<pollfd> fds;
    for (;;) {
        if (alarm_ticked) {
            alarm_ticked = 0;
            if (idle_check() == idle_verdict::exit_now) return true;
            alarm(idle_seconds);
        }
        // The library may change its table while serving, so poll a copy.
        fds.assign(svc_pollfd, svc_pollfd + svc_max_pollfd);
        int ready = ppoll(fds.data(), fds.size(), nullptr, &outside_poll);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (ready > 0) svc_getreq_poll(fds.data(), ready);
    }
}

}  // namespace seatwatchd
