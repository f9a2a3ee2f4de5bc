// The daemon's view of the host's IPv6 interfaces and the descriptor table it polls.
#pragma once

#include <netinet/in.h>
#include <poll.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vectord {

// Interface flags.
inline constexpr std::uint32_t IFF_UP_V = 1;
inline constexpr std::uint32_t IFF_POINTOPOINT_V = 2;
inline constexpr std::uint32_t IFF_MARKED_V = 4;
inline constexpr std::uint32_t IFF_NORTEXCH_V = 8;
inline constexpr std::uint32_t IFF_PRIVATE_V = 16;

// One physical or logical interface; records are never freed.
struct interface {
    interface* int_next = nullptr;
    in6_addr int_addr{};     // point-to-point: local address; otherwise the subnet prefix
    in6_addr int_dstaddr{};  // point-to-point: remote address
    int int_metric = 1;
    std::uint32_t int_flags = 0;
    int int_prefix_length = 0;
    std::string int_name;    // with ":N" for a logical interface
    std::string int_ifbase;  // the physical name
    int int_sock = -1;
    int int_index = 0;
    int int_mtu = 0;
    int int_ipackets = 0;
    int int_opackets = 0;
    std::uint16_t int_transitions = 0;
};

// The list of records, newest first.
extern interface* ifnet;
// The descriptors polled by the main loop.
extern std::vector<pollfd> poll_ifs;

// Scans the interfaces; true when a change was noted.
bool initifs();
// The first record of that name, or null.
interface* if_ifwithname(const std::string& name);
// Takes the record's routes down and clears UP.
void if_purge(interface* ifp);
// Writes the interface list to the trace stream, else standard error.
void if_dump();
// Writes the interface list to a stream.
void if_dump_to(FILE* fp);
// A RIPng socket bound to the interface of that index, or -1.
int setup_listen_sock(int index);
// Forgets every record and descriptor (tests).
void interfaces_reset();

}  // namespace vectord
