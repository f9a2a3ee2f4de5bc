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

// Keeps a list of interface records in step with the host's configuration and gives each usable
// interface its route. A scan marks the known records, clears the mark of those it meets again,
// then updates, takes down or creates records, and at the end purges the ones still marked and up.
// Records are matched by name and stay in the list when an interface goes down, so their counters
// and the pointers held by routes remain valid. The result tells the caller whether a change was
// noted.
interface* ifnet = nullptr;

namespace {

// Adds the interface route of a record, replacing a learned route to the same prefix.
void add_ifroute(interface* ifp) {
    // A point-to-point link is routed to its remote host, with a prefix length of 128; other links
    // are routed to their subnet.
    const in6_addr& dst = (ifp->int_flags & IFF_POINTOPOINT_V) ? ifp->int_dstaddr : ifp->int_addr;
    if (rt_entry* rt = rtlookup(dst, ifp->int_prefix_length)) {
        // An interface route already present is left as it is, whichever record it belongs to.
        if (rt->rt_state & RTS_INTERFACE) return;
        rtdelete(rt);
    }
    rtadd(dst, ifp->int_addr, ifp->int_prefix_length, ifp->int_metric, 0, true, ifp);
}

// Whether a query of the scan succeeded; a failure is logged.
bool query_ok(const char* what, int err) {
    if (err == 0) return true;
    errno = err;
    log_error("initifs: ioctl (%s): %m", what);
    return false;
}

// The unit after the ':' of a logical name must be a decimal number of at least 1.
bool unit_ok(const std::string& unit) {
    // Nine digits at most keep std::stol in range even where long has 32 bits.
    if (unit.empty() || unit.size() > 9) return false;
    for (char c : unit)
        if (c < '0' || c > '9') return false;
    // Leading zeros pass, so "01" is unit 1, but "0" and "000" are refused.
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

namespace {

// The interface flags of an entry, as a record holds them.
std::uint32_t record_flags(const netif::entry& e) {
    std::uint32_t flags = 0;
    if (e.flags & netif::NETIF_POINTOPOINT) flags |= IFF_POINTOPOINT_V;
    if (e.flags & netif::NETIF_NORTEXCH) flags |= IFF_NORTEXCH_V;
    if (e.flags & netif::NETIF_PRIVATE) flags |= IFF_PRIVATE_V;
    if (e.flags & netif::NETIF_UP) flags |= IFF_UP_V;
    return flags;
}

// What a record keeps of an interface that is up.
struct if_facts {
    in6_addr addr{};
    in6_addr dest{};
    int prefix_length = 0;
    int metric = 1;
    int mtu = 0;
};

// Gathers the facts of an interface that is up; false, with the failed query logged,
// when the interface is to be skipped.
bool gather_facts(const netif::entry& e, std::uint32_t flags, if_facts& f) {
    if (flags & IFF_POINTOPOINT_V) {
        if (!query_ok("get interface address", e.addr_error) ||
            !query_ok("get destination address", e.dest_error))
            return false;
        f.addr = e.addr;
        f.dest = e.dest;
        f.prefix_length = 128;
    } else {
        if (!query_ok("get subnet prefix", e.subnet_error)) return false;
        if (e.prefix_length > 128 || e.prefix_length < 0) {
            log_error("initifs: ioctl (get subnet prefix) returned invalid prefix length of %d\n",
                      e.prefix_length);
            return false;
        }
        f.addr = e.subnet;
        f.prefix_length = e.prefix_length;
    }
    f.metric = (e.metric_error == 0 && e.metric >= 0) ? e.metric + 1 : 1;
    if (!query_ok("get index", e.index_error) || !query_ok("get mtu", e.mtu_error)) return false;
    f.mtu = e.mtu < IPV6_MIN_MTU ? IPV6_MIN_MTU : e.mtu;
    return true;
}

// A known record found up again: true when it changed (then its routes were taken down
// and its interface route added anew); `plen_changed` is set when its prefix length did.
bool refresh_record(interface* ifp, const netif::entry& e, std::uint32_t flags, const if_facts& f,
                    bool& plen_changed) {
    bool same_place = (flags & IFF_POINTOPOINT_V) ? same_addr(f.dest, ifp->int_dstaddr)
                                                  : same_addr(f.addr, ifp->int_addr);
    std::uint32_t mask = ~(IFF_NORTEXCH_V | IFF_MARKED_V);
    if (f.prefix_length == ifp->int_prefix_length && (flags & mask) == (ifp->int_flags & mask) &&
        f.metric == ifp->int_metric && e.index == ifp->int_index && same_place) {
        ifp->int_flags = (ifp->int_flags & ~IFF_NORTEXCH_V) | (flags & IFF_NORTEXCH_V);
        return false;
    }
    if_purge(ifp);
    if (f.prefix_length != ifp->int_prefix_length) plen_changed = true;
    ifp->int_addr = f.addr;
    ifp->int_dstaddr = f.dest;
    ifp->int_metric = f.metric;
    ifp->int_prefix_length = f.prefix_length;
    ifp->int_index = e.index;
    ifp->int_mtu = f.mtu;
    ifp->int_transitions++;
    ifp->int_flags |= flags;
    add_ifroute(ifp);
    return true;
}

// A record for a new interface, at the head of the list, with its interface route; false
// (logged) when the scan has to stop: memory is short or a logical name does not parse.
bool add_record(const netif::entry& e, std::uint32_t flags, const if_facts& f) {
    auto* n = new (std::nothrow) interface;
    if (n == nullptr) {
        log_error("initifs: out of memory\n");
        return false;
    }
    n->int_addr = f.addr;
    n->int_dstaddr = f.dest;
    n->int_metric = f.metric;
    n->int_flags = flags;
    n->int_prefix_length = f.prefix_length;
    n->int_name = e.name;
    n->int_ifbase = e.name;
    n->int_index = e.index;
    n->int_mtu = f.mtu;
    if (auto colon = e.name.find(':'); colon != std::string::npos) {
        if (!unit_ok(e.name.substr(colon + 1))) {
            log_error("initifs: interface name %s could not be parsed\n", e.name.c_str());
            delete n;
            return false;
        }
        n->int_ifbase = e.name.substr(0, colon);
        n->int_sock = -1;
    } else {
        n->int_sock = setup_listen_sock(e.index);
    }
    n->int_next = ifnet;
    ifnet = n;
    add_ifroute(n);
    return true;
}

// Takes down every record still marked that was up (its interface has gone); true when
// there was one.
bool purge_vanished() {
    bool changed = false;
    for (interface* ifp = ifnet; ifp != nullptr; ifp = ifp->int_next) {
        if ((ifp->int_flags & IFF_MARKED_V) && (ifp->int_flags & IFF_UP_V)) {
            if_purge(ifp);
            ifp->int_flags &= ~IFF_MARKED_V;
            changed = true;
        }
    }
    return changed;
}

}  // namespace

bool initifs() {
    std::vector<netif::entry> list;
    if (!query_ok("get interface numbers", sys().list_interfaces(list))) return false;
    bool changed = false;
    bool plen_changed = false;
    for (interface* ifp = ifnet; ifp != nullptr; ifp = ifp->int_next)
        ifp->int_flags |= IFF_MARKED_V;

    for (const netif::entry& e : list) {
        if (!query_ok("get interface flags", e.flags_error)) continue;
        if (!(e.flags & netif::NETIF_IPV6) || !(e.flags & netif::NETIF_MULTICAST) ||
            (e.flags & netif::NETIF_LOOPBACK))
            continue;
        interface* ifp = if_ifwithname(e.name);
        if (ifp != nullptr) ifp->int_flags &= ~IFF_MARKED_V;

        std::uint32_t flags = record_flags(e);
        if (!(flags & IFF_UP_V)) {
            if (ifp != nullptr && (ifp->int_flags & IFF_UP_V)) {
                ifp->int_transitions++;
                changed = true;
            }
            if (ifp != nullptr) if_purge(ifp);
            continue;
        }
        if_facts f;
        if (!gather_facts(e, flags, f)) continue;
        if (ifp != nullptr) {
            if (refresh_record(ifp, e, flags, f, plen_changed)) changed = true;
            continue;
        }
        if (!add_record(e, flags, f)) return changed;
        changed = true;
    }

    if (purge_vanished()) changed = true;
    if (plen_changed) rtchangeall();
    return changed;
}

void interfaces_reset() {
    while (ifnet != nullptr) {
        interface* next = ifnet->int_next;
        delete ifnet;
        ifnet = next;
    }
    // Sockets are closed through poll_ifs, which has one item per opened socket. Routes can still
    // point at the records freed above, so the table must not be used with them afterwards.
    for (const pollfd& p : poll_ifs) ::close(p.fd);
    poll_ifs.clear();
}

}  // namespace vectord
