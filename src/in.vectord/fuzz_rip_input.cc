// Fuzz target: RIPng datagrams of arbitrary bytes, from an arbitrary source address and
// port with an arbitrary hop limit, into a daemon with a few routes and interfaces.
// Input layout: hop limit (1 octet), source port (2), source address (16), datagram.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "in.vectord/interface.h"
#include "in.vectord/protocol.h"
#include "in.vectord/rtsock.h"
#include "in.vectord/settings.h"
#include "in.vectord/system.h"
#include "in.vectord/table.h"
#include "in.vectord/timer.h"

namespace {

using namespace vectord;

// The system as far as input reaches it: the kernel accepts every route, packets vanish.
class quiet_system : public system_io {
  public:
    void log(const std::string&) override {}
    int route_write(const void*, std::size_t len, std::size_t& written) override {
        written = len;
        return 0;
    }
    int if_index(const std::string& name, unsigned& index) override {
        index = name.empty() ? 0 : 3;
        return index == 0 ? ENXIO : 0;
    }
    int own_address(const in6_addr& a, bool& own) override {
        own = a.s6_addr[15] == 0xaa;
        return 0;
    }
    int list_interfaces(std::vector<netif::entry>&) override { return 0; }
    int send(int, const void* buf, std::size_t len, const sockaddr_in6&) override {
        // Touch what is sent, so that reading past the packet would show.
        unsigned char sum = 0;
        for (std::size_t i = 0; i < len; ++i) sum ^= static_cast<const unsigned char*>(buf)[i];
        sink = sum;
        return 0;
    }
    timeval now() override { return {1000010, 0}; }
    long random() override { return 12345; }
    void wait_to_send(int, int) override {}
    void pause(int) override {}
    void alarm(unsigned) override {}

    volatile unsigned char sink = 0;
};

interface* make_if(const char* name, const char* base, int sock) {
    auto* ifp = new interface;
    ifp->int_name = name;
    ifp->int_ifbase = base;
    ifp->int_addr.s6_addr[0] = 0xfe;
    ifp->int_addr.s6_addr[1] = 0x80;
    ifp->int_prefix_length = 64;
    ifp->int_flags = IFF_UP_V;
    ifp->int_sock = sock;
    ifp->int_mtu = 1280;
    ifp->int_next = ifnet;
    ifnet = ifp;
    return ifp;
}

interface* receiving = nullptr;

void setup_once() {
    static quiet_system sys_io;
    if (receiving != nullptr) return;
    settings_reset();
    set_sys(&sys_io);
    packet_buffers_init();
    rtsock_prepare(1);
    make_if("net1", "net1", 4);
    receiving = make_if("net0", "net0", 3);
    supplyinterval = 45;
    lastfullupdate = {1000000, 0};
}

void seed_table() {
    table_reset();
    in6_addr p{}, gw{};
    p.s6_addr[0] = 0x20;
    p.s6_addr[1] = 0x01;
    gw.s6_addr[0] = 0xfe;
    gw.s6_addr[1] = 0x80;
    gw.s6_addr[15] = 1;
    rtadd(p, gw, 16, 3, 0, false, receiving);
    p.s6_addr[2] = 0x0d;
    rtadd(p, p, 32, 1, 0, true, receiving);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 19 || size - 19 > PACKET_SIZE) return 0;
    setup_once();
    seed_table();
    lastmcast = nextmcast = {};
    needupdate = 0;
    sockaddr_in6 from{};
    from.sin6_family = AF_INET6;
    std::memcpy(&from.sin6_port, data + 1, 2);
    std::memcpy(&from.sin6_addr, data + 3, 16);
    std::size_t len = size - 19;
    std::memcpy(packet, data + 19, len);
    rip_input(from, static_cast<int>(len), data[0], receiving);
    return 0;
}
