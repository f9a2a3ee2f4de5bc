// The interface configuration from getifaddrs and the interface ioctls.
#include "platform/netif/netif.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/handle/unique_fd.h"

namespace netif {

namespace {

// Lists IPv6 addresses as interface entries, and answers smaller questions about addresses and
// indexes. source::list groups the addresses from getifaddrs by interface, asks query_link once
// for each interface, and emits the first link-local address under the plain name and the others
// as NAME:UNIT. The unit numbers live in units_, which outlasts a call, so repeated calls on the
// same source keep an address under the same name. The functions that return int give 0 or an
// errno value.
struct ifaddrs_free {
    void operator()(ifaddrs* p) const { freeifaddrs(p); }
};

// Tests for fe80::/10: the top two bits of the second byte must be 10, so febf:: matches and
// fec0:: does not.
bool is_link_local(const in6_addr& a) {
    return a.s6_addr[0] == 0xfe && (a.s6_addr[1] & 0xc0) == 0x80;
}

// Counts the leading one bits of each byte, so ffff:ffff:ffff:ffff:: gives 64. Without an IPv6
// mask the address counts as a single host, 128.
int prefix_of(const sockaddr* mask) {
    if (mask == nullptr || mask->sa_family != AF_INET6) return 128;
    const auto& m = reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr;
    int len = 0;
    for (unsigned char b : m.s6_addr)
        for (int bit = 7; bit >= 0 && (b >> bit) & 1; --bit) ++len;
    return len;
}

in6_addr masked(const in6_addr& a, int len) {
    in6_addr r{};
    for (int i = 0; i < 16; ++i) {
        int bits = std::clamp(len - i * 8, 0, 8);
        // For len 10, byte 0 keeps 8 bits (mask 0xff) and byte 1 keeps 2: 0xff00 >> 2 is 0x3fc0,
        // whose low byte is 0xc0. With 0 bits the mask's low byte is 0, which clears the byte.
        r.s6_addr[i] = static_cast<unsigned char>(a.s6_addr[i] & (0xff00 >> bits));
    }
    return r;
}

bool same(const in6_addr& a, const in6_addr& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The facts the interface ioctls give for a physical interface.
struct link_facts {
    // One error for each query, so a failure leaves the other facts usable; the failed fact stays
    // 0.
    int flags_error = 0, metric_error = 0, mtu_error = 0, index_error = 0;
    std::uint32_t flags = 0;
    int metric = 0, mtu = 0, index = 0;
};

link_facts query_link(int sock, const std::string& name) {
    link_facts f;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (ioctl(sock, SIOCGIFFLAGS, &ifr) < 0) {
        f.flags_error = errno;
    } else {
        // ifr_flags is a signed short; going through unsigned short keeps a set top bit from
        // spreading into the upper bits.
        unsigned fl = static_cast<unsigned short>(ifr.ifr_flags);
        // Set without a test, because list() asks only about interfaces that have an IPv6 address.
        f.flags = NETIF_IPV6;
        if (fl & IFF_UP) f.flags |= NETIF_UP;
        if (fl & IFF_POINTOPOINT) f.flags |= NETIF_POINTOPOINT;
        if (fl & IFF_MULTICAST) f.flags |= NETIF_MULTICAST;
        if (fl & IFF_LOOPBACK) f.flags |= NETIF_LOOPBACK;
    }
    if (ioctl(sock, SIOCGIFMETRIC, &ifr) < 0)
        f.metric_error = errno;
    else
        f.metric = ifr.ifr_metric;
    if (ioctl(sock, SIOCGIFMTU, &ifr) < 0)
        f.mtu_error = errno;
    else
        f.mtu = ifr.ifr_mtu;
    f.index = static_cast<int>(if_nametoindex(name.c_str()));
    if (f.index == 0) f.index_error = errno ? errno : ENXIO;
    return f;
}

struct found_addr {
    in6_addr addr{};
    in6_addr dest{};
    bool has_dest = false;
    int prefix_length = 0;
};

}  // namespace

int source::list(std::vector<entry>& out) {
    out.clear();
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) < 0) return errno;
    std::unique_ptr<ifaddrs, ifaddrs_free> all(raw);
    handle::unique_fd sock(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock) return errno;

    // Interfaces in the order getifaddrs first names them, with their IPv6 addresses.
    std::vector<std::string> names;
    std::map<std::string, std::vector<found_addr>> addrs;
    for (ifaddrs* p = all.get(); p != nullptr; p = p->ifa_next) {
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET6) continue;
        std::string name = p->ifa_name;
        // The map sorts by name, so names alone remembers the order of first appearance.
        if (addrs.find(name) == addrs.end()) names.push_back(name);
        found_addr a;
        a.addr = reinterpret_cast<const sockaddr_in6*>(p->ifa_addr)->sin6_addr;
        a.prefix_length = prefix_of(p->ifa_netmask);
        if ((p->ifa_flags & IFF_POINTOPOINT) && p->ifa_dstaddr != nullptr &&
            p->ifa_dstaddr->sa_family == AF_INET6) {
            a.dest = reinterpret_cast<const sockaddr_in6*>(p->ifa_dstaddr)->sin6_addr;
            a.has_dest = true;
        }
        addrs[name].push_back(a);
    }

    for (const std::string& name : names) {
        std::vector<found_addr>& list = addrs[name];
        link_facts f = query_link(sock.get(), name);
        auto fill = [&](const std::string& ename, const found_addr& a) {
            entry e;
            e.name = ename;
            e.flags_error = f.flags_error;
            e.flags = f.flags;
            e.addr = a.addr;
            e.dest = a.dest;
            // dest stays all zero here, and the error tells that apart from a real destination.
            if (!a.has_dest && (f.flags & NETIF_POINTOPOINT)) e.dest_error = EADDRNOTAVAIL;
            e.subnet = masked(a.addr, a.prefix_length);
            e.prefix_length = a.prefix_length;
            e.metric_error = f.metric_error;
            e.metric = f.metric;
            e.index_error = f.index_error;
            e.index = f.index;
            e.mtu_error = f.mtu_error;
            e.mtu = f.mtu;
            out.push_back(std::move(e));
        };
        // The physical interface: its first link-local address.
        auto ll = std::find_if(list.begin(), list.end(),
                               [](const found_addr& a) { return is_link_local(a.addr); });
        const found_addr* llp = ll != list.end() ? &*ll : nullptr;
        // An interface without a link-local address gets no entry under its plain name, only
        // logical ones.
        if (llp != nullptr) fill(name, *llp);

        // Logical interfaces: every other address keeps the unit it was first given.
        auto& units = units_[name];
        // Units of vanished addresses go first, so that their numbers are free for new ones. With
        // A on 1 and B on 2, replacing A by C gives C unit 1 and leaves B on 2. An address that
        // has become the physical one loses its unit too.
        for (auto it = units.begin(); it != units.end();) {
            bool present = std::any_of(list.begin(), list.end(), [&](const found_addr& a) {
                return &a != llp && same(a.addr, it->second.first) &&
                       a.prefix_length == it->second.second;
            });
            it = present ? std::next(it) : units.erase(it);
        }
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (&*it == llp) continue;
            // Address and prefix length together are the identity: the same address with another
            // length gets a new unit.
            bool known = std::any_of(units.begin(), units.end(), [&](const auto& u) {
                return same(u.second.first, it->addr) && u.second.second == it->prefix_length;
            });
            if (known) continue;
            int unit = 1;
            while (units.count(unit)) ++unit;
            units[unit] = {it->addr, it->prefix_length};
        }
        for (const auto& u : units) {
            const auto& key = u.second;
            // The search must succeed: the units left after the erasure match an address in list,
            // and the added ones were taken from it.
            auto a = std::find_if(list.begin(), list.end(), [&key](const found_addr& x) {
                return same(x.addr, key.first) && x.prefix_length == key.second;
            });
            fill(name + ":" + std::to_string(u.first), *a);
        }
    }
    return 0;
}

// On failure own is false as well, so the return value must be looked at first.
int is_own_address(const in6_addr& addr, bool& own) {
    own = false;
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) < 0) return errno;
    std::unique_ptr<ifaddrs, ifaddrs_free> all(raw);
    for (ifaddrs* p = all.get(); p != nullptr && !own; p = p->ifa_next) {
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET6) continue;
        own = same(reinterpret_cast<const sockaddr_in6*>(p->ifa_addr)->sin6_addr, addr);
    }
    return 0;
}

int index_of(const std::string& name, unsigned& index) {
    errno = 0;
    // Logical names share the index of their interface: "eth0:2" is looked up as "eth0", and a
    // name without a colon is used whole.
    index = if_nametoindex(name.substr(0, name.find(':')).c_str());
    if (index == 0) return errno != 0 ? errno : ENODEV;
    return 0;
}

int bind_to_index(int fd, int index) {
    char name[IF_NAMESIZE];
    // SO_BINDTODEVICE takes a name, not an index, so the index is translated first.
    if (if_indextoname(static_cast<unsigned>(index), name) == nullptr) return errno;
    if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name,
                   static_cast<socklen_t>(std::strlen(name))) < 0)
        return errno;
    return 0;
}

}  // namespace netif
