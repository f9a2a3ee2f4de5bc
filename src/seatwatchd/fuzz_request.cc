// Fuzz target: arbitrary bytes as a datagram call to the remote-users service, served
// by the RPC library's datagram transport and the dispatcher over a small database.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rusers_proto.h"
#include "service.h"
#include "utmpx_fixture.h"

namespace {

struct rig {
    int server = -1;
    int client = -1;
};

rig make_rig() {
    rig r;
    char dir[] = "/tmp/seatwatchd-fuzz-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    seatwatchd::settings s;
    s.utmpx_file = std::string(dir) + "/utmp";
    seatwatch_fixture::write_utmpx(s.utmpx_file, seatwatch_fixture::sample_logins());
    seatwatchd::service_configure(s);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    r.server = socket(AF_INET, SOCK_DGRAM, 0);
    if (r.server < 0 || bind(r.server, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        getsockname(r.server, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        std::abort();
    SVCXPRT* transport = svc_tli_create(r.server, nullptr, nullptr, 0, 0);
    if (!transport ||
        !svc_reg(transport, RUSERSPROG, RUSERSVERS_3, seatwatchd::rusers_service, nullptr) ||
        !svc_reg(transport, RUSERSPROG, RUSERSVERS_IDLE, seatwatchd::rusers_service, nullptr))
        std::abort();
    r.client = socket(AF_INET, SOCK_DGRAM, 0);
    if (r.client < 0 || connect(r.client, reinterpret_cast<sockaddr*>(&addr), len) != 0)
        std::abort();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static rig r = make_rig();
    if (size > 65000) size = 65000;
    if (send(r.client, data, size, 0) < 0) return 0;
    // Loopback delivers at once: the datagram is waiting when poll looks.
    pollfd p{r.server, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) svc_getreq_poll(&p, 1);
    char reply[65536];
    while (recv(r.client, reply, sizeof reply, MSG_DONTWAIT) >= 0) {
    }
    return 0;
}
