// Test fixtures: utmpx database files written record by record, and terminal device
// files with chosen access times.
#pragma once

#include <utmpx.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace seatwatch_fixture {

// One login entry; texts longer than their fields are cut, without a terminator.
struct login {
    short type = USER_PROCESS;
    std::string user, line, host;
    int32_t time = 0;
    short exit = 0;  // the exit member of the exit status
};

// Writes `entries` as a utmpx database file at `path` (the records in order).
void write_utmpx(const std::string& path, const std::vector<login>& entries);

// Creates (or updates) the file `path` with last access time `atime`.
void touch_device(const std::string& path, time_t atime);

}  // namespace seatwatch_fixture

namespace seatwatch_fixture {

// The login time of every sample entry.
inline constexpr int32_t sample_time = 1700000000;
// A host name that fills the whole host field.
std::string long_host();
// Sample entries: three users (alice on pts/901, dave on the console, and a user with a
// 32-character name on a long line from a long host), a login process, a user whose
// exit status is 2, a dead process, and two entries without a line or a user.
std::vector<login> sample_logins();
// `n` users: user<i> on pts/<i> from host<i>.example.net, logged in at sample_time + i.
std::vector<login> numbered_users(int n);

}  // namespace seatwatch_fixture
