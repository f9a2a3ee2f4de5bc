// The service loop of a daemon started by the service framework: it serves requests
// and, every idle period, asks whether it may exit.
#pragma once

namespace seatwatchd {

// What an idle check decided.
enum class idle_verdict { keep_serving, exit_now };

// One idle check of the endpoint on descriptor 0: keep serving after new activity,
// while a request is being answered, or while a client connection is open.  Clears
// the activity flag.
idle_verdict idle_check();

// Serves requests until an idle check decides to exit (returns true) or polling fails
// (returns false).  The SIGALRM handler only notes the tick; the check itself runs in
// the loop between requests.
bool serve_with_idle_check(unsigned idle_seconds);

}  // namespace seatwatchd
