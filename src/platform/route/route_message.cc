// Decoding of the routing message.
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/route/route_message.h"

namespace route {

namespace {

// The prefix length of a netmask, or -1 when its one bits are not leading.
int mask_length(const in6_addr& m) {
    int len = 0;
    int i = 0;
    // A /61 mask has seven 0xff bytes, giving 56, and then 0xf8, whose five leading ones make 61.
    for (; i < 16 && m.s6_addr[i] == 0xff; ++i) len += 8;
    // With all sixteen bytes 0xff there is no next byte to look at.
    if (i == 16) return len;
    unsigned char b = m.s6_addr[i];
    while (b & 0x80) {
        ++len;
        b = static_cast<unsigned char>(b << 1);
    }
    // A one left here stood behind a zero: 0xa0 shifts once to 0x40 and is refused.
    if (b != 0) return -1;
    for (++i; i < 16; ++i)
        if (m.s6_addr[i] != 0) return -1;
    return len;
}

}  // namespace

int decode(const void* msg, std::size_t len, request& out) {
    if (len != message_size) return EINVAL;
    // Copied into a local, so msg needs no particular alignment; the length check above keeps the
    // copy inside it.
    message m;
    std::memcpy(&m, msg, sizeof m);
    if (m.hdr.msglen != message_size || m.hdr.version != RTM_VERSION_3) return EINVAL;
    if (m.hdr.type != RTM_ADD_CMD && m.hdr.type != RTM_DELETE_CMD) return EINVAL;
    if (m.hdr.addrs != RTA_DST_GW_MASK_IFP) return EINVAL;
    if (m.dst.sin6.sin6_family != AF_INET6 || m.gateway.sin6.sin6_family != AF_INET6 ||
        m.netmask.sin6.sin6_family != AF_INET6 || m.ifp.family != AF_LINK_FAMILY)
        return EINVAL;
    int plen = mask_length(m.netmask.sin6.sin6_addr);
    if (plen < 0) return EINVAL;
    // Written only after every check has passed, so a refused message leaves out untouched.
    out.type = m.hdr.type;
    out.dst = m.dst.sin6.sin6_addr;
    out.gateway = m.gateway.sin6.sin6_addr;
    out.prefix_length = plen;
    out.index = m.ifp.index;
    out.flags = m.hdr.flags;
    return 0;
}

}  // namespace route
