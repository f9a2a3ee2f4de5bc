// vectord-bench: the route table and packet engine with 100,000 routes: time to build and
// send one full update (real datagrams to a loopback sink), received entries per second
// for a stream of 61-entry responses that refresh known routes, and memory per route.
#include <arpa/inet.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "in.vectord/interface.h"
#include "in.vectord/protocol.h"
#include "in.vectord/rtsock.h"
#include "in.vectord/settings.h"
#include "in.vectord/system.h"
#include "in.vectord/table.h"
#include "in.vectord/timer.h"

using namespace vectord;

namespace {

// The live clock and sockets; no kernel routes, no log.
class bench_system : public system_io {
  public:
    void log(const std::string&) override {}
    int route_write(const void*, std::size_t len, std::size_t& written) override {
        written = len;
        return 0;
    }
    int if_index(const std::string&, unsigned& index) override {
        index = 1;
        return 0;
    }
    int own_address(const in6_addr&, bool& own) override {
        own = false;
        return 0;
    }
    int list_interfaces(std::vector<netif::entry>&) override { return 0; }
    int send(int fd, const void* buf, std::size_t len, const sockaddr_in6& to) override {
        ++packets;
        if (::sendto(fd, buf, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
            return errno;
        return 0;
    }
    timeval now() override { return {1000010, 0}; }
    long random() override { return 0; }
    void wait_to_send(int, int) override {}
    void pause(int) override { ++pauses; }
    void alarm(unsigned) override {}
    long packets = 0;
    long pauses = 0;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

in6_addr nth_prefix(int i) {
    in6_addr a{};
    a.s6_addr[0] = 0x20;
    a.s6_addr[1] = 0x01;
    a.s6_addr[2] = 0x0d;
    a.s6_addr[3] = 0xb8;
    a.s6_addr[4] = static_cast<unsigned char>(i >> 16);
    a.s6_addr[5] = static_cast<unsigned char>(i >> 8);
    a.s6_addr[6] = static_cast<unsigned char>(i);
    return a;
}

// A sink on loopback for the update's datagrams; its address in `dst`.
void open_sink(sockaddr_in6& dst) {
    int sink = socket(AF_INET6, SOCK_DGRAM, 0);
    dst = sockaddr_in6{};
    dst.sin6_family = AF_INET6;
    dst.sin6_addr = in6addr_loopback;
    bind(sink, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
    socklen_t dl = sizeof dst;
    getsockname(sink, reinterpret_cast<sockaddr*>(&dst), &dl);
}

// Two interfaces: routes are learned over `in` and sent over `out`.
void make_interfaces(interface*& in, interface*& out) {
    out = new interface;
    out->int_name = out->int_ifbase = "bench0";
    out->int_addr.s6_addr[0] = 0xfe;
    out->int_addr.s6_addr[1] = 0x80;
    out->int_flags = IFF_UP_V;
    out->int_mtu = 1500;
    out->int_sock = socket(AF_INET6, SOCK_DGRAM, 0);
    in = new interface(*out);
    in->int_name = in->int_ifbase = "bench1";
    in->int_next = out;
    ifnet = in;
}

// The best of five full updates over `out`.
struct update_figures {
    double seconds = 1e9;
    long packets = 0;
    long pauses = 0;
};
update_figures time_full_update(bench_system& sys_io, const sockaddr_in6& dst, interface* out) {
    update_figures f;
    for (int r = 0; r < 5; ++r) {
        sys_io.packets = sys_io.pauses = 0;
        auto t0 = std::chrono::steady_clock::now();
        supply(dst, out, 0, true);
        f.seconds = std::min(f.seconds, seconds_since(t0));
        f.packets = sys_io.packets;
        f.pauses = sys_io.pauses;
    }
    return f;
}

// Responses of 61 entries that refresh the `routes` known routes.
std::vector<std::vector<unsigned char>> refreshing_responses(int routes) {
    std::vector<std::vector<unsigned char>> stream;
    for (int i = 0; i < routes; i += 61) {
        std::vector<unsigned char> p(4 + 61 * 20, 0);
        p[0] = 2;
        p[1] = 1;
        int n = 0;
        for (int j = i; j < std::min(routes, i + 61); ++j, ++n) {
            in6_addr a = nth_prefix(j);
            std::memcpy(&p[4 + n * 20], &a, 16);
            p[4 + n * 20 + 18] = 56;
            p[4 + n * 20 + 19] = 1;  // plus the interface metric 1: the known metric 2
        }
        p.resize(4 + n * 20);
        stream.push_back(std::move(p));
    }
    return stream;
}

// Received entries per second for the stream of responses from `gw` over `in`, for at
// least a second and three rounds.
double entry_rate(const std::vector<std::vector<unsigned char>>& stream, const in6_addr& gw,
                  interface* in) {
    sockaddr_in6 from{};
    from.sin6_family = AF_INET6;
    from.sin6_port = htons(521);
    from.sin6_addr = gw;
    long entries = 0;
    auto t0 = std::chrono::steady_clock::now();
    int rounds = 0;
    while (seconds_since(t0) < 1.0 || rounds < 3) {
        for (const auto& p : stream) {
            std::memcpy(packet, p.data(), p.size());
            rip_input(from, static_cast<int>(p.size()), 255, in);
            entries += static_cast<long>((p.size() - 4) / 20);
        }
        ++rounds;
    }
    return entries / seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
    int routes = argc > 1 ? std::atoi(argv[1]) : 100000;
    static bench_system sys_io;
    settings_reset();
    install = 0;
    set_sys(&sys_io);
    packet_buffers_init();
    rtsock_prepare(getpid());
    sockaddr_in6 dst;
    open_sink(dst);
    interface *in, *out;
    make_interfaces(in, out);

    in6_addr gw{};
    gw.s6_addr[0] = 0xfe;
    gw.s6_addr[1] = 0x80;
    gw.s6_addr[15] = 1;
    std::size_t heap0 = mallinfo2().uordblks;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < routes; ++i) rtadd(nth_prefix(i), gw, 56, 2, 0, false, in);
    double build_s = seconds_since(t0);
    std::size_t heap1 = mallinfo2().uordblks;

    update_figures update = time_full_update(sys_io, dst, out);

    supplier = 1;
    lastfullupdate = {1000000, 0};
    supplyinterval = 45;
    double rate = entry_rate(refreshing_responses(routes), gw, in);

    std::printf("routes:                       %d (table built in %.1f ms)\n", routes,
                build_s * 1e3);
    std::printf(
        "full update:                  %.2f ms for %ld packets (target < 100 ms: %.1fx "
        "better), without the %ld pacing pauses of 32 ms\n",
        update.seconds * 1e3, update.packets, 0.1 / update.seconds, update.pauses);
    std::printf(
        "received entries per second:  %.0f (refreshing 61-entry responses; target >= "
        "1000000: %.1fx)\n",
        rate, rate / 1e6);
    std::printf("memory per route:             %.1f bytes (entry %zu bytes)\n",
                static_cast<double>(heap1 - heap0) / routes, sizeof(rt_entry));
    return 0;
}
