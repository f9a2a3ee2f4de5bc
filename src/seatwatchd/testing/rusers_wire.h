// Remote-users calls as bytes on the wire, for tests that speak to the service below
// the RPC library: calls encoded by the library, record marking with chosen fragments,
// and raw connections that pipeline, stall or hang up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/handle/unique_fd.h"

namespace seatwatch_wire {

// The body of a call of program 100002, as the RPC library encodes it.
std::string encode_call(uint32_t xid, unsigned long version, unsigned long procedure);

// `body` as one record of a stream transport: fragments of at most `fragment` bytes
// (at least 1), each behind its marker, the last one marked last.
std::string as_record(const std::string& body, size_t fragment = SIZE_MAX);

// A new TCP connection to 127.0.0.1:`port`; empty when it cannot be made.
handle::unique_fd connect_loopback(unsigned short port);

// Sends all of `bytes` on `fd`; false when the connection fails first.
bool send_all(int fd, const std::string& bytes);

// Sends `bytes` over a new connection to 127.0.0.1:`port` and closes it without
// reading anything; false when the connection or the send fails.
bool send_and_hang_up(unsigned short port, const std::string& bytes);

// True when the peer has closed `fd` (end of file or reset) within `ms` milliseconds;
// bytes the peer sent first are read and dropped.
bool closed_by_peer(int fd, int ms);

}  // namespace seatwatch_wire
