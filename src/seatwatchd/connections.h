// The client connections of the stream endpoints and what each last did, so that
// stalled clients cannot hold the daemon's memory (the RPC library keeps two record
// buffers for every connection): a connection that has sent part of a call, or
// nothing since it opened, and then nothing more for the stall time-out is closed; and
// above the limit of open connections the one heard from longest ago is closed first.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace seatwatchd {

using steady_time = std::chrono::steady_clock::time_point;

// The bounds on client connections.
struct connection_limits {
    std::chrono::seconds stall{30};  // silence allowed in the middle of a call
    unsigned max_open = 128;         // open client connections
};

class connection_table {
  public:
    explicit connection_table(connection_limits limits) : limits_(limits) {}

    // The descriptors of the library's table before serving starts: the endpoints,
    // which are never closed here.
    void note_endpoints(const pollfd* table, int n);
    // The descriptors a poll found ready, before the library serves them.
    void note_ready(const pollfd* fds, int n, steady_time now);
    // A request on `fd` was answered: the connection is between calls.
    void note_answered(int fd);
    // The library's table after serving: connections it accepted are added, those it
    // closed forgotten.
    void sync(const pollfd* table, int n, steady_time now);
    // Shuts down the stalled connections and, above the limit, those heard from
    // longest ago; the library closes them when it next reads them (end of file).
    // Returns when the next open connection would stall (steady_time::max() if none).
    steady_time enforce(steady_time now);

    // Open client connections, not counting those being closed.
    unsigned open() const;

  private:
    struct connection {
        steady_time heard;     // opened, or data last arrived
        uint64_t order = 0;    // of that event among all connections' (ties in time)
        bool in_call = true;   // heard from since its last answered call
        bool closing = false;  // shut down, waiting for the library to close it
        ino_t socket = 0;      // tells a reused descriptor from the old connection
    };
    void close_connection(int fd, connection& c);

    connection_limits limits_;
    std::unordered_set<int> endpoints_;
    std::unordered_map<int, connection> connections_;
    bool accepted_ = false;  // an endpoint was ready in this round
    uint64_t events_ = 0;
};

}  // namespace seatwatchd
