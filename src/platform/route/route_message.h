// The routing message of the daemon's routing socket: a fixed 424-byte record.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

namespace route {

// Message types and the address records present in every message.
inline constexpr std::uint8_t RTM_VERSION_3 = 3;
inline constexpr std::uint8_t RTM_ADD_CMD = 1;
inline constexpr std::uint8_t RTM_DELETE_CMD = 2;
inline constexpr std::uint32_t RTA_DST_GW_MASK_IFP = 23;  // destination, gateway, netmask, ifp

// Route flags carried in the message.
inline constexpr std::uint32_t RTF_UP_FLAG = 1;
inline constexpr std::uint32_t RTF_GATEWAY_FLAG = 2;
inline constexpr std::uint32_t RTF_HOST_FLAG = 4;

// The link-level address family of the interface record.
inline constexpr std::uint16_t AF_LINK_FAMILY = 18;

// The fixed header (76 bytes, native byte order).
struct message_header {
    std::uint16_t msglen;
    std::uint8_t version;
    std::uint8_t type;
    std::uint16_t index;
    std::uint16_t pad;
    std::uint32_t flags;
    std::uint32_t addrs;
    std::int32_t pid;
    std::int32_t seq;
    std::int32_t error;
    std::int32_t use;
    std::uint32_t inits;
    std::uint8_t metrics[40];
};
static_assert(sizeof(message_header) == 76);

// An address record slot holding an IPv6 socket address (32 bytes).
struct in6_slot {
    sockaddr_in6 sin6;
    std::uint8_t pad[4];
};
static_assert(sizeof(in6_slot) == 32);

// The link-level address slot: family and interface index, rest zero (252 bytes).
struct link_slot {
    std::uint16_t family;
    std::uint16_t index;
    std::uint8_t rest[248];
};
static_assert(sizeof(link_slot) == 252);

// The whole message.
struct message {
    message_header hdr;
    in6_slot dst;
    in6_slot gateway;
    in6_slot netmask;
    link_slot ifp;
};
static_assert(sizeof(message) == 424);
static_assert(offsetof(message, dst) == 76);
static_assert(offsetof(message, gateway) == 108);
static_assert(offsetof(message, netmask) == 140);
static_assert(offsetof(message, ifp) == 172);
static_assert(offsetof(message_header, flags) == 8);
static_assert(offsetof(message_header, addrs) == 12);
static_assert(offsetof(message_header, pid) == 16);
static_assert(offsetof(message_header, seq) == 20);

inline constexpr std::size_t message_size = sizeof(message);

// What a message asks of the kernel, decoded.
struct request {
    std::uint8_t type = 0;  // RTM_ADD_CMD or RTM_DELETE_CMD
    in6_addr dst{};
    in6_addr gateway{};
    int prefix_length = 0;
    unsigned index = 0;
    std::uint32_t flags = 0;
};

// Decodes a message: 0, or EINVAL when it is not a well-formed add or delete of this
// layout (wrong length, version, type, address mask, families or a netmask that is not a
// prefix).
int decode(const void* msg, std::size_t len, request& out);

}  // namespace route
