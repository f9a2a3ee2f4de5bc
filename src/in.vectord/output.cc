// Building and sending RIPng responses and requests.
#include <cerrno>
#include <cstring>

#include "in.vectord/address.h"
#include "in.vectord/protocol.h"
#include "in.vectord/settings.h"
#include "in.vectord/system.h"
#include "in.vectord/table.h"

namespace vectord {

namespace {

// A datagram the send path keeps refusing is given up after about a second.
constexpr int SEND_RETRIES = 100;
constexpr int SEND_WAIT_MS = 10;

// A full update of a big table is a long run of datagrams, faster than a neighbour can
// enter new routes: the first PACE_BURST go at once (what a small table needs), then
// each further PACE_BURST after a pause of PACE_PAUSE_MS, about 1 ms a datagram, so that
// a neighbour with a receive buffer of the usual size (a few dozen datagrams) keeps up.
constexpr int PACE_BURST = 32;
constexpr int PACE_PAUSE_MS = 32;

// Builds RIPng messages in the one shared packet buffer and sends them through the interfaces'
// sockets. supplyall and solicitall choose the interfaces, supply turns the route table into
// responses, and both directions end in sendpacket. Since reception uses the same buffer, a
// message must be sent before anything else is read or built.
void trace_output(const char* fmt, const char* name) {
    if (!(tracing & OUTPUT_BIT) || ftrace == nullptr) return;
    std::fprintf(ftrace, fmt, name);
    std::fflush(ftrace);
}

void put_header(std::uint8_t cmd) {
    rip6_header h{cmd, RIPVERSION6, {0, 0}};
    std::memcpy(packet, &h, sizeof h);
}

}  // namespace

void sendpacket(const sockaddr_in6& dst, interface* ifp, std::size_t len) {
    // Where the kernel's send path would drop the datagram for the moment (no buffer
    // space, a full queue), the output waits for it and sends again: a burst of a full
    // update is paced to what the way out takes, not cut short.
    for (int tries = 0;; ++tries) {
        int err = sys().send(ifp->int_sock, packet, len, dst);
        if (err == 0) break;
        if ((err != ENOBUFS && err != EAGAIN) || tries == SEND_RETRIES) {
            errno = err;
            log_error("sendpacket: sendto: %m");
            return;
        }
        sys().wait_to_send(ifp->int_sock, SEND_WAIT_MS);
    }
    ifp->int_opackets++;
}

void supply(const sockaddr_in6& dst, interface* ifp, std::uint32_t statemask, bool splithorizon) {
    put_header(RIPCMD6_RESPONSE);
    std::size_t size = RIP6_HEADER_SIZE;
    int sent = 0;  // datagrams of this update so far
    auto send_paced = [&] {
        if (sent > 0 && sent % PACE_BURST == 0) sys().pause(PACE_PAUSE_MS);
        sendpacket(dst, ifp, size);
        ++sent;
        size = RIP6_HEADER_SIZE;
    };
    // A packet is sent once it holds more than this, so none exceeds MTU - 48 octets.
    auto limit = static_cast<std::size_t>(ifp->int_mtu > 68 ? ifp->int_mtu - 68 : 0);
    rt_walk([&](rt_entry* rt) {
        if (is_link_local(rt->rt_dst) || is_zero_addr(rt->rt_dst)) return;
        if (rt->rt_state & RTS_PRIVATE) return;
        if (statemask != 0 && !(rt->rt_state & statemask)) return;
        int metric = rt->rt_metric;
        if (splithorizon && rt->rt_ifp != nullptr && rt->rt_ifp->int_ifbase == ifp->int_ifbase) {
            if (!dopoison) return;
            metric = HOPCNT_INFINITY;
        }
        if (metric > HOPCNT_INFINITY) metric = HOPCNT_INFINITY;
        if (size > limit) send_paced();
        rip6_entry e{};
        e.rip6_prefix = rt->rt_dst;
        e.rip6_route_tag = htons(static_cast<std::uint16_t>(rt->rt_tag & 0xffff));
        e.rip6_prefix_length = static_cast<std::uint8_t>(rt->rt_prefix_length);
        e.rip6_metric = static_cast<std::uint8_t>(metric);
        std::memcpy(packet + size, &e, sizeof e);
        size += sizeof e;
    });
    if (size > RIP6_HEADER_SIZE) send_paced();
}

void supplyall(const sockaddr_in6& dst, std::uint32_t statemask, interface* exclude,
               bool splithorizon) {
    for (interface* ifp = ifnet; ifp != nullptr; ifp = ifp->int_next) {
        if (!(ifp->int_flags & IFF_UP_V)) continue;
        if (ifp->int_flags & IFF_NORTEXCH_V) {
            trace_output(
                "Suppress sending RIPng response packet on %s (no route exchange on interface)\n",
                ifp->int_name.c_str());
            continue;
        }
        // RIPng responses need a link-local source address.
        if (ifp->int_sock < 0 || ifp == exclude || !is_link_local(ifp->int_addr)) continue;
        supply(dst, ifp, statemask, splithorizon);
    }
}

void solicitall(const sockaddr_in6& dst) {
    for (interface* ifp = ifnet; ifp != nullptr; ifp = ifp->int_next) {
        if (!(ifp->int_flags & IFF_UP_V)) continue;
        if (ifp->int_flags & IFF_NORTEXCH_V) {
            trace_output(
                "Suppress sending RIPng request packet on %s (no route exchange on interface)\n",
                ifp->int_name.c_str());
            continue;
        }
        if (ifp->int_sock < 0) continue;
        put_header(RIPCMD6_REQUEST);
        rip6_entry e{};
        // A lone entry with zero prefix, zero length and metric 16 asks for the whole table.
        e.rip6_metric = HOPCNT_INFINITY;
        std::memcpy(packet + RIP6_HEADER_SIZE, &e, sizeof e);
        sendpacket(dst, ifp, RIP6_HEADER_SIZE + RIP6_ENTRY_SIZE);
    }
}

}  // namespace vectord
