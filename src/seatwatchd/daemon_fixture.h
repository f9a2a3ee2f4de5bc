// Starting seatwatchd for a test the way the service framework does: with a bound
// datagram socket or a listening stream socket on descriptor 0.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/handle/unique_fd.h"

namespace seatwatch_fixture {

// A loopback socket bound to a free port: "udp" bound, "tcp" listening.
struct endpoint {
    handle::unique_fd fd;
    unsigned short port = 0;
};
endpoint loopback_endpoint(const std::string& transport);

// A daemon started on an endpoint; killed and reaped when the object goes, if it is
// still running.
class activated_daemon {
  public:
    // Runs `program` with `endpoint` as descriptor 0 and the variables `env` added;
    // standard error goes to `err` when it is not -1.
    activated_daemon(const std::string& program, int endpoint,
                     const std::vector<std::pair<std::string, std::string>>& env, int err = -1);
    ~activated_daemon();
    activated_daemon(const activated_daemon&) = delete;
    activated_daemon& operator=(const activated_daemon&) = delete;

    // True once the daemon has ended (it is then reaped), within `limit`.
    bool exited_within(std::chrono::milliseconds limit);
    // The exit status once it has ended; -1 when a signal ended it.
    int status() const { return status_; }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
};

}  // namespace seatwatch_fixture
