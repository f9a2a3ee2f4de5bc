// The daemon's settings.
#include "in.vectord/settings.h"

#include <arpa/inet.h>

namespace vectord {

// Holds the routing daemon's global settings; settings_reset must run before allrouters is used,
// since static initialization leaves that address zeroed, without family, port or group.
int supplier = 1;
int dopoison = 1;
int install = 1;
int rip6_port = RIP6_PORT;
sockaddr_in6 allrouters{};
int tracing = 0;
FILE* ftrace = nullptr;

void settings_reset() {
    supplier = 1;
    dopoison = 1;
    install = 1;
    rip6_port = RIP6_PORT;
    allrouters = sockaddr_in6{};
    allrouters.sin6_family = AF_INET6;
    allrouters.sin6_port = htons(RIP6_PORT);
    inet_pton(AF_INET6, "ff02::9", &allrouters.sin6_addr);
    tracing = 0;
    ftrace = nullptr;
}

}  // namespace vectord
