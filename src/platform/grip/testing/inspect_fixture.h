// The inspection tools' test process: inspect_target started with the
// arguments and environment a test gives, its library loaded through a
// symbolic link in a private directory; cores of it made by gcore and by the
// kernel; the tools' output split into per-LWP function lists.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/grip/testing/grip_test_target.h"
#include "testing/eventually.h"
#include "testing/run_program.h"

namespace inspect_test {

inline std::string target_path() {
    return testkit::build_dir() + "/tests/inspect_target";
}
// The 32-bit test process; empty when this machine cannot build one.
inline std::string target32_path() {
    std::string path = testkit::build_dir() + "/tests/inspect_target32";
    return access(path.c_str(), X_OK) == 0 ? path : "";
}
inline std::string probe_path() {
    return testkit::build_dir() + "/tests/libinspect_probe.so";
}

// A running inspect_target; killed and reaped when the object goes.
class target {
  public:
    // `args` follow the program path; `env` is the whole environment (the
    // probe's path is added). With `crash` the first argument is "crash" and
    // core dumps are on; the process runs in `dir`.
    target(const std::string& dir, std::vector<std::string> args, std::vector<std::string> env,
           bool crash = false)
        : link_(dir + "/libprobe-link.so") {
        unlink(link_.c_str());
        if (symlink(probe_path().c_str(), link_.c_str()) != 0) return;
        if (crash) args.insert(args.begin(), "crash");
        argv_.push_back(target_path());
        argv_.insert(argv_.end(), args.begin(), args.end());
        env_ = std::move(env);
        env_.push_back("INSPECT_PROBE=" + link_);
        proc_ = std::make_unique<test_target>(argv_, env_, dir, crash);
        ready_ = proc_->ready() && all_asleep();
    }

    bool ready() const { return ready_; }
    pid_t pid() const { return proc_ ? proc_->pid() : -1; }
    std::string pid_text() const { return std::to_string(pid()); }
    const std::vector<std::string>& argv() const { return argv_; }
    const std::vector<std::string>& env() const { return env_; }

    // The thread IDs of the process.
    std::vector<pid_t> threads() const {
        std::vector<pid_t> tids;
        std::error_code ec;
        for (const auto& e :
             std::filesystem::directory_iterator("/proc/" + pid_text() + "/task", ec))
            tids.push_back(static_cast<pid_t>(std::stoi(e.path().filename().string())));
        return tids;
    }
    // Whether all four threads sleep (blocked in their system calls) and none
    // is traced.
    bool all_asleep() const {
        return testkit::eventually([&] {
            std::vector<pid_t> tids = threads();
            if (tids.size() != 4) return false;
            for (pid_t t : tids)
                if (testkit::process_state(t) != 'S') return false;
            return tracer() == 0;
        });
    }
    // The TracerPid the kernel shows; -1 when unreadable.
    int tracer() const { return tracer_pid(pid()); }
    // Makes the process crash (dumping core in its directory) and reaps it.
    void crash() {
        proc_->poke();
        proc_->wait();
    }

  private:
    std::string link_;
    std::vector<std::string> argv_, env_;
    std::unique_ptr<test_target> proc_;
    bool ready_ = false;
};

// The statically linked test process (GRIP_STATIC_TARGET), asleep in pause.
class static_target {
  public:
    explicit static_target(const char* path)
        : proc_(std::vector<std::string>{path}, std::vector<std::string>{}) {
        ready_ = proc_.ready() &&
                 testkit::eventually([&] { return testkit::process_state(proc_.pid()) == 'S'; });
    }
    bool ready() const { return ready_; }
    std::string pid_text() const { return std::to_string(proc_.pid()); }

  private:
    test_target proc_;
    bool ready_ = false;
};

// Runs one of the built tools with `args`.
inline testkit::run_result run_tool(const std::string& name, std::vector<std::string> args,
                                    std::chrono::seconds limit = std::chrono::seconds(60)) {
    testkit::run_options o;
    o.args = std::move(args);
    o.timeout = limit;
    return testkit::run(testkit::bin_path(name), o);
}

// Runs a built tool with its standard output on /dev/full.
inline testkit::run_result run_tool_into_full(const std::string& name,
                                              const std::vector<std::string>& args) {
    std::string line = "exec " + testkit::bin_path(name);
    for (const std::string& a : args) line += " '" + a + "'";
    testkit::run_options o;
    o.args = {"-c", line + " >/dev/full"};
    o.timeout = std::chrono::seconds(60);
    return testkit::run("/bin/sh", o);
}

// Operands none of which can be examined, one more than an exit status holds.
inline std::vector<std::string> failing_operands(const std::string& dir) {
    std::vector<std::string> args;
    for (int i = 0; i < 256; ++i) args.push_back(dir + "/missing-" + std::to_string(i));
    return args;
}

// Writes a core of a live process with gcore; its path, empty on failure.
inline std::string gcore(const std::string& dir, pid_t pid) {
    testkit::run_options o;
    o.args = {"-o", dir + "/gcore", std::to_string(pid)};
    o.timeout = std::chrono::seconds(60);
    testkit::run_result r = testkit::run("/usr/bin/gcore", o);
    std::string path = dir + "/gcore." + std::to_string(pid);
    return r.status == 0 && access(path.c_str(), R_OK) == 0 ? path : "";
}

// What a listing holds per LWP (0 for a listing without LWP headers).
template <class T>
using per_lwp = std::map<int, T>;
using stacks = per_lwp<std::vector<std::string>>;

// Walks a listing: `header` lines (LWP ID in group 1) start an LWP, and each
// `line` match (name in group 1) is handed to `take` for the current one.
template <class Take>
void per_lwp_lines(const std::string& out, const std::regex& header, const std::regex& line,
                   Take take) {
    std::istringstream in(out);
    int lwp = 0;
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_match(text, m, header))
            lwp = std::stoi(m[1]);
        else if (std::regex_match(text, m, line))
            take(lwp, m[1].str().substr(0, m[1].str().find('@')));
    }
}

inline const std::regex& lwp_header() {
    static const std::regex header("^-+  lwp# ([0-9]+)  -+$");
    return header;
}

// taskstack's frame lines: address, symbol, the few arguments a frame has, offset.
inline stacks taskstack_stacks(const std::string& out) {
    static const std::regex frame(
        "^ [0-9a-f]{8}(?:[0-9a-f]{8})? (\\S+) +\\(([0-9a-f]+(, [0-9a-f]+){0,4})?\\)( \\+ "
        "[0-9a-f]+)?$");
    stacks s;
    per_lwp_lines(out, lwp_header(), frame,
                  [&](int lwp, const std::string& name) { s[lwp].push_back(name); });
    return s;
}

// eu-stack's listing, symbol versions left out.
inline stacks eu_stack_stacks(const std::string& out) {
    static const std::regex tid("^TID ([0-9]+):$");
    static const std::regex frame("^#[0-9]+ +0x[0-9a-f]+ (\\S+)$");
    stacks s;
    per_lwp_lines(out, tid, frame,
                  [&](int lwp, const std::string& name) { s[lwp].push_back(name); });
    return s;
}

// taskstack's system-call lines (the call's six arguments): the call's name.
inline per_lwp<std::string> syscall_names(const std::string& out) {
    static const std::regex call(
        "^ [0-9a-f]{8}(?:[0-9a-f]{8})? (\\S+) +\\(([0-9a-f]+, ){5}[0-9a-f]+\\)$");
    per_lwp<std::string> names;
    per_lwp_lines(out, lwp_header(), call,
                  [&](int lwp, const std::string& name) { names[lwp] = name; });
    return names;
}

#ifdef GRIP_TARGET
// A tool run on a process with two threads blocked in read whose main thread
// waits in vfork until its child has read a byte (given when the object
// goes). The tool has 10 seconds: one that waits for the vfork runs out.
struct vfork_run {
    std::unique_ptr<test_target> parent;
    std::string pid;
    testkit::run_result r;

    explicit vfork_run(const std::string& tool) : parent(new test_target("vforkthreads")) {
        pid = std::to_string(parent->pid());
        if (parent->ready() &&
            testkit::eventually([&] { return testkit::process_state(parent->pid()) == 'D'; }))
            r = run_tool(tool, {pid}, std::chrono::seconds(10));
    }
    // Whether the tool ran and ended in time.
    bool answered() const { return r.status >= 0 && !r.timed_out; }
};
#endif

}  // namespace inspect_test
