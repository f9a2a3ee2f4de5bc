// Tests of the interface layer in a private network namespace: logical interfaces made
// from addresses keep their numbers across scans.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/netif/netif.h"
#include "testing/child.h"

namespace {

// The names and subnets of one scan, "name subnet/len" joined by ", ".
std::string scan_text(netif::source& src) {
    std::vector<netif::entry> list;
    if (src.list(list) != 0) return "error";
    std::string out;
    for (const auto& e : list) {
        char text[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, &e.subnet, text, sizeof text);
        if (!out.empty()) out += ", ";
        out += e.name + " " + text + "/" + std::to_string(e.prefix_length);
    }
    return out;
}

int check_numbering() {
    auto ip = [](const char* args) {
        return std::system((std::string("/usr/sbin/ip ") + args + " >/dev/null 2>&1").c_str()) == 0;
    };
    if (!ip("link set lo up")) return 10;
    netif::source src;
    if (scan_text(src) != "lo:1 ::1/128") return 11;
    if (!ip("addr add 2001:db8:1::5/64 dev lo nodad")) return 12;
    if (!ip("addr add 2001:db8:2::5/48 dev lo nodad")) return 13;
    std::string s = scan_text(src);
    if (s.find("lo:1 ::1/128") == std::string::npos ||
        s.find("2001:db8:1::/64") == std::string::npos ||
        s.find("2001:db8:2::/48") == std::string::npos)
        return 14;
    // The first added address goes: the others keep their names, a new one takes the gap.
    std::string before = s;
    std::string name2 = before.substr(before.rfind("lo:", before.find("2001:db8:2::/48")), 4);
    if (!ip("addr del 2001:db8:1::5/64 dev lo")) return 15;
    if (!ip("addr add 2001:db8:3::5/64 dev lo nodad")) return 16;
    s = scan_text(src);
    if (s.find(name2 + " 2001:db8:2::/48") == std::string::npos) return 17;
    if (s.find("lo:1 ::1/128") == std::string::npos) return 18;
    if (s.find("2001:db8:3::/64") == std::string::npos) return 19;
    if (s.find("2001:db8:1::/64") != std::string::npos) return 20;
    // The loopback interface is reported as such; the own-address query finds the address.
    in6_addr a{};
    inet_pton(AF_INET6, "2001:db8:3::5", &a);
    bool own = false;
    if (netif::is_own_address(a, own) != 0 || !own) return 21;
    inet_pton(AF_INET6, "2001:db8:3::6", &a);
    if (netif::is_own_address(a, own) != 0 || own) return 22;
    std::vector<netif::entry> list;
    src.list(list);
    if (list.empty() || !(list[0].flags & netif::NETIF_LOOPBACK)) return 23;
    unsigned lo = 0, logical = 0, none = 0;
    if (netif::index_of("lo", lo) != 0 || lo == 0) return 24;
    if (netif::index_of("lo:7", logical) != 0 || logical != lo) return 25;
    if (netif::index_of("nosuch0", none) != ENODEV || none != 0) return 26;
    return 0;
}

TEST(netif, LogicalInterfacesKeepTheirNumbers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
    testkit::child c([] {
        if (unshare(CLONE_NEWNET) < 0) _exit(77);
        _exit(check_numbering());
    });
    std::optional<int> status = c.wait(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value()) << "the check hangs";
    ASSERT_TRUE(WIFEXITED(*status));
    if (WEXITSTATUS(*status) == 77) GTEST_SKIP() << "network namespaces are not available here";
    EXPECT_EQ(WEXITSTATUS(*status), 0) << "failed check (see the numbered returns)";
}

}  // namespace
