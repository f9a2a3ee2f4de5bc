// A process a test starts and keeps.
#include "testing/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace testkit {

namespace {

// Forks a process whose life is tied to a child object and tells the test, through a pipe, when
// its setup is done. start() keeps the read end in the parent and leaves the write end here for
// ready() in the child. A positive pid_ with collected_ false marks a process still to be reaped;
// signal(), wait() and stop() act only in that state, so no signal goes to an ID that was already
// given back.
int child_ready_fd = -1;  // in the child: the end ready() writes to

}  // namespace

bool child::start() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
        ::close(p[0]);
        child_ready_fd = p[1];
        return false;
    }
    ::close(p[1]);
    ready_fd_ = p[0];
    return true;
}

void child::end_child(int status) {
    ::_exit(status);
}

child child::shell(const std::string& script) {
    return child([&] {
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails, as a successful one does not return.
        end_child(127);
    });
}

child& child::operator=(child&& other) noexcept {
    if (this != &other) {
        // The process held so far must be killed and reaped before pid_ is overwritten, or nothing
        // could reach it again.
        stop();
        pid_ = std::exchange(other.pid_, -1);
        ready_fd_ = std::exchange(other.ready_fd_, -1);
        collected_ = std::exchange(other.collected_, false);
    }
    return *this;
}

bool child::wait_ready(std::chrono::milliseconds limit) {
    if (ready_fd_ < 0) return false;
    pollfd p{ready_fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
    char c;
    // One byte means ready() ran. An exec or exit closes the write end without a byte, so read
    // returns 0 and the answer is false.
    bool ready = ::read(ready_fd_, &c, 1) == 1;
    // Answered: the pipe is of no further use, and a test holding many children keeps
    // no descriptor for each.
    ::close(ready_fd_);
    ready_fd_ = -1;
    return ready;
}

std::optional<int> child::wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0 || collected_) return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            collected_ = true;
            return status;
        }
        if (r < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void child::signal(int sig) const {
    if (pid_ > 0 && !collected_) ::kill(pid_, sig);
}

void child::stop() {
    if (pid_ > 0 && !collected_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        collected_ = true;
    }
    if (ready_fd_ >= 0) ::close(ready_fd_);
    ready_fd_ = -1;
}

void child::ready() {
    if (child_ready_fd < 0) return;
    char c = 'r';
    if (::write(child_ready_fd, &c, 1) != 1) ::_exit(126);
    ::close(child_ready_fd);
    child_ready_fd = -1;
}

void child::hold() {
    ready();
    for (;;) ::pause();
}

}  // namespace testkit
