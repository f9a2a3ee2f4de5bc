// Starts a daemon on a socket handed over as descriptor 0.
#include "seatwatchd/daemon_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "testing/eventually.h"

namespace seatwatch_fixture {

// Gives a test a bound loopback socket and runs a program on it as a child process. Binding to
// port 0 lets the kernel choose the port, which getsockname reads back. The activated_daemon
// constructor forks and executes, exited_within polls for the end and records the status, and the
// destructor kills a child not yet reaped.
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

activated_daemon::activated_daemon(const std::string& program, int endpoint,
                                   const std::vector<std::pair<std::string, std::string>>& env,
                                   int err) {
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        // dup2 onto another number drops close-on-exec, so descriptor 0 survives execl although
        // loopback_endpoint sets that flag on its socket.
        if (dup2(endpoint, 0) != 0) _exit(127);
        if (err >= 0 && dup2(err, 2) != 2) _exit(127);
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
}

activated_daemon::~activated_daemon() {
    // Once the child is reaped, its number may belong to another process and must not be
    // signalled.
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool activated_daemon::exited_within(std::chrono::milliseconds limit) {
    return testkit::eventually(
        [this] {
            // A second waitpid on a reaped child would fail, so later calls answer from the flag.
            if (reaped_) return true;
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
            reaped_ = true;
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            return true;
        },
        limit, std::chrono::milliseconds(20));
}

}  // namespace seatwatch_fixture
