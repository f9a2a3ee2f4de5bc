// A process a test starts and keeps: killed and reaped, at the latest, when its holder goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace testkit {

class child {
  public:
    child() = default;
    // Forks; the child runs `body` and then ends with status 0. A body that should stay
    // calls child::hold() when it is set up.
    template <class F>
    explicit child(F body) {
        if (start()) return;  // the parent
        body();
        end_child(0);
    }
    // /bin/sh -c `script`.
    static child shell(const std::string& script);

    child(child&& other) noexcept { *this = std::move(other); }
    child& operator=(child&& other) noexcept;
    child(const child&) = delete;
    child& operator=(const child&) = delete;
    ~child() { stop(); }

    pid_t pid() const { return pid_; }
    std::string id() const { return std::to_string(pid_); }

    // Waits until the child has called ready() or hold(), or no longer runs this program
    // (it executed another or ended): true only for the first. Once it has answered, it
    // answers false.
    bool wait_ready(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits at most `limit` for the child to end: its wait status, nothing when it still
    // runs. Once collected, the child is not killed by the holder.
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Sends `sig` to the child, while it has not been collected.
    void signal(int sig) const;
    // Kills the child (SIGKILL) and collects it, if that has not been done.
    void stop();

    // In the child: its setup is done (wait_ready answers true).
    static void ready();
    // In the child: ready(), then wait for ever (until the test kills it).
    [[noreturn]] static void hold();

  private:
    bool start();  // true in the parent
    [[noreturn]] static void end_child(int status);
    pid_t pid_ = -1;
    int ready_fd_ = -1;  // the parent's end of the pipe ready() writes to
    bool collected_ = false;
};

}  // namespace testkit
