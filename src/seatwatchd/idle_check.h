// The idle check of a daemon started by the service framework: may it exit?
#pragma once

namespace seatwatchd {

// What an idle check decided.
enum class idle_verdict { keep_serving, exit_now };

// One idle check of the endpoint on descriptor 0: keep serving after new activity,
// while a request is being answered, or while a client connection is open.  Clears
// the activity flag.
idle_verdict idle_check();

}  // namespace seatwatchd
