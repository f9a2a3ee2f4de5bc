// Routing messages carried out through rtnetlink with libmnl.
#include "route_socket.h"

#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <ctime>
#include <vector>

namespace route {

// Turns one fixed-size routing message into one rtnetlink request and reports the kernel's verdict
// through the return value and errno. open() has to succeed first: until then write() fails with
// EBADF. Sequence numbers start from the clock and grow by one per request, and together with the
// port ID they let mnl_cb_run match an answer to its request.
route_socket::route_socket() : seq_(static_cast<std::uint32_t>(std::time(nullptr))) {}

int route_socket::open() {
    mnl_socket* s = mnl_socket_open(NETLINK_ROUTE);
    if (s == nullptr) return errno;
    std::unique_ptr<mnl_socket, closer> owned(s);
    // errno is copied into the return value before owned closes the socket, and nl_ is set only
    // after the bind, so a half-opened socket is never kept.
    if (mnl_socket_bind(s, 0, MNL_SOCKET_AUTOPID) < 0) return errno;
    portid_ = mnl_socket_get_portid(s);
    nl_ = std::move(owned);
    return 0;
}

ssize_t route_socket::write(const void* msg, std::size_t len) {
    request rq;
    if (!nl_ || !decode(msg, len, rq)) {
        errno = nl_ ? EINVAL : EBADF;
        return -1;
    }
    std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* nlh = mnl_nlmsg_put_header(buf.data());
    nlh->nlmsg_seq = ++seq_;
    if (rq.type == RTM_ADD_CMD) {
        nlh->nlmsg_type = RTM_NEWROUTE;
        nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_APPEND;
    } else {
        nlh->nlmsg_type = RTM_DELROUTE;
        nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    }
    auto* rtm = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(rtmsg)));
    rtm->rtm_family = AF_INET6;
    rtm->rtm_dst_len = static_cast<unsigned char>(rq.prefix_length);
    rtm->rtm_table = RT_TABLE_MAIN;
    rtm->rtm_protocol = RTPROT_RIP_NUMBER;
    rtm->rtm_scope = RT_SCOPE_UNIVERSE;
    rtm->rtm_type = RTN_UNICAST;
    mnl_attr_put(nlh, RTA_DST, sizeof rq.dst, &rq.dst);
    if (rq.flags & RTF_GATEWAY_FLAG) mnl_attr_put(nlh, RTA_GATEWAY, sizeof rq.gateway, &rq.gateway);
    // Index 0 means that no interface was named, so the kernel picks one.
    if (rq.index != 0) mnl_attr_put_u32(nlh, RTA_OIF, rq.index);

    if (mnl_socket_sendto(nl_.get(), nlh, nlh->nlmsg_len) < 0) return -1;
    // The answer is one acknowledgement carrying the kernel's error code (0 for success).
    for (;;) {
        ssize_t n = mnl_socket_recvfrom(nl_.get(), buf.data(), buf.size());
        if (n < 0) return -1;
        // An acknowledgement with code 0 gives MNL_CB_STOP; a kernel error gives -1 with errno
        // set, which the caller then sees.
        int rc = mnl_cb_run(buf.data(), static_cast<size_t>(n), seq_, portid_, nullptr, nullptr);
        if (rc == -1) return -1;
        if (rc == MNL_CB_STOP) break;
    }
    return static_cast<ssize_t>(len);
}

}  // namespace route
