// The test target process: started with a mode, stopped and reaped when the object goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

class test_target {
  public:
    // Starts `program` (GRIP_TARGET) with `mode` in `cwd` (if given) and waits for its "ready".
    explicit test_target(const char* mode, const std::string& cwd = "", bool dump_core = false,
                         const char* program = GRIP_TARGET) {
        int fds[2], in[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        if (pipe2(in, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            dup2(in[0], 0);
            if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
            if (dump_core) {
                rlimit rl{RLIM_INFINITY, RLIM_INFINITY};
                setrlimit(RLIMIT_CORE, &rl);
            }
            execl(program, program, mode, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        close(in[0]);
        input_ = in[1];
        char buf[6] = {};
        size_t got = 0;
        while (got < sizeof buf) {
            ssize_t n = read(fds[0], buf + got, sizeof buf - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        close(fds[0]);
        ready_ = got == sizeof buf && std::string(buf, 6) == "ready\n";
    }
    ~test_target() {
        if (input_ >= 0) close(input_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    test_target(const test_target&) = delete;
    test_target& operator=(const test_target&) = delete;

    pid_t pid() const { return pid_; }
    // Writes a byte to the target's standard input.
    void poke() { (void)!write(input_, "x", 1); }
    bool ready() const { return ready_; }
    // Waits for the target to end (bounded by the test's own time limit).
    int wait() {
        int st = 0;
        waitpid(pid_, &st, 0);
        reaped_ = true;
        return st;
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool ready_ = false;
    bool reaped_ = false;
};
