// vectord-probe: a minimal RIPng neighbour for the end-to-end tests and the benchmark.
// On one interface, from port 521 with hop limit 255, it can advertise a prefix, flood
// COUNT prefixes 2001:db8:X:X::/64 (X: 0x10000000 + i, 72 entries a datagram, the
// datagrams GAP microseconds apart) and ask for the whole table, printing the first
// answer as "prefix/length metric" lines.
//   vectord-probe IFNAME [advertise PREFIX/LEN] [flood COUNT GAP] [request]
#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int fail(const char* what) {
    std::perror(what);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: vectord-probe IFNAME [advertise PREFIX/LEN] [flood COUNT GAP] "
                     "[request]\n");
        return 2;
    }
    unsigned index = if_nametoindex(argv[1]);
    if (index == 0) return fail("if_nametoindex");
    int s = socket(AF_INET6, SOCK_DGRAM, 0);
    if (s < 0) return fail("socket");
    int hops = 255;
    setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
    setsockopt(s, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof hops);
    setsockopt(s, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
    setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, argv[1],
               static_cast<socklen_t>(std::strlen(argv[1])));
    sockaddr_in6 me{};
    me.sin6_family = AF_INET6;
    me.sin6_port = htons(521);
    if (bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me) < 0) return fail("bind");
    sockaddr_in6 group{};
    group.sin6_family = AF_INET6;
    group.sin6_port = htons(521);
    group.sin6_scope_id = index;
    inet_pton(AF_INET6, "ff02::9", &group.sin6_addr);

    for (int i = 2; i < argc; ++i) {
        unsigned char pkt[24] = {};
        if (std::strcmp(argv[i], "advertise") == 0 && i + 1 < argc) {
            std::string p = argv[++i];
            auto slash = p.find('/');
            pkt[0] = 2;
            pkt[1] = 1;
            if (inet_pton(AF_INET6, p.substr(0, slash).c_str(), pkt + 4) != 1) return 2;
            pkt[4 + 18] = static_cast<unsigned char>(std::atoi(p.c_str() + slash + 1));
            pkt[4 + 19] = 1;
            if (sendto(s, pkt, sizeof pkt, 0, reinterpret_cast<sockaddr*>(&group), sizeof group) <
                0)
                return fail("sendto");
        } else if (std::strcmp(argv[i], "flood") == 0 && i + 2 < argc) {
            long count = std::atol(argv[++i]);
            long gap = std::atol(argv[++i]);
            unsigned char big[4 + 72 * 20];
            for (long first = 0; first < count; first += 72) {
                std::memset(big, 0, sizeof big);
                big[0] = 2;
                big[1] = 1;
                std::size_t len = 4;
                for (long n = first; n < count && n < first + 72; ++n, len += 20) {
                    unsigned char* e = big + len;
                    e[0] = 0x20;
                    e[1] = 0x01;
                    e[2] = 0x0d;
                    e[3] = 0xb8;
                    unsigned long x = 0x10000000ul + static_cast<unsigned long>(n);
                    for (int b = 0; b < 4; ++b)
                        e[4 + b] = static_cast<unsigned char>(x >> (24 - 8 * b));
                    e[18] = 64;
                    e[19] = 1;
                }
                if (sendto(s, big, len, 0, reinterpret_cast<sockaddr*>(&group), sizeof group) < 0)
                    return fail("sendto");
                if (gap > 0) usleep(static_cast<useconds_t>(gap));
            }
        } else if (std::strcmp(argv[i], "request") == 0) {
            pkt[0] = 1;
            pkt[1] = 1;
            pkt[23] = 16;
            if (sendto(s, pkt, sizeof pkt, 0, reinterpret_cast<sockaddr*>(&group), sizeof group) <
                0)
                return fail("sendto");
            pollfd pfd{s, POLLIN, 0};
            if (poll(&pfd, 1, 5000) <= 0) {
                std::fprintf(stderr, "no answer\n");
                return 1;
            }
            unsigned char buf[65536];
            ssize_t n = recv(s, buf, sizeof buf, 0);
            if (n < 4 || buf[0] != 2) return 1;
            for (ssize_t off = 4; off + 20 <= n; off += 20) {
                char text[INET6_ADDRSTRLEN];
                inet_ntop(AF_INET6, buf + off, text, sizeof text);
                std::printf("%s/%d %d\n", text, buf[off + 18], buf[off + 19]);
            }
        }
    }
    return 0;
}
