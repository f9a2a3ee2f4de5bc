// The host's IPv6 interface configuration as the routing daemon sees it, on Linux.
//
// Linux has no logical interfaces: this layer makes them from the addresses.  The
// link-local address of an interface stands for the physical interface ("eth0"); each
// further IPv6 address of it is a logical interface "eth0:1", "eth0:2", ...  A logical
// unit number, once given to an address, stays with that address for the life of the
// source, and new addresses take the lowest free number, so that a rescan sees the same
// names for the same addresses.  An interface without a link-local address has no
// physical entry.  Addresses come from getifaddrs; flags, MTU and metric from the
// interface ioctls (SIOCGIFFLAGS, SIOCGIFMTU, SIOCGIFMETRIC); the index from
// if_nametoindex.  Linux has no source for the no-route-exchange and private flags:
// they stay clear.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace netif {

// Interface flags of an entry.
enum : std::uint32_t {
    NETIF_UP = 1,
    NETIF_POINTOPOINT = 2,
    NETIF_MULTICAST = 4,
    NETIF_LOOPBACK = 8,
    NETIF_IPV6 = 16,
    NETIF_NORTEXCH = 32,  // never set on Linux
    NETIF_PRIVATE = 64,   // never set on Linux
};

// One (physical or logical) interface.  Each query has its own error code: 0 when the
// value is valid, else the system error of that query.
struct entry {
    std::string name;  // "eth0" or "eth0:1"
    int flags_error = 0;
    std::uint32_t flags = 0;
    int addr_error = 0;
    in6_addr addr{};  // the local address
    int dest_error = 0;
    in6_addr dest{};  // the remote address of a point-to-point link
    int subnet_error = 0;
    in6_addr subnet{};  // the address masked to its prefix length
    int prefix_length = 0;
    int metric_error = 0;
    int metric = 0;
    int index_error = 0;
    int index = 0;
    int mtu_error = 0;
    int mtu = 0;
};

// The live source of entries.
class source {
  public:
    // Fills `out` with every IPv6 interface entry, physical ones before their logical
    // ones; returns 0 or the system error of the address query.
    int list(std::vector<entry>& out);

  private:
    // Logical unit numbers given so far: interface name -> (unit -> address, length).
    std::map<std::string, std::map<int, std::pair<in6_addr, int>>> units_;
};

// Every function of this layer that can fail returns 0 or the system error code, and its
// results through its out-parameters.

// Whether `addr` is one of this host's addresses, in `own`: 0, or the system error of the
// address query.
int is_own_address(const in6_addr& addr, bool& own);

// The index of an interface by its name (a logical name counts as its physical
// interface), in `index`: 0, or the system error (ENODEV when there is no such interface).
int index_of(const std::string& name, unsigned& index);

// Binds a socket to the interface of this index (SO_BINDTODEVICE): 0 or the system error.
int bind_to_index(int fd, int index);

}  // namespace netif
