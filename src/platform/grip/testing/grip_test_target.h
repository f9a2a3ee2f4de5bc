// A test target process: started with its arguments, stopped and reaped when
// the object goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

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
    ~test_target() {
        if (input_ >= 0) close(input_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    test_target(const test_target&) = delete;
    test_target& operator=(const test_target&) = delete;

    pid_t pid() const {
        return pid_;
    }
    // Writes a byte to the target's standard input.
    void poke() {
        (void)!write(input_, "x", 1);
    }
    bool ready() const {
        return ready_;
    }
    // Waits for the target to end (bounded by the test's own time limit).
    int wait() {
        int st = 0;
        waitpid(pid_, &st, 0);
        reaped_ = true;
        return st;
    }

  private:
    void start(std::vector<std::string> argv, std::vector<std::string> env, const std::string& cwd,
               bool dump_core) {
        int fds[2], in[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        if (pipe2(in, O_CLOEXEC) != 0) return;
        std::vector<char*> av, ev;
        for (std::string& a : argv) av.push_back(a.data());
        for (std::string& e : env) ev.push_back(e.data());
        av.push_back(nullptr);
        ev.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            dup2(in[0], 0);
            if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
            rlim_t core = dump_core ? RLIM_INFINITY : 0;
            rlimit rl{core, core};
            setrlimit(RLIMIT_CORE, &rl);
            if (env.empty())
                execv(av[0], av.data());
            else
                execve(av[0], av.data(), ev.data());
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

    pid_t pid_ = -1;
    int input_ = -1;
    bool ready_ = false;
    bool reaped_ = false;
};
