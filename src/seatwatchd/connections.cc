// Bookkeeping and bounds of client connections.
#include "seatwatchd/connections.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>

namespace seatwatchd {
namespace {

// Tracks each client connection by descriptor and shuts down those that break the limits. A
// serving round runs in order: note_ready stamps the ready connections, note_answered marks
// finished calls, sync matches the map to the poll table, and enforce applies the bounds and
// returns the next deadline. Endpoints must be noted first, or sync would track them as clients.
// The inode number identifies the socket behind a descriptor, with 0 when fstat fails.
ino_t socket_of(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

}  // namespace

void connection_table::note_endpoints(const pollfd* table, int n) {
    for (int i = 0; i < n; ++i)
        if (table[i].fd >= 0) endpoints_.insert(table[i].fd);
}

void connection_table::note_ready(const pollfd* fds, int n, steady_time now) {
    // Cleared each round, so that sync compares inodes only after a round in which an endpoint was
    // ready.
    accepted_ = false;
    for (int i = 0; i < n; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        if (endpoints_.count(fds[i].fd)) {
            accepted_ = true;
            continue;
        }
        auto at = connections_.find(fds[i].fd);
        if (at == connections_.end()) continue;
        at->second.heard = now;
        at->second.order = ++events_;
        at->second.in_call = true;
    }
}

void connection_table::note_answered(int fd) {
    auto at = connections_.find(fd);
    if (at != connections_.end()) at->second.in_call = false;
}

void connection_table::sync(const pollfd* table, int n, steady_time now) {
    std::unordered_set<int> present;
    for (int i = 0; i < n; ++i) {
        int fd = table[i].fd;
        if (fd < 0 || endpoints_.count(fd)) continue;
        present.insert(fd);
        auto at = connections_.find(fd);
        // Only an accept can reuse a descriptor the library closed in this round.
        if (at != connections_.end() && accepted_ && at->second.socket != socket_of(fd))
            connections_.erase(at), at = connections_.end();
        if (at == connections_.end()) {
            connection c;
            c.heard = now;
            c.order = ++events_;
            c.socket = socket_of(fd);
            connections_.emplace(fd, c);
        }
    }
    for (auto at = connections_.begin(); at != connections_.end();)
        at = present.count(at->first) ? std::next(at) : connections_.erase(at);
}

// The descriptor itself stays open here, and the entry stays marked until sync finds it gone, so
// that enforce does not pick it again.
void connection_table::close_connection(int fd, connection& c) {
    shutdown(fd, SHUT_RDWR);
    c.closing = true;
}

steady_time connection_table::enforce(steady_time now) {
    for (auto& [fd, c] : connections_)
        if (!c.closing && c.in_call && now - c.heard >= limits_.stall) close_connection(fd, c);
    // open() leaves out closing entries, so while n exceeds the limit there is one left to find.
    // With max_open 3 and four open, one pass runs.
    for (unsigned n = open(); n > limits_.max_open; --n) {
        auto oldest = connections_.end();
        for (auto at = connections_.begin(); at != connections_.end(); ++at)
            if (!at->second.closing &&
                (oldest == connections_.end() || at->second.order < oldest->second.order))
                oldest = at;
        close_connection(oldest->first, oldest->second);
    }
    // A connection in a call, heard at t0 with a stall of 30 s, gives t0 + 30 s, the first moment
    // at which the >= above closes it.
    steady_time next = steady_time::max();
    for (const auto& [fd, c] : connections_)
        if (!c.closing && c.in_call) next = std::min(next, c.heard + limits_.stall);
    return next;
}

unsigned connection_table::open() const {
    return unsigned(std::count_if(connections_.begin(), connections_.end(),
                                  [](const auto& entry) { return !entry.second.closing; }));
}

}  // namespace seatwatchd
