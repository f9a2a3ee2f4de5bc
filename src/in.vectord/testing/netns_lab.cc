// The network-namespace lab of the end-to-end tests.
#include "in.vectord/testing/netns_lab.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "testing/eventually.h"
#include "testing/run_program.h"

namespace vectord::testing {

namespace {
const char* const IP = "/usr/sbin/ip";
}

std::string run_output(const std::vector<std::string>& argv, bool* ok) {
    testkit::run_options opts;
    opts.args.assign(argv.begin() + 1, argv.end());
    opts.timeout = std::chrono::seconds(20);
    testkit::run_result r = testkit::run(argv[0], opts);
    bool good = r.status == 0 && !r.exec_failed;
    if (ok) *ok = good;
    return good ? r.out : "";
}

std::string netns_lab::unavailable() {
    if (geteuid() != 0) return "needs root to make network namespaces";
    if (access(IP, X_OK) != 0) return "needs iproute2 (ip)";
    std::string probe = "vdprobe" + std::to_string(getpid());
    bool ok = false;
    run_output({IP, "netns", "add", probe}, &ok);
    if (!ok) return "network namespaces cannot be made here";
    run_output({IP, "netns", "del", probe});
    return "";
}

netns_lab::netns_lab(const std::string& tag) : prefix_(tag + std::to_string(getpid())) {
    char tmpl[] = "/tmp/vectord-lab.XXXXXX";
    if (mkdtemp(tmpl) != nullptr) dir_ = tmpl;
}

netns_lab::~netns_lab() {
    children_.clear();  // killed and collected before their namespaces go
    for (const std::string& ns : namespaces_) run_output({IP, "netns", "del", ns});
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

std::string netns_lab::add_ns(const std::string& name) {
    std::string ns = prefix_ + name;
    run_output({IP, "netns", "add", ns});
    namespaces_.push_back(ns);
    ip(ns, {"link", "set", "lo", "up"});
    for (const char* k : {"all", "default"})
        run_output({IP, "netns", "exec", ns, "sysctl", "-qw",
                    std::string("net.ipv6.conf.") + k + ".accept_dad=0"});
    return ns;
}

void netns_lab::link(const std::string& ns1, const std::string& if1, const std::string& ns2,
                     const std::string& if2) {
    run_output(
        {IP, "link", "add", if1, "netns", ns1, "type", "veth", "peer", "name", if2, "netns", ns2});
    for (const auto& [ns, ifname] : {std::pair{ns1, if1}, std::pair{ns2, if2}}) {
        run_output({IP, "netns", "exec", ns, "sysctl", "-qw",
                    "net.ipv6.conf." + ifname + ".accept_dad=0"});
        ip(ns, {"link", "set", ifname, "up"});
    }
    // The link-local addresses come when the kernel sees the carrier, a little later:
    // a daemon started before them would not see the link until its next scan.
    testkit::eventually(
        [&] { return !link_local(ns1, if1).empty() && !link_local(ns2, if2).empty(); },
        std::chrono::seconds(10), std::chrono::milliseconds(20));
}

void netns_lab::stub(const std::string& ns, const std::string& ifname, const std::string& cidr) {
    ip(ns, {"link", "add", ifname, "type", "bridge"});
    run_output(
        {IP, "netns", "exec", ns, "sysctl", "-qw", "net.ipv6.conf." + ifname + ".accept_dad=0"});
    ip(ns, {"link", "set", ifname, "up"});
    ip(ns, {"addr", "add", cidr, "dev", ifname});
}

std::string netns_lab::ip(const std::string& ns, const std::vector<std::string>& args, bool* ok) {
    std::vector<std::string> argv{IP, "-n", ns};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_output(argv, ok);
}

std::string netns_lab::rip_routes(const std::string& ns) {
    return ip(ns, {"-6", "route", "show", "proto", "rip"});
}

std::string netns_lab::link_local(const std::string& ns, const std::string& ifname) {
    std::istringstream in(ip(ns, {"-6", "-o", "addr", "show", "dev", ifname, "scope", "link"}));
    std::string word;
    while (in >> word) {
        if (word == "inet6" && in >> word) return word.substr(0, word.find('/'));
    }
    return "";
}

pid_t netns_lab::start(const std::string& ns, const std::vector<std::string>& argv,
                       const std::string& log) {
    std::vector<std::string> full{IP, "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (auto& a : full) args.push_back(a.data());
    args.push_back(nullptr);
    testkit::child c([&] {
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        execv(IP, args.data());
        _exit(127);
    });
    pid_t pid = c.pid();
    children_.emplace(pid, std::move(c));
    return pid;
}

void netns_lab::signal(pid_t pid, int sig) {
    if (auto it = children_.find(pid); it != children_.end()) it->second.signal(sig);
}

int netns_lab::wait(pid_t pid, int timeout_ms) {
    auto it = children_.find(pid);
    if (it == children_.end()) return -1;
    std::optional<int> status = it->second.wait(std::chrono::milliseconds(timeout_ms));
    if (!status) return -1;
    children_.erase(it);
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

}  // namespace vectord::testing
