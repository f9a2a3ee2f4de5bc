// Reception and validation of RIPng datagrams; requests and responses.
#include <sys/socket.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "in.vectord/protocol.h"
#include "in.vectord/settings.h"
#include "in.vectord/system.h"
#include "in.vectord/table.h"
#include "in.vectord/timer.h"
#include "in.vectord/trace.h"

namespace vectord {

// Receives RIPng datagrams and acts on them. in_data reads one from an interface's socket and
// finds its hop limit, then rip_input checks the header and hands the message to process_request
// or process_response. Requests are answered from the routing table; responses add, change or
// refresh routes in it. The stages share the packet buffer instead of passing it along, and the
// answer to a specific request is built over the request itself, so one datagram must be finished
// with before the next is read. packet_buffers_init has to succeed before any of this runs.
unsigned char* packet = nullptr;
unsigned char* control = nullptr;

// Allocates only what is still missing, so a repeated call keeps the existing buffers and a call
// after a failure retries just the one that failed.
bool packet_buffers_init() {
    if (packet == nullptr) packet = static_cast<unsigned char*>(std::malloc(PACKET_SIZE));
    if (control == nullptr) control = static_cast<unsigned char*>(std::malloc(PACKET_SIZE));
    return packet != nullptr && control != nullptr;
}

namespace {

// The printed source address of the packet in hand.
char source_text[46];

bool tracing_input() {
    return (tracing & INPUT_BIT) && ftrace != nullptr;
}

// An input trace line, flushed.
void trace_input(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void trace_input(const char* fmt, ...) {
    if (!tracing_input()) return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(ftrace, fmt, ap);
    va_end(ap);
    std::fflush(ftrace);
}

// Returns a copy, so alignment in the buffer does not matter and the caller can alter the entry
// freely. With a 4-octet header and 20-octet entries, entry 2 starts at 4 + 2 * 20 = 44. The
// caller keeps i below the number of whole entries received.
rip6_entry entry_at(std::size_t i) {
    rip6_entry e;
    std::memcpy(&e, packet + RIP6_HEADER_SIZE + i * RIP6_ENTRY_SIZE, sizeof e);
    return e;
}

void put_entry(std::size_t i, const rip6_entry& e) {
    std::memcpy(packet + RIP6_HEADER_SIZE + i * RIP6_ENTRY_SIZE, &e, sizeof e);
}

// A lone entry with prefix length 0 and infinite metric asks for the whole table. Otherwise the
// entries are looked up one by one and the reply overwrites the request; refused entries leave no
// gap, since answered counts only those written back.
void process_request(const sockaddr_in6& from, std::size_t len, interface* ifp) {
    ifp->int_ipackets++;
    std::size_t count = (len - RIP6_HEADER_SIZE) / RIP6_ENTRY_SIZE;
    if (len == RIP6_HEADER_SIZE + RIP6_ENTRY_SIZE) {
        rip6_entry e = entry_at(0);
        if (e.rip6_prefix_length == 0 && e.rip6_metric == HOPCNT_INFINITY) {
            // This form is answered even when supplier is off. A request from the RIPng port gets
            // split horizon; one from another port gets the plain metrics.
            supply(from, ifp, 0, ntohs(from.sin6_port) == rip6_port);
            return;
        }
    }
    std::size_t answered = 0;
    for (std::size_t i = 0; i < count; ++i) {
        rip6_entry e = entry_at(i);
        if (e.rip6_prefix_length > 128) {
            trace_input("Bad prefix length %d in request from %s\n", e.rip6_prefix_length,
                        source_text);
            continue;
        }
        if (is_link_local(e.rip6_prefix) || is_multicast(e.rip6_prefix)) {
            trace_input("Bad prefix %s in request from %s\n", addr_text(e.rip6_prefix).c_str(),
                        source_text);
            continue;
        }
        // The lookup uses the prefix cut to its length, while e keeps it as sent: a request for
        // 2001:db8:1::5/64 finds the route 2001:db8:1::/64 and is answered as 2001:db8:1::5/64.
        in6_addr prefix;
        rtcreate_prefix(e.rip6_prefix, prefix, e.rip6_prefix_length);
        rt_entry* rt = rtlookup(prefix, e.rip6_prefix_length);
        int metric = rt ? rt->rt_metric : HOPCNT_INFINITY;
        e.rip6_metric =
            static_cast<std::uint8_t>(metric < HOPCNT_INFINITY ? metric : HOPCNT_INFINITY);
        // Answered in place: the answer never overtakes the entries still to be read.
        put_entry(answered++, e);
    }
    std::size_t trailing = (len - RIP6_HEADER_SIZE) % RIP6_ENTRY_SIZE;
    if (trailing != 0)
        trace_input("Ignoring %d octets of trailing data in request from %s\n",
                    static_cast<int>(trailing), source_text);
    if (!supplier || answered == 0) return;
    rip6_header h{RIPCMD6_RESPONSE, RIPVERSION6, {0, 0}};
    std::memcpy(packet, &h, sizeof h);
    sendpacket(from, ifp, RIP6_HEADER_SIZE + answered * RIP6_ENTRY_SIZE);
}

// Learns routes from a neighbour's response. Hop limit 255 shows that no router forwarded it; a
// response that fails this, the port or the link-local check is not even counted. Entries are
// taken in order, because a next-hop entry sets the gateway for those after it.
void process_response(const sockaddr_in6& from, std::size_t len, unsigned hoplimit,
                      interface* ifp) {
    if (hoplimit != 255) {
        trace_input("Bad hop count %d in response from %s\n", static_cast<int>(hoplimit),
                    source_text);
        return;
    }
    if (ntohs(from.sin6_port) != rip6_port) {
        trace_input("Bad source port %d in response from %s\n", ntohs(from.sin6_port), source_text);
        return;
    }
    if (!is_link_local(from.sin6_addr)) {
        trace_input("Bad source address (not link-local) in response from %s\n", source_text);
        return;
    }
    ifp->int_ipackets++;
    if (!supplier) return;

    in6_addr gate = from.sin6_addr;
    bool changes = false;
    std::size_t count = (len - RIP6_HEADER_SIZE) / RIP6_ENTRY_SIZE;
    for (std::size_t i = 0; i < count; ++i) {
        rip6_entry e = entry_at(i);
        if (e.rip6_metric == METRIC_NEXTHOP) {
            const in6_addr& nh = e.rip6_prefix;
            // The zero address means the sender itself. A next hop that is not link-local, or is
            // this host's own address, also falls back to the sender and not to the previous next
            // hop.
            if (is_zero_addr(nh)) {
                gate = from.sin6_addr;
            } else if (!is_link_local(nh)) {
                trace_input("Bad next hop %s in response from %s\n", addr_text(nh).c_str(),
                            source_text);
                gate = from.sin6_addr;
            } else {
                bool own = false;
                // Without an answer the gateway for the following entries is unknown, so the rest
                // of the packet is dropped; routes from earlier entries stay in the table.
                if (int err = sys().own_address(nh, own); err != 0) {
                    errno = err;
                    log_error("rip_input: ioctl (verify my address): %m");
                    return;
                }
                if (own) {
                    trace_input("Bad next hop %s is self in response from %s\n",
                                addr_text(nh).c_str(), source_text);
                    gate = from.sin6_addr;
                } else {
                    gate = nh;
                }
            }
            continue;
        }
        if (e.rip6_metric < 1 || e.rip6_metric > HOPCNT_INFINITY) {
            trace_input("Bad metric %d in response from %s\n", e.rip6_metric, source_text);
            continue;
        }
        if (e.rip6_prefix_length > 128) {
            trace_input("Bad prefix length %d in response from %s\n", e.rip6_prefix_length,
                        source_text);
            continue;
        }
        if (is_link_local(e.rip6_prefix) || is_multicast(e.rip6_prefix)) {
            trace_input("Bad prefix %s in response from %s\n", addr_text(e.rip6_prefix).c_str(),
                        source_text);
            continue;
        }
        // Adds the cost of the receiving interface: over an interface of metric 1 an offer of 3
        // counts as 4, and an offer of 15 becomes 16, which is unreachable.
        int metric = static_cast<std::uint8_t>(e.rip6_metric + ifp->int_metric);
        int plen = e.rip6_prefix_length;
        in6_addr prefix;
        rtcreate_prefix(e.rip6_prefix, prefix, plen);
        rt_entry* rt = rtlookup(prefix, plen);
        if (rt == nullptr) {
            if (metric < HOPCNT_INFINITY) {
                rtadd(prefix, gate, plen, metric, ntohs(e.rip6_route_tag), false, ifp);
                changes = true;
            }
            continue;
        }
        // Both are unreachable: rt_timer is left alone, so repeated bad news does not make a dead
        // route look fresh.
        if (metric >= HOPCNT_INFINITY && rt->rt_metric == HOPCNT_INFINITY) continue;
        // The current router is believed even when its metric gets worse. Another router must
        // offer a lower metric, or an equal one once the timer is past 90: at 90 the old router
        // stays, at 91 the new one takes over.
        bool change;
        if (same_addr(rt->rt_router, gate))
            change = metric != rt->rt_metric || ifp != rt->rt_ifp;
        else
            change = metric < rt->rt_metric || (metric == rt->rt_metric && rt->rt_timer > 90);
        if (change) {
            rtchange(rt, gate, static_cast<short>(metric), ifp);
            changes = true;
        } else if (same_addr(rt->rt_router, gate)) {
            // The current router merely confirmed the route, so its age starts again. A refused
            // offer from another router does not reset it.
            rt->rt_timer = 0;
        }
    }
    // Called after the loop, so a datagram with many changes asks for one update.
    if (changes) dynamic_update(ifp);
}

}  // namespace

// Works on the len octets already in packet. The hop limit matters only for responses; requests
// are handled whatever it is.
void rip_input(const sockaddr_in6& from, int len, unsigned hoplimit, interface* ifp) {
    if (tracing & INPUT_BIT)
        std::snprintf(source_text, sizeof source_text, "%s", addr_text(from.sin6_addr).c_str());
    if (ifp->int_flags & IFF_NORTEXCH_V) {
        trace_input("Ignore received RIPng packet on %s (no route exchange on interface)\n",
                    ifp->int_name.c_str());
        return;
    }
    // Too short to hold a header: nothing to look at.
    if (len < static_cast<int>(RIP6_HEADER_SIZE)) return;
    rip6_header h;
    std::memcpy(&h, packet, sizeof h);
    if (h.rip6_vers != RIPVERSION6) {
        trace_input("Bad version number %d in packet from %s\n", h.rip6_vers, source_text);
        return;
    }
    // Only traced; the packet is still processed.
    if (h.rip6_res1[0] != 0 || h.rip6_res1[1] != 0)
        trace_input("Non-zero reserved octets found in packet from %s\n", source_text);
    auto n = static_cast<std::size_t>(len);
    switch (h.rip6_cmd) {
        case RIPCMD6_REQUEST:
            process_request(from, n, ifp);
            break;
        case RIPCMD6_RESPONSE:
            process_response(from, n, hoplimit, ifp);
            break;
        default:
            trace_input("Bad command %d in packet from %s\n", h.rip6_cmd, source_text);
            break;
    }
}

void in_data(interface* ifp) {
    sockaddr_in6 from{};
    iovec iov{packet, PACKET_SIZE};
    msghdr mh{};
    mh.msg_name = &from;
    mh.msg_namelen = sizeof from;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = PACKET_SIZE;
    ssize_t n = recvmsg(ifp->int_sock, &mh, 0);
    if (n < 0) {
        if (errno != EINTR) log_error("in_data: recvmsg: %m");
        return;
    }
    if (n == 0) return;
    bool trace = (tracing & INPUT_BIT) != 0;
    if (trace)
        std::snprintf(source_text, sizeof source_text, "%s", addr_text(from.sin6_addr).c_str());
    // A cut datagram may have lost entries, and cut control data may have lost the hop limit.
    if (mh.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
        if (trace)
            std::fprintf(stderr, "Truncated message: msg_flags 0x%x from %s\n",
                         static_cast<unsigned>(mh.msg_flags), source_text);
        return;
    }
    // Real hop limits run from 0 to 255, so -1 can mark one that was not found.
    int hoplimit = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&mh); c != nullptr; c = CMSG_NXTHDR(&mh, c)) {
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT &&
            c->cmsg_len == CMSG_LEN(sizeof(int))) {
            std::memcpy(&hoplimit, CMSG_DATA(c), sizeof hoplimit);
            break;
        }
    }
    if (hoplimit < 0) {
        if (trace) std::fprintf(stderr, "Unknown hop limit from %s\n", source_text);
        return;
    }
    rip_input(from, static_cast<int>(n), static_cast<unsigned>(hoplimit), ifp);
}

}  // namespace vectord
