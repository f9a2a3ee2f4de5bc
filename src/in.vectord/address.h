// IPv6 address helpers of the daemon: comparison, classes and text.
#pragma once

#include <netinet/in.h>

#include <cstring>
#include <string>

namespace vectord {

inline bool same_addr(const in6_addr& a, const in6_addr& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
inline bool is_zero_addr(const in6_addr& a) {
    return same_addr(a, in6_addr{});
}
// fe80::/10
inline bool is_link_local(const in6_addr& a) {
    return a.s6_addr[0] == 0xfe && (a.s6_addr[1] & 0xc0) == 0x80;
}
// ff00::/8
inline bool is_multicast(const in6_addr& a) {
    return a.s6_addr[0] == 0xff;
}
// The standard IPv6 text form of an address.
std::string addr_text(const in6_addr& a);

}  // namespace vectord
