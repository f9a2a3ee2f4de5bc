// The daemon's dealings with the system: logging, the routing socket, the interface
// queries, sending, the clock, random numbers and the alarm.  The daemon reaches the
// system only through `sys()`, so that tests can stand in for it.  What can fail returns
// 0 or the system error code, its results through out-parameters; what cannot fail
// returns its result.
#pragma once

#include <netinet/in.h>
#include <sys/time.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/netif/netif.h"

namespace vectord {

class system_io {
  public:
    virtual ~system_io() = default;
    // One line to the system log at error priority.
    virtual void log(const std::string& line) = 0;
    // Writes one routing message, the bytes written in `written` (fewer than `len`: a
    // short write).
    virtual int route_write(const void* msg, std::size_t len, std::size_t& written) = 0;
    // The index of an interface by name (ENXIO when there is none).
    virtual int if_index(const std::string& name, unsigned& index) = 0;
    // Whether the address is one of this host's.
    virtual int own_address(const in6_addr& addr, bool& own) = 0;
    // The interface configuration.
    virtual int list_interfaces(std::vector<netif::entry>& out) = 0;
    // Sends one datagram.
    virtual int send(int fd, const void* buf, std::size_t len, const sockaddr_in6& to) = 0;
    // Waits, at most `ms` milliseconds, for the socket to take datagrams again.
    virtual void wait_to_send(int fd, int ms) = 0;
    // Pauses the output for `ms` milliseconds.
    virtual void pause(int ms) = 0;
    virtual timeval now() = 0;
    virtual long random() = 0;
    // Sets the alarm to ring after `seconds`.
    virtual void alarm(unsigned seconds) = 0;
};

// The system in use (the live one unless a test set another).
system_io& sys();
// Replaces the system in use; null puts the live one back.
void set_sys(system_io* io);

// Opens the live routing socket: 0 or a system error code.
int open_route_socket();
// Removes from the kernel the routes of this protocol an earlier instance left there:
// 0 or a system error code.
int remove_earlier_routes();

// Logs a printf-style message (with %m for the system error) at error priority.
void log_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vectord
