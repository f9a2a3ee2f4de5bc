// The device-event module in the event daemon host, with real channels and subscribers,
// also built with ThreadSanitizer.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/child.h"
#include "testing/eventually.h"
#include "testing/run_program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Room for one event record.
constexpr size_t OMEN_BUF = 65536;

const std::string LOG_LINE =
    "<3>/devices or /dev may not be current \t\t\t\t(nodelinkd not responding) Run nodelink";

// A module built one way and the host to run it in.
struct build {
    const char* name;
    std::string host, module;
};

void PrintTo(const build& b, std::ostream* os) {
    *os << b.name;
}

std::vector<build> builds() {
    std::vector<build> b = {{"plain", std::string(NODELINK_TEST_DIR) + "/omend_capture",
                             testkit::lib_path("nodelink_mod.so")}};
    if (NODELINK_TSAN)
        b.push_back({"tsan", std::string(NODELINK_TEST_DIR) + "/omend_tsan",
                     std::string(NODELINK_TEST_DIR) + "/nodelink_mod_tsan.so"});
    return b;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A program's arguments and environment, made ready before a fork so that the child only
// executes it.
class exec_args {
  public:
    exec_args(std::vector<std::string> argv, std::vector<std::string> env)
        : argv_(std::move(argv)), env_(std::move(env)) {
        for (auto& a : argv_) av_.push_back(a.data());
        av_.push_back(nullptr);
        for (auto& e : env_) ev_.push_back(e.data());
        ev_.push_back(nullptr);
    }
    [[noreturn]] void exec() const {
        execve(av_[0], av_.data(), ev_.data());
        _exit(127);
    }

  private:
    std::vector<std::string> argv_, env_;
    std::vector<char*> av_, ev_;
};

// This process's environment with `set` added or replacing, as NAME=VALUE strings.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& set) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& kv : set) replaced = replaced || kv.first == name;
        if (!replaced) out.push_back(entry);
    }
    for (const auto& [k, v] : set) out.push_back(k + "=" + v);
    return out;
}

class Nodelink : public ::testing::TestWithParam<build> {
  protected:
    void SetUp() override {
        channel = dir.path() + "/omen/nodelink_event_channel";
        daemon = dir.write("nodelinkd", "#!/bin/sh\necho started >> \"$0.starts\"\n");
        chmod(daemon.c_str(), 0755);
    }

    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"NODELINK_CHANNEL", channel},
                {"NODELINKD", daemon},
                {"SYSLOG_CAPTURE", dir.path() + "/syslog"},
                {"TSAN_OPTIONS", "halt_on_error=1 exitcode=66"}};
    }

    // Starts the host with the module reading events from a pipe, which `finish` closes:
    // then the host unloads the module and ends.  Its standard error goes to a file.
    void start(std::vector<std::string> args) {
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        std::vector<std::string> argv = {GetParam().host};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(GetParam().module);
        const exec_args run(argv, environment_with(env()));
        const std::string err = dir.path() + "/omend.err";
        host = testkit::child([&] {
            dup2(p[0], 0);
            int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 2);
            run.exec();
        });
        close(p[0]);
        host_in = p[1];
    }
    void feed(const std::string& events) {
        ASSERT_EQ(write(host_in, events.data(), events.size()),
                  static_cast<ssize_t>(events.size()));
    }
    testkit::run_result finish() {
        close(host_in);
        testkit::run_result r;
        const std::optional<int> st = host.wait(120s);
        EXPECT_TRUE(st.has_value());
        r.status = st && WIFEXITED(*st) ? WEXITSTATUS(*st) : -1;
        r.err = testkit::read_file(dir.path() + "/omend.err");
        return r;
    }

    // Runs the host with the module; `input` on its standard input.
    testkit::run_result omend(std::vector<std::string> args, const std::string& input = "") {
        testkit::run_options o;
        o.args = std::move(args);
        o.args.push_back(GetParam().module);
        o.env = env();
        o.input = input;
        o.timeout = 120s;
        return testkit::run(GetParam().host, o);
    }

    // A subscriber taking `count` events (or giving up after `quiet` seconds without one),
    // running until the returned thread is joined.
    std::thread subscribe(long count, int quiet, testkit::run_result& into) {
        fs::create_directories(channel);
        std::thread t([this, count, quiet, &into] {
            testkit::run_options o;
            o.args = {channel, std::to_string(count), std::to_string(quiet)};
            o.timeout = 120s;
            into = testkit::run(std::string(NODELINK_TEST_DIR) + "/omensub", o);
        });
        EXPECT_TRUE(testkit::eventually([&] {
            for (const auto& e : fs::directory_iterator(channel))
                if (e.path().filename().string().rfind("sub.", 0) == 0) return true;
            return false;
        }));
        return t;
    }

    void expect_clean(const testkit::run_result& r) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("ThreadSanitizer"), std::string::npos) << r.err;
    }

    std::string starts() const { return testkit::read_file(daemon + ".starts"); }
    std::string syslog() const { return testkit::read_file(dir.path() + "/syslog"); }

    testkit::temp_dir dir;
    std::string channel, daemon;
    testkit::child host;
    int host_in = -1;
};

TEST_P(Nodelink, OnlyDeviceEventsAreForwardedInOrder) {
    testkit::run_result sub;
    std::thread t = subscribe(3, 20, sub);
    start({"-e", "-"});
    feed(
        "EC_devfs ESC_devfs_devi_add /devices/pci@0\n"
        "EC_other ESC_x ignored\n"
        "EC_devfs ESC_devfs_devi_remove /devices/pci@1\n"
        "EC_devfsx ESC_x also ignored\n"
        "EC_devfs ESC_devfs_minor_create /dev/dsk\n");
    t.join();
    expect_clean(finish());
    EXPECT_EQ(sub.out,
              "subscribed\n"
              "EC_devfs ESC_devfs_devi_add /devices/pci@0\n"
              "EC_devfs ESC_devfs_devi_remove /devices/pci@1\n"
              "EC_devfs ESC_devfs_minor_create /dev/dsk\n");
    EXPECT_EQ(sub.status, 0) << sub.err;
    EXPECT_EQ(starts(), "");
    EXPECT_EQ(syslog(), "");
}

// Events come faster than they are sent; those still queued when the module is unloaded
// are attempted on the closed channel, each given up after three tries with one log line.
TEST_P(Nodelink, ManyEventsArriveInOrderAndNoneIsLostUnaccounted) {
    const long n = 10000;
    testkit::run_result sub;
    std::thread t = subscribe(n, 3, sub);
    auto r = omend({"-n", std::to_string(n)});
    t.join();
    expect_clean(r);
    std::vector<std::string> got = lines(sub.out);
    ASSERT_FALSE(got.empty());
    got.erase(got.begin());  // "subscribed"
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], "EC_devfs ESC_devfs_devi_add event " + std::to_string(i));
    size_t logged = lines(syslog()).size();
    EXPECT_EQ(got.size() + logged, static_cast<size_t>(n));
    EXPECT_EQ(starts(), "");  // a closed channel is no reason to start the daemon
}

TEST_P(Nodelink, NoSubscriberStartsTheDaemonThreeTimesAndLogsOncePerEvent) {
    start({"-e", "-"});
    feed("EC_devfs a one\nEC_devfs b two\n");
    EXPECT_TRUE(testkit::eventually([&] { return lines(syslog()).size() == 2; }, 60s));
    expect_clean(finish());
    EXPECT_EQ(lines(starts()).size(), 6u);
    EXPECT_EQ(syslog(), LOG_LINE + "\n" + LOG_LINE + "\n");
}

TEST_P(Nodelink, AlternateRootDropsFailedEventsSilently) {
    auto r = omend({"-R", "/a", "-n", "3"});
    expect_clean(r);
    EXPECT_TRUE(fs::is_directory("/tmp" + channel));  // the alternate channel
    std::error_code ec;
    fs::remove_all("/tmp" + dir.path(), ec);
    EXPECT_EQ(starts(), "");
    EXPECT_EQ(syslog(), "");
    EXPECT_FALSE(fs::exists(channel));
}

TEST_P(Nodelink, UnloadWithAnEmptyQueueAndAStalePublisher) {
    fs::create_directories(channel);
    dir.write("omen/nodelink_event_channel/publisher", "999999\n");  // a publisher long gone
    testkit::run_result sub;
    std::thread t = subscribe(1, 20, sub);
    start({"-e", "-"});
    feed("EC_devfs ESC_devfs_devi_add /devices/x\n");
    t.join();
    expect_clean(finish());
    EXPECT_EQ(sub.out, "subscribed\nEC_devfs ESC_devfs_devi_add /devices/x\n");
    EXPECT_EQ(sub.status, 0) << sub.err;
    EXPECT_FALSE(fs::exists(channel + "/publisher"));  // unbound at unload

    expect_clean(omend({"-n", "0"}));  // nothing queued: unloading returns at once
}

// A subscriber that never reads: its queue fills, the events after fail as full deliveries
// (three attempts, no daemon start, one log line each) without holding the delivery thread
// up, and the host unloads the module and ends as soon as its input does. Every event is
// in the subscriber's queue or logged.
TEST_P(Nodelink, SubscriberThatNeverReadsCannotHoldUpTheUnload) {
    fs::create_directories(channel);
    int sub = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sub, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string path = channel + "/sub.1.0";
    ASSERT_LT(path.size(), sizeof a.sun_path);
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(sub, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const long n = 1000;
    std::string events;
    for (long i = 0; i < n; ++i)
        events += "EC_devfs ESC_devfs_devi_add event " + std::to_string(i) + "\n";
    start({"-e", "-"});
    feed(events);
    EXPECT_TRUE(testkit::eventually([&] { return !syslog().empty(); }, 30s));
    expect_clean(finish());
    size_t queued = 0;
    char buf[OMEN_BUF];
    while (recv(sub, buf, sizeof buf, MSG_DONTWAIT) > 0) ++queued;
    close(sub);
    size_t logged = lines(syslog()).size();
    EXPECT_GT(queued, 0u);
    EXPECT_EQ(queued + logged, static_cast<size_t>(n));
    EXPECT_EQ(starts(), "");
}

INSTANTIATE_TEST_SUITE_P(Builds, Nodelink, ::testing::ValuesIn(builds()),
                         [](const auto& info) { return std::string(info.param.name); });

// A host running with privileges its caller lacks (set-user-ID root, started by nobody)
// never runs a program named by the caller's environment: NODELINKD is not read there, and
// the default program, which is not installed here, is tried instead.
TEST(NodelinkPrivileged, ProgramToStartIsNotTakenFromTheEnvironment) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a set-user-ID host";
    testkit::temp_dir dir;
    ASSERT_FALSE(fs::exists("/usr/lib/nodelink/nodelinkd"));
    // What the unprivileged caller runs must be reachable by it.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string host = dir.path() + "/omend";
    const std::string module = dir.path() + "/nodelink_mod.so";
    fs::copy_file(std::string(NODELINK_TEST_DIR) + "/omend_capture", host);
    fs::copy_file(testkit::lib_path("nodelink_mod.so"), module);
    ASSERT_EQ(chmod(host.c_str(), 04755), 0);
    ASSERT_EQ(chmod(module.c_str(), 0644), 0);
    const std::string marks = dir.path() + "/marks";
    ASSERT_EQ(mkdir(marks.c_str(), 0777), 0);
    ASSERT_EQ(chmod(marks.c_str(), 0777), 0);
    const std::string daemon =
        dir.write("nodelinkd", "#!/bin/sh\necho started >> " + marks + "/starts\n");
    ASSERT_EQ(chmod(daemon.c_str(), 0755), 0);
    const std::string syslog = dir.path() + "/syslog";
    const exec_args run({host, "-e", "-", module},
                        {"PATH=/usr/bin:/bin", "NODELINK_CHANNEL=" + dir.path() + "/channel",
                         "NODELINKD=" + daemon, "SYSLOG_CAPTURE=" + syslog});
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    testkit::child caller([&] {
        dup2(p[0], 0);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
        run.exec();
    });
    close(p[0]);
    // The host runs while its input is open: the event is tried with nobody listening.
    const std::string event = "EC_devfs ESC_devfs_devi_add /devices/x\n";
    EXPECT_EQ(write(p[1], event.data(), event.size()), static_cast<ssize_t>(event.size()));
    EXPECT_TRUE(testkit::eventually([&] { return !testkit::read_file(syslog).empty(); }, 60s));
    close(p[1]);
    const std::optional<int> st = caller.wait(60s);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << *st;
    EXPECT_FALSE(fs::exists(marks + "/starts"));
    EXPECT_EQ(testkit::read_file(syslog), LOG_LINE + "\n");
}

}  // namespace
