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
// (returns false).  The checks run every `idle_seconds` between requests, timed by the
// poll itself: no alarm, since the C library's utmpx functions take over alarm() and
// SIGALRM while they lock the database, which would postpone the checks.
bool serve_with_idle_check(unsigned idle_seconds);

}  // namespace seatwatchd
