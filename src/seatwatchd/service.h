// The remote-users dispatcher: procedures 0 to 3 of versions 2 and 3, the version-3
// reply array kept between requests, and the activity and busy flags.
#pragma once

#include "seatwatchd/rusers_proto.h"
#include "seatwatchd/settings.h"

namespace seatwatchd {

// Set at the start of every request; cleared by the idle check.
extern bool rusers_active;
// Set while a request is being answered.
extern bool rusers_busy;

// Called with the descriptor of a request's transport once the request is answered
// (or refused); none when null.
extern void (*rusers_answered)(int fd);

// The settings the dispatcher answers from (taken before the first request).
void service_configure(const settings& s);

// The dispatcher registered for program 100002, versions 2 and 3.
void rusers_service(svc_req* request, SVCXPRT* transport);

// Frees the kept version-3 array (at the end of a process that wants it freed).
void service_release();

}  // namespace seatwatchd
