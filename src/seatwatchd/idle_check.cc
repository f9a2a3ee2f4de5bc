// The idle check.
#include "seatwatchd/idle_check.h"

#include <poll.h>
#include <rpc/rpc.h>

#include "platform/xti/xti.h"
#include "seatwatchd/service.h"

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
    xti::service_type type = xti::service_type::other;
    if (xti::endpoint_of(0, type) != 0 || type == xti::service_type::connectionless)
        return idle_verdict::exit_now;
    return open_transports(2) < 2 ? idle_verdict::exit_now : idle_verdict::keep_serving;
}

}  // namespace seatwatchd
