// Starting seatwatchd for a test the way the service framework does: with a bound
// datagram socket or a listening stream socket on descriptor 0.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/handle/unique_fd.h"
#include "testing/child.h"

namespace seatwatch_fixture {

// A loopback socket bound to a free port: "udp" bound, "tcp" listening.
struct endpoint {
    handle::unique_fd fd;
    unsigned short port = 0;
};
endpoint loopback_endpoint(const std::string& transport);

// Runs `program` with `endpoint` as descriptor 0 and the variables `env` added; standard
// error goes to `err` when it is not -1.  The daemon is killed and reaped when the holder
// goes, if it still runs.
testkit::child activated_daemon(const std::string& program, int endpoint,
                                const std::vector<std::pair<std::string, std::string>>& env,
                                int err = -1);

// Waits at most `limit` for the daemon to end: its exit status (-1 when a signal ended
// it), nothing while it still runs.
std::optional<int> exit_within(testkit::child& daemon, std::chrono::milliseconds limit);

}  // namespace seatwatch_fixture
