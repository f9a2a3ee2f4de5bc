// The daemon's routing socket on Linux: routing messages carried out through rtnetlink.
//
// Linux has no routing socket that takes the 424-byte message; this layer decodes it and
// sends the equivalent rtnetlink request (libmnl) for the main table, with routing
// protocol RIP, then waits for the kernel's answer.  An add becomes RTM_NEWROUTE with
// NLM_F_CREATE|NLM_F_REPLACE: the kernel's route for the prefix becomes exactly the one
// asked for (one next hop, that gateway and interface), replacing in place whatever route
// of the same prefix and priority it held, so that "add the new, then delete the old"
// never leaves the prefix without a route.  (An add with NLM_F_APPEND would give an IPv6
// prefix a second next hop instead.)  A delete becomes RTM_DELROUTE restricted to routes
// of protocol RIP with that gateway and interface, so that no route of another origin,
// nor the route that replaced it, is ever removed; a delete of a route the kernel does
// not hold (ESRCH: already replaced or removed) succeeds, since what it asks for holds.
// The kernel's own messages are never delivered back: the socket joins no multicast
// group.
//
// `remove_protocol_routes` is the take-over at start: every IPv6 route of protocol RIP
// in the main table (left by an earlier instance, killed or stopped) is removed, whatever
// its next hops.
#pragma once

#include <libmnl/libmnl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/route/route_message.h"

namespace route {

// The routing protocol number given to every route written.
inline constexpr unsigned char RTPROT_RIP_NUMBER = 189;

class route_socket {
  public:
    route_socket();
    // Opens the rtnetlink socket: 0, or the system error code.
    int open();
    bool is_open() const { return nl_ != nullptr; }
    // Carries out one message, the whole of it or nothing: 0, or the system error code
    // (EINVAL for a malformed message, EBADF before open, or the kernel's error: EEXIST,
    // ENETUNREACH, ...).
    int write(const void* msg, std::size_t len);
    // Removes every IPv6 route of protocol RIP from the main table: 0 and the number
    // removed in `removed`, or the system error code of the listing or of a removal.
    int remove_protocol_routes(unsigned& removed);

  private:
    // Sends one request and waits for its acknowledgement: 0 or the kernel's error code.
    int transact(nlmsghdr* nlh, std::vector<char>& buf);

    struct closer {
        void operator()(mnl_socket* s) const { mnl_socket_close(s); }
    };
    std::unique_ptr<mnl_socket, closer> nl_;
    unsigned portid_ = 0;
    std::uint32_t seq_;
};

}  // namespace route
