// The idle check and the service loop that runs it between requests.
#include "idle_check.h"

#include <poll.h>
#include <rpc/rpc.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <vector>

#include "service.h"
#include "xti.h"

namespace seatwatchd {
namespace {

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
        rusers_active = false;
        return idle_verdict::keep_serving;
    }
    if (rusers_busy) return idle_verdict::keep_serving;
    xti::endpoint_info info = xti::endpoint_of(0);
    if (info.error != 0 || info.type == xti::service_type::connectionless)
        return idle_verdict::exit_now;
    return open_transports(2) < 2 ? idle_verdict::exit_now : idle_verdict::keep_serving;
}

bool serve_with_idle_check(unsigned idle_seconds) {
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::seconds(idle_seconds);
    auto next_check = clock::now() + period;
    std::vector<pollfd> fds;
    for (;;) {
        auto now = clock::now();
        if (now >= next_check) {
            if (idle_check() == idle_verdict::exit_now) return true;
            next_check = now + period;
        }
        auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(next_check - now);
        timespec timeout{time_t(wait.count() / 1000000000), long(wait.count() % 1000000000)};
        // The library may change its table while serving, so poll a copy.
        fds.assign(svc_pollfd, svc_pollfd + svc_max_pollfd);
        int ready = ppoll(fds.data(), fds.size(), &timeout, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (ready > 0) svc_getreq_poll(fds.data(), ready);
    }
}

}  // namespace seatwatchd
