// Routing messages carried out through rtnetlink with libmnl.
#include "platform/route/route_socket.h"

#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace route {

namespace {

// A route of protocol RIP found in the kernel: what its removal has to name.
struct found_route {
    in6_addr dst{};
    unsigned char dst_len = 0;
    std::uint32_t priority = 0;
    // Tells a route listed without a priority from one whose priority is 0.
    bool has_priority = false;
};

struct dump_state {
    std::vector<found_route>* out;
};

// Runs once for each route message of the listing. Routes that do not qualify also return
// MNL_CB_OK, because any lower value would end the listing early.
int collect_route(const nlmsghdr* nlh, void* data) {
    auto* st = static_cast<dump_state*>(data);
    const auto* rtm = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(nlh));
    if (rtm->rtm_family != AF_INET6 || rtm->rtm_protocol != RTPROT_RIP_NUMBER) return MNL_CB_OK;
    // The header field has only eight bits; RTA_TABLE, when present, carries the full number and
    // replaces it. The table is therefore compared after the attributes have been read.
    std::uint32_t table = rtm->rtm_table;
    // dst starts as all zeros, which is already right for a default route, listed without RTA_DST.
    found_route r;
    r.dst_len = rtm->rtm_dst_len;
    const char* end = static_cast<const char*>(mnl_nlmsg_get_payload_tail(nlh));
    for (auto* attr = static_cast<const nlattr*>(mnl_nlmsg_get_payload_offset(nlh, sizeof(rtmsg)));
         mnl_attr_ok(attr, static_cast<int>(end - reinterpret_cast<const char*>(attr)));
         attr = mnl_attr_next(attr)) {
        switch (mnl_attr_get_type(attr)) {
            case RTA_DST:
                if (mnl_attr_get_payload_len(attr) == sizeof r.dst)
                    std::memcpy(&r.dst, mnl_attr_get_payload(attr), sizeof r.dst);
                break;
            case RTA_TABLE:
                if (mnl_attr_validate(attr, MNL_TYPE_U32) == 0) table = mnl_attr_get_u32(attr);
                break;
            case RTA_PRIORITY:
                if (mnl_attr_validate(attr, MNL_TYPE_U32) == 0) {
                    r.priority = mnl_attr_get_u32(attr);
                    r.has_priority = true;
                }
                break;
            default:
                break;
        }
    }
    if (table == RT_TABLE_MAIN) st->out->push_back(r);
    return MNL_CB_OK;
}

// Adds and removals share this header, so both name the main table and the same protocol. It has
// to be put before any attribute; the prefix itself follows as RTA_DST from the caller.
rtmsg* put_route_header(nlmsghdr* nlh, int dst_len) {
    auto* rtm = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(rtmsg)));
    rtm->rtm_family = AF_INET6;
    rtm->rtm_dst_len = static_cast<unsigned char>(dst_len);
    rtm->rtm_table = RT_TABLE_MAIN;
    rtm->rtm_protocol = RTPROT_RIP_NUMBER;
    rtm->rtm_scope = RT_SCOPE_UNIVERSE;
    rtm->rtm_type = RTN_UNICAST;
    return rtm;
}

}  // namespace

route_socket::route_socket() : seq_(static_cast<std::uint32_t>(std::time(nullptr))) {}

int route_socket::open() {
    mnl_socket* s = mnl_socket_open(NETLINK_ROUTE);
    if (s == nullptr) return errno;
    // Closes the socket when the bind fails, after errno has been taken as the result. nl_ is set
    // only once everything has succeeded.
    std::unique_ptr<mnl_socket, closer> owned(s);
    if (mnl_socket_bind(s, 0, MNL_SOCKET_AUTOPID) < 0) return errno;
    portid_ = mnl_socket_get_portid(s);
    nl_ = std::move(owned);
    return 0;
}

int route_socket::transact(nlmsghdr* nlh, std::vector<char>& buf) {
    // A fresh number for each request lets mnl_cb_run tell its answer from one to an earlier
    // request.
    nlh->nlmsg_seq = ++seq_;
    if (mnl_socket_sendto(nl_.get(), nlh, nlh->nlmsg_len) < 0) return errno;
    // The answer is one acknowledgement carrying the kernel's error code (0 for success).
    for (;;) {
        // The answer overwrites the request, which lies in the same buffer, so callers build each
        // request anew.
        ssize_t n = mnl_socket_recvfrom(nl_.get(), buf.data(), buf.size());
        if (n < 0) return errno;
        // An acknowledgement with code 0 gives MNL_CB_STOP; any other code becomes MNL_CB_ERROR
        // with errno set to it.
        int rc = mnl_cb_run(buf.data(), static_cast<size_t>(n), seq_, portid_, nullptr, nullptr);
        if (rc == MNL_CB_ERROR) return errno;
        if (rc == MNL_CB_STOP) return 0;
    }
}

int route_socket::write(const void* msg, std::size_t len) {
    if (!nl_) return EBADF;
    request rq;
    if (int err = decode(msg, len, rq); err != 0) return err;
    std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* nlh = mnl_nlmsg_put_header(buf.data());
    bool add = rq.type == RTM_ADD_CMD;
    nlh->nlmsg_type = add ? RTM_NEWROUTE : RTM_DELROUTE;
    nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    if (add) nlh->nlmsg_flags |= NLM_F_CREATE | NLM_F_REPLACE;
    put_route_header(nlh, rq.prefix_length);
    mnl_attr_put(nlh, RTA_DST, sizeof rq.dst, &rq.dst);
    // Without the flag the message's gateway is ignored, and the request names at most an
    // interface.
    if (rq.flags & RTF_GATEWAY_FLAG) mnl_attr_put(nlh, RTA_GATEWAY, sizeof rq.gateway, &rq.gateway);
    if (rq.index != 0) mnl_attr_put_u32(nlh, RTA_OIF, rq.index);
    int err = transact(nlh, buf);
    // Only a delete turns ESRCH into success; an add still reports it.
    return err == ESRCH && !add ? 0 : err;
}

int route_socket::remove_protocol_routes(unsigned& removed) {
    // Reset first, so early errors report 0; when a removal fails, it holds the number removed
    // before it.
    removed = 0;
    if (!nl_) return EBADF;
    std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
    // The routes are gathered first and removed afterwards, since listing and removals share one
    // socket and one buffer: the listing must be read to its end before the next request.
    std::vector<found_route> found;
    {
        nlmsghdr* nlh = mnl_nlmsg_put_header(buf.data());
        nlh->nlmsg_type = RTM_GETROUTE;
        nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        nlh->nlmsg_seq = ++seq_;
        auto* rtm = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(rtmsg)));
        rtm->rtm_family = AF_INET6;
        if (mnl_socket_sendto(nl_.get(), nlh, nlh->nlmsg_len) < 0) return errno;
        dump_state st{&found};
        // A listing may take several reads; its closing message gives MNL_CB_STOP.
        for (;;) {
            ssize_t n = mnl_socket_recvfrom(nl_.get(), buf.data(), buf.size());
            if (n < 0) return errno;
            int rc =
                mnl_cb_run(buf.data(), static_cast<size_t>(n), seq_, portid_, collect_route, &st);
            if (rc == MNL_CB_ERROR) return errno;
            if (rc == MNL_CB_STOP) break;
        }
    }
    // Named by prefix, protocol and priority alone, a removal takes every next hop.
    for (const found_route& r : found) {
        nlmsghdr* nlh = mnl_nlmsg_put_header(buf.data());
        nlh->nlmsg_type = RTM_DELROUTE;
        nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
        put_route_header(nlh, r.dst_len);
        mnl_attr_put(nlh, RTA_DST, sizeof r.dst, &r.dst);
        // Routes of one prefix can differ in priority alone, so it is named to hit the one listed.
        if (r.has_priority) mnl_attr_put_u32(nlh, RTA_PRIORITY, r.priority);
        int err = transact(nlh, buf);
        // The route has gone since the listing: nothing is left to do, and it is not counted.
        if (err == ESRCH) continue;
        if (err != 0) return err;
        ++removed;
    }
    return 0;
}

}  // namespace route
