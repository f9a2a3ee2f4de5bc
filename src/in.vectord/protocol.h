// The RIPng protocol engine: message format, reception, requests, responses, sending.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "in.vectord/address.h"
#include "in.vectord/interface.h"

namespace vectord {

inline constexpr std::uint8_t RIPCMD6_REQUEST = 1;
inline constexpr std::uint8_t RIPCMD6_RESPONSE = 2;
inline constexpr std::uint8_t RIPVERSION6 = 1;
inline constexpr std::uint8_t METRIC_NEXTHOP = 255;
inline constexpr std::size_t RIP6_HEADER_SIZE = 4;
inline constexpr std::size_t RIP6_ENTRY_SIZE = 20;
inline constexpr std::size_t PACKET_SIZE = 65535;

// The fixed header of a message.
struct rip6_header {
    std::uint8_t rip6_cmd;
    std::uint8_t rip6_vers;
    std::uint8_t rip6_res1[2];
};
static_assert(sizeof(rip6_header) == RIP6_HEADER_SIZE);

// One route (or next-hop) entry, in network byte order.
struct rip6_entry {
    in6_addr rip6_prefix;
    std::uint16_t rip6_route_tag;
    std::uint8_t rip6_prefix_length;
    std::uint8_t rip6_metric;
};
static_assert(sizeof(rip6_entry) == RIP6_ENTRY_SIZE);

// The one buffer for the datagram received and every packet built (`packet`), and the
// buffer for received ancillary data (`control`); both PACKET_SIZE octets.
extern unsigned char* packet;
extern unsigned char* control;
// Allocates both buffers; false when memory is short.
bool packet_buffers_init();

// Reads one datagram from the interface's socket and handles it.
void in_data(interface* ifp);
// Handles the `len` octets in `packet`, received from `from` with that hop limit.
void rip_input(const sockaddr_in6& from, int len, unsigned hoplimit, interface* ifp);
// Sends the table (or the routes with a state bit of `statemask`) over one interface.
void supply(const sockaddr_in6& dst, interface* ifp, std::uint32_t statemask, bool splithorizon);
// `supply` over every eligible interface but `exclude`.
void supplyall(const sockaddr_in6& dst, std::uint32_t statemask, interface* exclude,
               bool splithorizon);
// Sends a whole-table request over every eligible interface.
void solicitall(const sockaddr_in6& dst);
// Sends the first `len` octets of `packet`.
void sendpacket(const sockaddr_in6& dst, interface* ifp, std::size_t len);

}  // namespace vectord
