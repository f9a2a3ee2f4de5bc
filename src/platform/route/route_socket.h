// The daemon's routing socket on Linux: routing messages carried out through rtnetlink.
//
// Linux has no routing socket that takes the 424-byte message; this layer decodes it and
// sends the equivalent rtnetlink request (libmnl) for the main table, with routing
// protocol RIP, then waits for the kernel's answer.  An add becomes RTM_NEWROUTE with
// NLM_F_CREATE|NLM_F_APPEND: the same route twice fails with EEXIST, while a route to the
// same prefix through another gateway is added beside the first (so that "add the new,
// then delete the old" never leaves the prefix without a route).  A delete becomes
// RTM_DELROUTE restricted to routes of protocol RIP, so that no route of another origin
// is ever removed.  The kernel's own messages are never delivered back: the socket joins
// no multicast group.
#pragma once

#include <libmnl/libmnl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "route_message.h"

namespace route {

// The routing protocol number given to every route written.
inline constexpr unsigned char RTPROT_RIP_NUMBER = 189;

class route_socket {
  public:
    route_socket();
    // Opens the rtnetlink socket: 0, or the system error code.
    int open();
    bool is_open() const { return nl_ != nullptr; }
    // Carries out one message: returns len on success; -1 with errno set otherwise
    // (EINVAL for a malformed message, or the kernel's error: EEXIST, ENETUNREACH,
    // ESRCH, ...).
    ssize_t write(const void* msg, std::size_t len);

  private:
    struct closer {
        void operator()(mnl_socket* s) const { mnl_socket_close(s); }
    };
    std::unique_ptr<mnl_socket, closer> nl_;
    unsigned portid_ = 0;
    std::uint32_t seq_;
};

}  // namespace route
