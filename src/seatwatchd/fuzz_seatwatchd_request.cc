// Fuzz target: arbitrary bytes as a login database and as what a client sends to the
// remote-users service, served by the RPC library's transports, the service loop and
// the dispatcher.  The input:
//   byte 0       bit 0: 0 a datagram, 1 a TCP connection's byte stream (record marks,
//                fragments and pipelined calls as the input has them); bit 1: a
//                database follows
//   [2 bytes]    with bit 1: the database's length n (big-endian, at most 16 records)
//   [n bytes]    with bit 1: the database file's contents (utmpx records)
//   rest         the datagram, or the stream (sent, then the connection half-closed)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <rpc/rpc.h>
#include <rpc/rpc_com.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utmpx.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "seatwatchd/connections.h"
#include "seatwatchd/rusers_proto.h"
#include "seatwatchd/serve_loop.h"
#include "seatwatchd/service.h"
#include "seatwatchd/testing/utmpx_fixture.h"

namespace {

constexpr size_t max_database = 16 * sizeof(utmpx);
constexpr size_t max_datagram = 65000;
constexpr int max_quiet_rounds = 4;
constexpr int max_rounds = 256;

struct rig {
    std::string database;
    sockaddr_in udp{}, tcp{};
    int datagram_client = -1;
    seatwatchd::connection_table* connections = nullptr;
};

sockaddr_in bound(int fd, bool listening) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        (listening && listen(fd, 16) != 0))
        std::abort();
    return addr;
}

void serve_on(int fd, u_int sendsize) {
    SVCXPRT* transport = svc_tli_create(fd, nullptr, nullptr, sendsize, 0);
    if (!transport ||
        !svc_reg(transport, RUSERSPROG, RUSERSVERS_3, seatwatchd::rusers_service, nullptr) ||
        !svc_reg(transport, RUSERSPROG, RUSERSVERS_IDLE, seatwatchd::rusers_service, nullptr))
        std::abort();
}

rig make_rig() {
    rig r;
    char dir[] = "/tmp/seatwatchd-fuzz-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    seatwatchd::settings s;
    s.utmpx_file = r.database = std::string(dir) + "/utmp";
    s.device_prefix = std::string(dir) + "/";
    seatwatch_fixture::write_utmpx(s.utmpx_file, seatwatch_fixture::sample_logins());
    seatwatchd::service_configure(s);
    // As the daemon does: connections read without blocking, records up to 9000 bytes.
    int maxrec = 9000;
    rpc_control(RPC_SVC_CONNMAXREC_SET, &maxrec);

    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    r.udp = bound(udp, false);
    serve_on(udp, max_datagram);
    int tcp = socket(AF_INET, SOCK_STREAM, 0);
    r.tcp = bound(tcp, true);
    serve_on(tcp, 0);
    r.datagram_client = socket(AF_INET, SOCK_DGRAM, 0);
    if (connect(r.datagram_client, reinterpret_cast<sockaddr*>(&r.udp), sizeof r.udp) != 0)
        std::abort();
    seatwatchd::connection_limits limits;
    limits.max_open = 4;
    r.connections = new seatwatchd::connection_table(limits);
    r.connections->note_endpoints(svc_pollfd, svc_max_pollfd);
    return r;
}

void write_database(const std::string& path, const uint8_t* data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) std::abort();
        data += n;
        size -= size_t(n);
    }
    close(fd);
}

void drain(int fd) {
    char sink[65536];
    while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
}

// Rounds of the service loop until nothing is ready for a few rounds in a row.
void serve_until_quiet(rig& r, int client) {
    const timespec none{0, 0};
    for (int round = 0, quiet = 0; round < max_rounds && quiet < max_quiet_rounds; ++round) {
        quiet = seatwatchd::serve_round(*r.connections, &none) > 0 ? 0 : quiet + 1;
        drain(client);
    }
}

void send_stream(rig& r, const uint8_t* data, size_t size) {
    int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (client < 0) std::abort();
    if (connect(client, reinterpret_cast<sockaddr*>(&r.tcp), sizeof r.tcp) != 0 &&
        errno != EINPROGRESS)
        std::abort();
    serve_until_quiet(r, client);  // the connection accepted
    for (int round = 0; size > 0 && round < max_rounds; ++round) {
        ssize_t n = send(client, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= size_t(n);
        } else if (n < 0 && errno != EAGAIN) {
            break;
        }
        serve_until_quiet(r, client);
    }
    shutdown(client, SHUT_WR);
    serve_until_quiet(r, client);
    close(client);
    // The service sees the connection gone and lets go of it.
    serve_until_quiet(r, -1);
    r.connections->enforce(std::chrono::steady_clock::now());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static rig r = make_rig();
    if (size < 1) return 0;
    uint8_t mode = data[0];
    ++data, --size;
    if (mode & 2) {
        if (size < 2) return 0;
        size_t n = std::min<size_t>((size_t(data[0]) << 8 | data[1]), max_database);
        data += 2, size -= 2;
        n = std::min(n, size);
        write_database(r.database, data, n);
        data += n, size -= n;
    }
    if (mode & 1) {
        send_stream(r, data, size);
    } else {
        if (send(r.datagram_client, data, std::min(size, max_datagram), 0) >= 0)
            serve_until_quiet(r, r.datagram_client);
    }
    if (mode & 2) seatwatch_fixture::write_utmpx(r.database, seatwatch_fixture::sample_logins());
    return 0;
}
