// Endpoint queries answered by the socket layer.
#include "platform/xti/xti.h"

#include <sys/socket.h>

#include <cerrno>

namespace xti {

// Asks the kernel for the socket type and sorts it into a service type. Failure returns errno at
// once and leaves `type` untouched, so callers must check the result before reading it.
int endpoint_of(int fd, service_type& type) {
    int socket_type = 0;
    socklen_t len = sizeof socket_type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &socket_type, &len) != 0) return errno;
    switch (socket_type) {
        case SOCK_DGRAM:
            type = service_type::connectionless;
            break;
        case SOCK_STREAM:
        case SOCK_SEQPACKET:
            type = service_type::connection_oriented;
            break;
        default:
            type = service_type::other;
            break;
    }
    return 0;
}

}  // namespace xti
