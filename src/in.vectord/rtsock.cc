// The routing message and its writer.
#include "in.vectord/rtsock.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "in.vectord/system.h"
#include "platform/route/route_message.h"

namespace vectord {

namespace {
// Keeps one routing message for the life of the process and sends it again for each route command.
// setup_rtsock opens the socket and allocates the message, rtsock_prepare fills the fields that
// stay the same, and rtcmd overwrites the rest before each write. The message and its sequence
// number are shared, so calls to rtcmd must not overlap.
route::message* rt_msg = nullptr;
int rt_seq = 0;
}  // namespace

void rtsock_prepare(int pid) {
    if (rt_msg == nullptr) rt_msg = static_cast<route::message*>(std::calloc(1, sizeof *rt_msg));
    if (rt_msg == nullptr) return;
    // An earlier message may be reused here, so old addresses and flags are cleared first.
    std::memset(rt_msg, 0, sizeof *rt_msg);
    rt_seq = 0;
    rt_msg->hdr.msglen = route::message_size;
    rt_msg->hdr.version = route::RTM_VERSION_3;
    rt_msg->hdr.addrs = route::RTA_DST_GW_MASK_IFP;
    rt_msg->hdr.pid = pid;
    rt_msg->dst.sin6.sin6_family = AF_INET6;
    rt_msg->gateway.sin6.sin6_family = AF_INET6;
    rt_msg->netmask.sin6.sin6_family = AF_INET6;
    rt_msg->ifp.family = route::AF_LINK_FAMILY;
}

void setup_rtsock() {
    if (int err = open_route_socket(); err != 0) {
        errno = err;
        log_error("setup_rtsock: socket: %m");
        std::exit(1);
    }
    rt_msg = static_cast<route::message*>(std::calloc(1, sizeof *rt_msg));
    if (rt_msg == nullptr) {
        log_error("setup_rtsock: malloc: %m");
        std::exit(1);
    }
    rtsock_prepare(getpid());
}

ssize_t rtcmd(int cmd, const in6_addr& dst, const in6_addr& gate, int prefix_length,
              const std::string& ifname, std::uint32_t flags) {
    unsigned index = 0;
    if (rt_msg == nullptr || sys().if_index(ifname, index) != 0 || index == 0) {
        errno = ENXIO;
        return -1;
    }
    rt_msg->ifp.index = static_cast<std::uint16_t>(index);
    rt_msg->dst.sin6.sin6_addr = dst;
    rt_msg->gateway.sin6.sin6_addr = gate;
    in6_addr mask{};
    // Builds the netmask byte by byte: for /61, bytes 0 to 6 become 0xff, byte 7 has 5 bits left
    // and gets 0xff00 >> 5 cut to 0xf8, and the rest stay zero.
    for (int i = 0; i < 16; ++i) {
        int bits = prefix_length - i * 8;
        if (bits >= 8)
            mask.s6_addr[i] = 0xff;
        else if (bits > 0)
            mask.s6_addr[i] = static_cast<unsigned char>(0xff00 >> bits);
    }
    rt_msg->netmask.sin6.sin6_addr = mask;
    // Advances before the write, so a failed command uses up its number too.
    rt_msg->hdr.seq = ++rt_seq;
    rt_msg->hdr.type = static_cast<std::uint8_t>(cmd);
    rt_msg->hdr.flags = flags;
    std::size_t written = 0;
    if (int err = sys().route_write(rt_msg, route::message_size, written); err != 0) {
        errno = err;
        return -1;
    }
    if (written < route::message_size)
        log_error("rtcmd: write to routing socket got only %d for rlen\n",
                  static_cast<int>(written));
    return static_cast<ssize_t>(written);
}

}  // namespace vectord
