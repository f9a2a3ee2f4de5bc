// A test target process: started with its arguments, stopped and reaped when
// the object goes; and a process that traces another.
#pragma once

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/handle/unique_fd.h"
#include "testing/child.h"
#include "testing/run_program.h"

class test_target {
  public:
    // Runs argv[0] with `argv` and the environment `env` (the caller's when
    // empty) in `cwd` (if given), core dumps on with `dump_core`, and waits for
    // its "ready" line.
    test_target(std::vector<std::string> argv, std::vector<std::string> env,
                const std::string& cwd = "", bool dump_core = false) {
        start(std::move(argv), std::move(env), cwd, dump_core);
    }
#ifdef GRIP_TARGET
    // Starts `program` (GRIP_TARGET) with `mode`.
    explicit test_target(const char* mode, const std::string& cwd = "", bool dump_core = false,
                         const char* program = GRIP_TARGET) {
        start({program, mode}, {}, cwd, dump_core);
    }
#endif

    pid_t pid() const {
        return proc_.pid();
    }
    // Writes a byte to the target's standard input.
    void poke() {
        (void)!write(input_.get(), "x", 1);
    }
    bool ready() const {
        return ready_;
    }
    // Waits for the target to end (a core dump of it may take a while): its
    // wait status, -1 when it has not ended in time.
    int wait() {
        return proc_.wait(std::chrono::seconds(60)).value_or(-1);
    }

  private:
    void start(std::vector<std::string> argv, std::vector<std::string> env, const std::string& cwd,
               bool dump_core) {
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        handle::unique_fd out_read(out[0]), out_write(out[1]);
        if (pipe2(in, O_CLOEXEC) != 0) return;
        handle::unique_fd in_read(in[0]);
        input_ = handle::unique_fd(in[1]);
        std::vector<char*> av, ev;
        for (std::string& a : argv) av.push_back(a.data());
        for (std::string& e : env) ev.push_back(e.data());
        av.push_back(nullptr);
        ev.push_back(nullptr);
        proc_ = testkit::child([&] {
            dup2(out_write.get(), 1);
            dup2(in_read.get(), 0);
            if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
            rlim_t core = dump_core ? RLIM_INFINITY : 0;
            rlimit rl{core, core};
            setrlimit(RLIMIT_CORE, &rl);
            if (env.empty())
                execv(av[0], av.data());
            else
                execve(av[0], av.data(), ev.data());
            _exit(127);
        });
        out_write.reset();
        char buf[6] = {};
        size_t got = 0;
        while (got < sizeof buf) {
            ssize_t n = read(out_read.get(), buf + got, sizeof buf - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        ready_ = got == sizeof buf && std::string(buf, 6) == "ready\n";
    }

    testkit::child proc_;
    handle::unique_fd input_;  // closed before the process is stopped
    bool ready_ = false;
};

// The TracerPid the kernel shows for a process; -1 when it is gone.
inline int tracer_pid(pid_t pid) {
    std::string text = testkit::read_file("/proc/" + std::to_string(pid) + "/status");
    size_t at = text.find("TracerPid:");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 10);
}

// A process that traces `pid` (PTRACE_SEIZE) for as long as it runs: its
// wait_ready() is false when it could not.
inline testkit::child tracer_of(pid_t pid) {
    return testkit::child([pid] {
        if (ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) == 0) testkit::child::hold();
    });
}
