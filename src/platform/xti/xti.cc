// Endpoint queries answered by the socket layer.
#include "platform/xti/xti.h"

#include <sys/socket.h>

#include <cerrno>

namespace xti {

endpoint_info endpoint_of(int fd) {
    endpoint_info info;
    int type = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) {
        info.error = errno;
        return info;
    }
    switch (type) {
        case SOCK_DGRAM:
            info.type = service_type::connectionless;
            break;
        case SOCK_STREAM:
        case SOCK_SEQPACKET:
            info.type = service_type::connection_oriented;
            break;
        default:
            info.type = service_type::other;
            break;
    }
    return info;
}

}  // namespace xti
