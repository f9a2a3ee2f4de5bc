// rpcbind registrations of the framework's endpoints.
#include "seatwatchd/registration.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <rpc/rpc.h>

#include <cstring>
#include <memory>
#include <vector>

#include "seatwatchd/rusers_proto.h"

namespace seatwatchd {
namespace {

constexpr rpcvers_t versions[] = {RUSERSVERS_3, RUSERSVERS_IDLE};

struct netconfig_deleter {
    void operator()(netconfig* n) const { freenetconfigent(n); }
};
using netconfig_ptr = std::unique_ptr<netconfig, netconfig_deleter>;

// The network configuration entries of `transport` for each address family.
std::vector<netconfig_ptr> entries_of(const std::string& transport) {
    std::vector<netconfig_ptr> out;
    for (std::string id : {transport, transport + "6"})
        if (netconfig* n = getnetconfigent(id.c_str())) out.emplace_back(n);
    return out;
}

bool known_transport(const std::string& transport) {
    return transport == "udp" || transport == "tcp";
}

// Every address of the entry's family at `port`.
bool set_all(netconfig* n, unsigned short port) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (std::strcmp(n->nc_protofmly, NC_INET6) == 0) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_any;
        a->sin6_port = htons(port);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_ANY);
        a->sin_port = htons(port);
        len = sizeof *a;
    }
    netbuf address{len, len, &ss};
    for (rpcvers_t v : versions) {
        rpcb_unset(RUSERSPROG, v, n);
        if (!rpcb_set(RUSERSPROG, v, n, &address)) return false;
    }
    return true;
}

}  // namespace

std::string register_endpoints(const std::string& transport, unsigned short port) {
    if (!known_transport(transport)) return "unknown transport " + transport;
    std::vector<netconfig_ptr> entries = entries_of(transport);
    if (entries.empty()) return "no network configuration entry for " + transport;
    for (const netconfig_ptr& n : entries)
        if (!set_all(n.get(), port))
            return std::string("cannot register with rpcbind for ") + n->nc_netid;
    return "";
}

std::string unregister_endpoints(const std::string& transport) {
    if (!known_transport(transport)) return "unknown transport " + transport;
    std::vector<netconfig_ptr> entries = entries_of(transport);
    if (entries.empty()) return "no network configuration entry for " + transport;
    for (const netconfig_ptr& n : entries)
        for (rpcvers_t v : versions) rpcb_unset(RUSERSPROG, v, n.get());
    return "";
}

}  // namespace seatwatchd
