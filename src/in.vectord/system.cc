// The live system behind the daemon.
#include "in.vectord/system.h"

#include <poll.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/route/route_socket.h"

namespace vectord {

class live_system : public system_io {
  public:
    // The facility is given with each message: a failure before openlog still goes to it.
    void log(const std::string& line) override { syslog(LOG_DAEMON | LOG_ERR, "%s", line.c_str()); }
    int route_write(const void* msg, std::size_t len, std::size_t& written) override {
        int err = rtsock.write(msg, len);
        written = err == 0 ? len : 0;
        return err;
    }
    int if_index(const std::string& name, unsigned& index) override {
        return netif::index_of(name, index) == 0 ? 0 : ENXIO;
    }
    int own_address(const in6_addr& addr, bool& own) override {
        return netif::is_own_address(addr, own);
    }
    int list_interfaces(std::vector<netif::entry>& out) override { return source.list(out); }
    int send(int fd, const void* buf, std::size_t len, const sockaddr_in6& to) override {
        if (::sendto(fd, buf, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
            return errno;
        return 0;
    }
    void wait_to_send(int fd, int ms) override {
        // A full queue on the way out shows as a socket that is writable again, a lack of
        // buffer space does not: a short pause then.
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, ms) > 0) ::poll(nullptr, 0, 1);
    }
    void pause(int ms) override { ::poll(nullptr, 0, ms); }
    timeval now() override {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        return tv;
    }
    long random() override { return ::random(); }
    void alarm(unsigned seconds) override { ::alarm(seconds); }

    route::route_socket rtsock;
    netif::source source;
};

namespace {
live_system& live() {
    static live_system* s = new live_system;  // lives until exit; used by signal handlers
    return *s;
}
system_io* current = nullptr;
}  // namespace

system_io& sys() {
    return current ? *current : live();
}

void set_sys(system_io* io) {
    current = io;
}

int open_route_socket() {
    return live().rtsock.open();
}

int remove_earlier_routes() {
    unsigned removed = 0;
    return live().rtsock.remove_protocol_routes(removed);
}

void log_error(const char* fmt, ...) {
    int saved = errno;
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    errno = saved;
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // A message may end in a newline of its own; syslog adds one anyway.
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    sys().log(line);
    errno = saved;
}

}  // namespace vectord
