// Starts a daemon on a socket handed over as descriptor 0.
#include "seatwatchd/testing/daemon_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace seatwatch_fixture {

endpoint loopback_endpoint(const std::string& transport) {
    bool tcp = transport == "tcp";
    endpoint e;
    e.fd.reset(socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0));
    if (!e.fd) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(e.fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        getsockname(e.fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("bind");
    // The backlog a socket unit gives its socket by default.
    if (tcp && listen(e.fd.get(), SOMAXCONN) != 0) throw std::runtime_error("listen");
    e.port = ntohs(addr.sin_port);
    return e;
}

testkit::child activated_daemon(const std::string& program, int endpoint,
                                const std::vector<std::pair<std::string, std::string>>& env,
                                int err) {
    return testkit::child([&] {
        if (dup2(endpoint, 0) != 0) _exit(127);
        if (err >= 0 && dup2(err, 2) != 2) _exit(127);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    });
}

std::optional<int> exit_within(testkit::child& daemon, std::chrono::milliseconds limit) {
    std::optional<int> st = daemon.wait(limit);
    if (!st) return std::nullopt;
    return WIFEXITED(*st) ? WEXITSTATUS(*st) : -1;
}

}  // namespace seatwatch_fixture
