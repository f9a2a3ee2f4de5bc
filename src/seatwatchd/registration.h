// Registration of the endpoints the service framework listens on with rpcbind, so that
// clients that ask the binder find a socket-activated service.  The framework's start
// and stop steps for its sockets run these (seatwatchd -r, seatwatchd -u).
#pragma once

#include <string>

namespace seatwatchd {

// Registers versions 3 and 2 of program 100002 at `port` on every address of the
// transport `transport` ("udp" or "tcp"), for IPv4 and for IPv6 (the network
// configuration entries udp and udp6, or tcp and tcp6, those of them that exist).
// Any earlier registration of the program on those transports is replaced.  Returns
// an empty text, or what failed.
std::string register_endpoints(const std::string& transport, unsigned short port);

// Removes the registrations of program 100002 versions 3 and 2 on the transports of
// `transport`.  Returns an empty text, or what failed; nothing to remove is no failure.
std::string unregister_endpoints(const std::string& transport);

}  // namespace seatwatchd
