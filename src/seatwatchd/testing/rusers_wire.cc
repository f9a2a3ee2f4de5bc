// Calls, records and raw connections of the remote-users protocol.
#include "seatwatchd/testing/rusers_wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <rpc/rpc.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "seatwatchd/rusers_proto.h"

namespace seatwatch_wire {

// Requests are encoded by the RPC library but travel over plain sockets, so the caller decides
// exactly which bytes go out and when. The message built here is a complete datagram as it stands;
// for a stream it must first pass through as_record, and several records may be joined into one
// send. connect_loopback and send_all are the steps that send_and_hang_up chains together, while
// closed_by_peer watches a connection from the other end.
std::string encode_call(uint32_t xid, unsigned long version, unsigned long procedure) {
    rpc_msg msg{};
    msg.rm_xid = xid;
    msg.rm_direction = CALL;
    msg.rm_call.cb_rpcvers = RPC_MSG_VERSION;
    msg.rm_call.cb_prog = RUSERSPROG;
    msg.rm_call.cb_vers = version;
    msg.rm_call.cb_proc = procedure;
    msg.rm_call.cb_cred.oa_flavor = AUTH_NONE;
    msg.rm_call.cb_verf.oa_flavor = AUTH_NONE;
    // With both authentication bodies empty, a call is ten 4-byte words, 40 bytes.
    char buf[512];
    XDR x;
    xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    if (!xdr_callmsg(&x, &msg)) throw std::runtime_error("cannot encode a call");
    return std::string(buf, xdr_getpos(&x));
}

std::string as_record(const std::string& body, size_t fragment) {
    // A fragment size of 0 would never advance through the body.
    fragment = std::max<size_t>(fragment, 1);
    std::string out;
    size_t at = 0;
    do {
        size_t n = std::min(fragment, body.size() - at);
        // The top bit marks the last fragment: 40 bytes in fragments of 16 get the marks 0x10,
        // 0x10 and 0x80000008. An empty body still gets one mark, 0x80000000.
        uint32_t mark = uint32_t(n) | (at + n == body.size() ? 0x80000000u : 0);
        mark = htonl(mark);
        out.append(reinterpret_cast<const char*>(&mark), sizeof mark);
        out.append(body, at, n);
        at += n;
    } while (at < body.size());
    return out;
}

handle::unique_fd connect_loopback(unsigned short port) {
    handle::unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fd;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) fd.reset();
    return fd;
}

bool send_all(int fd, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        // Without MSG_NOSIGNAL, a peer that has hung up would kill the process with SIGPIPE
        // instead of failing the send.
        ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += size_t(n);
    }
    return true;
}

bool send_and_hang_up(unsigned short port, const std::string& bytes) {
    handle::unique_fd fd = connect_loopback(port);
    return fd && send_all(fd.get(), bytes) && fd.close() == 0;
}

bool closed_by_peer(int fd, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // Recomputed from the deadline, so an interrupted wait does not start over; clamped at 0
        // because a negative timeout makes poll wait forever.
        int ready = poll(&p, 1, int(std::max<long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
}

}  // namespace seatwatch_wire
