// The interface scan: records, transitions and interface routes.
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <new>

#include "in.vectord/address.h"
#include "in.vectord/interface.h"
#include "in.vectord/settings.h"
#include "in.vectord/system.h"
#include "in.vectord/table.h"

namespace vectord {

interface* ifnet = nullptr;

namespace {

// Adds the interface route of a record, replacing a learned route to the same prefix.
void add_ifroute(interface* ifp) {
    const in6_addr& dst = (ifp->int_flags & IFF_POINTOPOINT_V) ? ifp->int_dstaddr : ifp->int_addr;
    if (rt_entry* rt = rtlookup(dst, ifp->int_prefix_length)) {
        if (rt->rt_state & RTS_INTERFACE) return;
        rtdelete(rt);
    }
    rtadd(dst, ifp->int_addr, ifp->int_prefix_length, ifp->int_metric, 0, true, ifp);
}

void log_query(const char* what, int err) {
    errno = err;
    log_error("initifs: ioctl (%s): %m", what);
}

// The unit after the ':' of a logical name must be a decimal number of at least 1.
bool unit_ok(const std::string& unit) {
    if (unit.empty() || unit.size() > 9) return false;
    for (char c : unit)
        if (c < '0' || c > '9') return false;
    return std::stol(unit) >= 1;
}

}  // namespace

interface* if_ifwithname(const std::string& name) {
    for (interface* ifp = ifnet; ifp != nullptr; ifp = ifp->int_next)
        if (ifp->int_name == name) return ifp;
    return nullptr;
}

void if_purge(interface* ifp) {
    rtpurgeif(ifp);
    ifp->int_flags &= ~IFF_UP_V;
}

bool initifs() {
    std::vector<netif::entry> list;
    if (int err = sys().list_interfaces(list); err != 0) {
        log_query("get interface numbers", err);
        return false;
    }
    bool changed = false;
    bool plen_changed = false;
    for (interface* ifp = ifnet; ifp != nullptr; ifp = ifp->int_next)
        ifp->int_flags |= IFF_MARKED_V;

    for (const netif::entry& e : list) {
        if (e.flags_error != 0) {
            log_query("get interface flags", e.flags_error);
            continue;
        }
        if (!(e.flags & netif::NETIF_IPV6) || !(e.flags & netif::NETIF_MULTICAST) ||
            (e.flags & netif::NETIF_LOOPBACK))
            continue;
        interface* ifp = if_ifwithname(e.name);
        if (ifp != nullptr) ifp->int_flags &= ~IFF_MARKED_V;

        std::uint32_t flags = 0;
        if (e.flags & netif::NETIF_POINTOPOINT) flags |= IFF_POINTOPOINT_V;
        if (e.flags & netif::NETIF_NORTEXCH) flags |= IFF_NORTEXCH_V;
        if (e.flags & netif::NETIF_PRIVATE) flags |= IFF_PRIVATE_V;
        if (e.flags & netif::NETIF_UP) flags |= IFF_UP_V;

        if (!(flags & IFF_UP_V)) {
            if (ifp != nullptr && (ifp->int_flags & IFF_UP_V)) {
                ifp->int_transitions++;
                changed = true;
            }
            if (ifp != nullptr) if_purge(ifp);
            continue;
        }

        in6_addr addr{}, dest{};
        int plen;
        if (flags & IFF_POINTOPOINT_V) {
            if (e.addr_error != 0) {
                log_query("get interface address", e.addr_error);
                continue;
            }
            if (e.dest_error != 0) {
                log_query("get destination address", e.dest_error);
                continue;
            }
            addr = e.addr;
            dest = e.dest;
            plen = 128;
        } else {
            if (e.subnet_error != 0) {
                log_query("get subnet prefix", e.subnet_error);
                continue;
            }
            if (e.prefix_length > 128 || e.prefix_length < 0) {
                log_error(
                    "initifs: ioctl (get subnet prefix) returned invalid prefix length of %d\n",
                    e.prefix_length);
                continue;
            }
            addr = e.subnet;
            plen = e.prefix_length;
        }
        int metric = (e.metric_error == 0 && e.metric >= 0) ? e.metric + 1 : 1;
        if (e.index_error != 0) {
            log_query("get index", e.index_error);
            continue;
        }
        if (e.mtu_error != 0) {
            log_query("get mtu", e.mtu_error);
            continue;
        }
        int mtu = e.mtu < IPV6_MIN_MTU ? IPV6_MIN_MTU : e.mtu;

        if (ifp != nullptr) {
            bool same_place = (flags & IFF_POINTOPOINT_V) ? same_addr(dest, ifp->int_dstaddr)
                                                          : same_addr(addr, ifp->int_addr);
            std::uint32_t mask = ~(IFF_NORTEXCH_V | IFF_MARKED_V);
            if (plen == ifp->int_prefix_length && (flags & mask) == (ifp->int_flags & mask) &&
                metric == ifp->int_metric && e.index == ifp->int_index && same_place) {
                ifp->int_flags = (ifp->int_flags & ~IFF_NORTEXCH_V) | (flags & IFF_NORTEXCH_V);
                continue;
            }
            if_purge(ifp);
            if (plen != ifp->int_prefix_length) plen_changed = true;
            ifp->int_addr = addr;
            ifp->int_dstaddr = dest;
            ifp->int_metric = metric;
            ifp->int_prefix_length = plen;
            ifp->int_index = e.index;
            ifp->int_mtu = mtu;
            ifp->int_transitions++;
            ifp->int_flags |= flags;
            add_ifroute(ifp);
            changed = true;
            continue;
        }

        auto* n = new (std::nothrow) interface;
        if (n == nullptr) {
            log_error("initifs: out of memory\n");
            return changed;
        }
        n->int_addr = addr;
        n->int_dstaddr = dest;
        n->int_metric = metric;
        n->int_flags = flags;
        n->int_prefix_length = plen;
        n->int_name = e.name;
        n->int_ifbase = e.name;
        n->int_index = e.index;
        n->int_mtu = mtu;
        if (auto colon = e.name.find(':'); colon != std::string::npos) {
            if (!unit_ok(e.name.substr(colon + 1))) {
                log_error("initifs: interface name %s could not be parsed\n", e.name.c_str());
                delete n;
                return changed;
            }
            n->int_ifbase = e.name.substr(0, colon);
            n->int_sock = -1;
        } else {
            n->int_sock = setup_listen_sock(e.index);
        }
        n->int_next = ifnet;
        ifnet = n;
        add_ifroute(n);
        changed = true;
    }

    for (interface* ifp = ifnet; ifp != nullptr; ifp = ifp->int_next) {
        if ((ifp->int_flags & IFF_MARKED_V) && (ifp->int_flags & IFF_UP_V)) {
            if_purge(ifp);
            ifp->int_flags &= ~IFF_MARKED_V;
            changed = true;
        }
    }
    if (plen_changed) rtchangeall();
    return changed;
}

void interfaces_reset() {
    while (ifnet != nullptr) {
        interface* next = ifnet->int_next;
        delete ifnet;
        ifnet = next;
    }
    for (const pollfd& p : poll_ifs) ::close(p.fd);
    poll_ifs.clear();
}

}  // namespace vectord
