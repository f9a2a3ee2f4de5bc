// The kernel routing socket: setting it up and writing route commands to it.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vectord {

inline constexpr int RTCMD_ADD = 1;
inline constexpr int RTCMD_DELETE = 2;

// Opens the routing socket and prepares the message; a failure is logged and ends the
// daemon with status 1.
void setup_rtsock();
// Prepares the message without opening a socket (tests).
void rtsock_prepare(int pid);
// Writes one command: bytes written (424 for a whole message) or -1 with errno set;
// -1 without writing when the interface name has no index.
ssize_t rtcmd(int cmd, const in6_addr& dst, const in6_addr& gate, int prefix_length,
              const std::string& ifname, std::uint32_t flags);

}  // namespace vectord
