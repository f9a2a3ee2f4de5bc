// The transport-endpoint questions a service asks about a descriptor it was handed
// (is it an endpoint at all, and of which service type).  On Linux an endpoint is a
// socket: getsockopt(SO_TYPE) answers both questions, SOCK_DGRAM being the
// connectionless service and SOCK_STREAM / SOCK_SEQPACKET the connection-oriented one.
#pragma once

namespace xti {

// The service type of an endpoint.
enum class service_type {
    connectionless,       // datagrams (T_CLTS)
    connection_oriented,  // streams (T_COTS / T_COTS_ORD)
    other,                // a socket of another type (raw)
};

// The endpoint state and service type of `fd` (the t_getstate / t_getinfo questions):
// 0 with the type in `type`, or the errno of the failure (ENOTSOCK: not an endpoint,
// EBADF).
int endpoint_of(int fd, service_type& type);

}  // namespace xti
