// Network namespaces for the daemon's end-to-end tests: namespaces joined by veth pairs,
// stub interfaces with global prefixes, daemons and peers started inside them.
// Everything the lab made is removed when it goes, also when a test fails.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "testing/child.h"

namespace vectord::testing {

class netns_lab {
  public:
    // `tag` names the test; the lab's namespaces are "<tag><pid><name>".
    explicit netns_lab(const std::string& tag);
    ~netns_lab();
    netns_lab(const netns_lab&) = delete;
    netns_lab& operator=(const netns_lab&) = delete;

    // Empty when namespaces can be made here, else why not.
    static std::string unavailable();

    // Makes a namespace (loopback up, duplicate address detection off); returns its name.
    std::string add_ns(const std::string& name);
    // Joins two namespaces by a veth pair with these interface names, both ends up.
    void link(const std::string& ns1, const std::string& if1, const std::string& ns2,
              const std::string& if2);
    // An interface (an empty bridge) carrying a global prefix, e.g. "2001:db8:a::1/64".
    void stub(const std::string& ns, const std::string& ifname, const std::string& cidr);
    // Runs "ip -n <ns> <args>"; its standard output, "" on failure.
    std::string ip(const std::string& ns, const std::vector<std::string>& args, bool* ok = nullptr);
    // The kernel's RIP routes of a namespace, one per line.
    std::string rip_routes(const std::string& ns);
    // The link-local address of an interface.
    std::string link_local(const std::string& ns, const std::string& ifname);
    // Starts a program in a namespace with standard output and error to `log`.
    pid_t start(const std::string& ns, const std::vector<std::string>& argv,
                const std::string& log);
    // Sends a signal to a started program.
    void signal(pid_t pid, int sig);
    // Waits (bounded) for a started program to end; its exit status, or -1.
    int wait(pid_t pid, int timeout_ms = 10000);
    // A directory for the lab's files.
    const std::string& dir() const { return dir_; }

  private:
    std::string prefix_;
    std::string dir_;
    std::vector<std::string> namespaces_;
    std::map<pid_t, testkit::child> children_;
};

// Runs a program and returns its standard output ("" when it failed).
std::string run_output(const std::vector<std::string>& argv, bool* ok = nullptr);

}  // namespace vectord::testing
