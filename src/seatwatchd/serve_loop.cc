// The poll loop over the RPC library's descriptors.
#include "seatwatchd/serve_loop.h"

#include <poll.h>
#include <rpc/rpc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include "seatwatchd/idle_check.h"
#include "seatwatchd/service.h"

namespace seatwatchd {
namespace {

// The connections of the running loop, told by the dispatcher of answered calls.
connection_table* running = nullptr;

void note_answered(int fd) {
    if (running) running->note_answered(fd);
}

// Descriptors kept free for the endpoints, the log and the database, so that an
// accept never fails for want of one.
constexpr rlim_t spare_descriptors = 32;

connection_limits within_descriptor_limit(connection_limits limits) {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        rlim_t room = files.rlim_cur > spare_descriptors * 2 ? files.rlim_cur - spare_descriptors
                                                             : files.rlim_cur / 2;
        limits.max_open = unsigned(std::min<rlim_t>(limits.max_open, std::max<rlim_t>(room, 1)));
    }
    return limits;
}

timespec until(steady_time deadline, steady_time now) {
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
    if (wait.count() < 0) wait = {};
    return {time_t(wait.count() / 1000000000), long(wait.count() % 1000000000)};
}

}  // namespace

int serve_round(connection_table& connections, const timespec* timeout) {
    running = &connections;
    rusers_answered = note_answered;
    // The library may change its table while serving, so poll a copy.
    static std::vector<pollfd> fds;
    fds.assign(svc_pollfd, svc_pollfd + svc_max_pollfd);
    int ready = ppoll(fds.data(), fds.size(), timeout, nullptr);
    if (ready <= 0) return ready;
    auto now = std::chrono::steady_clock::now();
    connections.note_ready(fds.data(), int(fds.size()), now);
    svc_getreq_poll(fds.data(), ready);
    connections.sync(svc_pollfd, svc_max_pollfd, now);
    return ready;
}

bool serve(const loop_settings& s) {
    using clock = std::chrono::steady_clock;
    connection_table connections(within_descriptor_limit(s.limits));
    connections.note_endpoints(svc_pollfd, svc_max_pollfd);

    auto next_check = s.idle_check ? clock::now() + s.idle_period : steady_time::max();
    for (;;) {
        auto now = clock::now();
        if (now >= next_check) {
            if (idle_check() == idle_verdict::exit_now) return true;
            next_check = now + s.idle_period;
        }
        steady_time wake = std::min(next_check, connections.enforce(now));
        timespec timeout = until(wake, now);
        if (serve_round(connections, wake == steady_time::max() ? nullptr : &timeout) < 0 &&
            errno != EINTR)
            return false;
    }
}

}  // namespace seatwatchd
