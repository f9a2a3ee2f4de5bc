// The RIPng socket of a physical interface.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <new>

#include "in.vectord/interface.h"
#include "in.vectord/settings.h"
#include "in.vectord/system.h"
#include "platform/handle/unique_fd.h"
#include "platform/netif/netif.h"

namespace vectord {

// Opens one UDP socket per physical interface, ready to exchange RIPng multicasts on that link
// alone, and registers it for polling. Options are set first, then the port is bound, and the
// descriptor enters poll_ifs last, so the main loop never sees a half-prepared socket. A failure
// on the way yields -1.
std::vector<pollfd> poll_ifs;

namespace {

// A neighbour's full update comes in one burst, faster than the routes it brings can be
// entered in the kernel: the socket keeps the whole of it.  8 MiB (which the kernel
// doubles for its bookkeeping) hold the datagrams of about 500,000 routes over a
// 1500-byte MTU.  The buffer is a limit, not memory taken while the daemon keeps up.
constexpr int RECEIVE_BUFFER_SIZE = 8 << 20;

bool set_int(int fd, int level, int name, int value, const char* what) {
    if (setsockopt(fd, level, name, &value, sizeof value) == 0) return true;
    log_error("setup_listen_sock: setsockopt: %s: %m", what);
    return false;
}

}  // namespace

int setup_listen_sock(int index) {
    handle::unique_fd sock(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock) return -1;
    int fd = sock.get();
    if (int err = netif::bind_to_index(fd, index); err != 0) {
        errno = err;
        log_error("setup_listen_sock: setsockopt: IPV6_BOUND_IF: %m");
        return -1;
    }
    if (!set_int(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, 255, "IPV6_UNICAST_HOPS") ||
        !set_int(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 255, "IPV6_MULTICAST_HOPS") ||
        !set_int(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, 0, "IPV6_MULTICAST_LOOP") ||
        !set_int(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, index, "IPV6_MULTICAST_IF"))
        return -1;
    ipv6_mreq mreq{};
    mreq.ipv6mr_multiaddr = allrouters.sin6_addr;
    mreq.ipv6mr_interface = static_cast<unsigned>(index);
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &mreq, sizeof mreq) < 0 &&
        errno != EADDRINUSE) {
        log_error("setup_listen_sock: setsockopt: IPV6_JOIN_GROUP: %m");
        return -1;
    }
    if (!set_int(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, 1, "IPV6_RECVHOPLIMIT") ||
        !set_int(fd, SOL_SOCKET, SO_REUSEADDR, 1, "SO_REUSEADDR"))
        return -1;
    // Beyond the system's maximum where the daemon may (CAP_NET_ADMIN), else up to it.
    int size = RECEIVE_BUFFER_SIZE;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) < 0 &&
        !set_int(fd, SOL_SOCKET, SO_RCVBUF, size, "SO_RCVBUF"))
        return -1;
    sockaddr_in6 sin{};
    sin.sin6_family = AF_INET6;
    sin.sin6_port = htons(static_cast<std::uint16_t>(rip6_port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) < 0) {
        log_error("setup_listen_sock: bind: %m");
        return -1;
    }
    try {
        if (poll_ifs.size() == poll_ifs.capacity())
            poll_ifs.reserve(poll_ifs.empty() ? 5 : poll_ifs.capacity() * 2);
        poll_ifs.push_back(pollfd{fd, POLLIN, 0});
    } catch (const std::bad_alloc&) {
        log_error("setup_listen_sock: out of memory\n");
        return -1;
    }
    return sock.release();
}

}  // namespace vectord
