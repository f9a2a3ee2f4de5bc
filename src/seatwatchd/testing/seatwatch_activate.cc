// seatwatch-activate: runs a program on a socket as the service framework's socket
// units hand it over: a datagram socket bound to, or a stream socket listening on,
// PORT of every IPv6 and IPv4 address, as standard input.
//   seatwatch-activate udp|tcp PORT PROGRAM [ARG...]
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: seatwatch-activate udp|tcp PORT PROGRAM [ARG...]\n");
        return 2;
    }
    std::string transport = argv[1];
    bool stream = transport == "tcp";
    int fd = socket(AF_INET6, stream ? SOCK_STREAM : SOCK_DGRAM, 0);
    int off = 0, on = 1;
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_any;
    addr.sin6_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    if (fd < 0 || setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (stream && listen(fd, SOMAXCONN) != 0)) {
        std::perror("seatwatch-activate: socket");
        return 1;
    }
    if (fd != 0 && (dup2(fd, 0) != 0 || close(fd) != 0)) {
        std::perror("seatwatch-activate: dup2");
        return 1;
    }
    execv(argv[3], argv + 3);
    std::perror("seatwatch-activate: exec");
    return 127;
}
