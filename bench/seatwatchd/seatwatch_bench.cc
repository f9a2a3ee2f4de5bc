// seatwatch-bench: the remote-users service's request rate for procedure 2 of version 3
// over UDP and TCP on loopback, with a database of 1,000 users, and the daemon's peak
// memory; then 2,000 stalled TCP connections (a partial record marker each, then
// silence): the daemon's memory and how soon a new client is answered, with the
// default limit of connections and with the limit as high as it goes.
//   seatwatch-bench DAEMON [seconds per transport]
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "seatwatchd/testing/daemon_fixture.h"
#include "seatwatchd/testing/rusers_client.h"
#include "seatwatchd/testing/rusers_wire.h"
#include "seatwatchd/testing/utmpx_fixture.h"
#include "testing/run_program.h"

namespace {

using namespace seatwatch_fixture;
using namespace seatwatch_client;

constexpr int entries = 1000;

// The daemon's peak resident set, from its status file; empty when unreadable.
std::string status_field(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) {
            size_t at = line.find_first_not_of(" \t", field.size() + 1);
            return at == std::string::npos ? "" : line.substr(at);
        }
    return "";
}
std::string peak_memory(pid_t pid) {
    return " " + status_field(pid, "VmHWM");
}

// 2,000 stalled connections, then one client's call.  False when the call fails.
bool stalled(const std::string& daemon_path, const std::string& db, const std::string& limit) {
    constexpr int connections = 2000;
    endpoint ep = loopback_endpoint("tcp");
    std::vector<std::pair<std::string, std::string>> env = {{"SEATWATCHD_UTMPX", db}};
    if (!limit.empty()) env.emplace_back("SEATWATCHD_MAX_CONNECTIONS", limit);
    testkit::child d = activated_daemon(daemon_path, ep.fd.get(), env);
    ep.fd.reset();
    std::vector<handle::unique_fd> held;
    for (int i = 0; i < connections; ++i) {
        handle::unique_fd fd = seatwatch_wire::connect_loopback(ep.port);
        if (!fd || !seatwatch_wire::send_all(fd.get(), std::string("\x80\x00", 2))) break;
        held.push_back(std::move(fd));
    }
    auto start = std::chrono::steady_clock::now();
    client_ptr c = open_loopback(ep.port, "tcp", 3);
    unsigned long n = 0;
    bool ok = c && call_count(c.get(), &n) == RPC_SUCCESS;
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Until the daemon has dealt with every connection it was handed.
    if (ok) ok = call_count(c.get(), &n) == RPC_SUCCESS;
    std::printf(
        "%zu stalled connections, limit %s: a new client answered in %.1f ms%s; daemon "
        "memory %s, peak %s\n",
        held.size(), limit.empty() ? "128 (default)" : limit.c_str(), ms,
        ok ? "" : " (the call FAILED)", status_field(d.pid(), "VmRSS").c_str(),
        status_field(d.pid(), "VmHWM").c_str());
    return ok;
}

// Calls for `seconds` over `transport`; prints the rate.  False on a failed call.
bool measure(const std::string& daemon_path, const std::string& db, const std::string& transport,
             double seconds) {
    endpoint ep = loopback_endpoint(transport);
    testkit::child d = activated_daemon(daemon_path, ep.fd.get(), {{"SEATWATCHD_UTMPX", db}});
    ep.fd.reset();
    client_ptr c = open_loopback(ep.port, transport, 3);
    if (!c) {
        std::printf("%s: no client\n", transport.c_str());
        return false;
    }
    std::vector<v3_entry> v;
    if (call_names_v3(c.get(), false, &v) != RPC_SUCCESS || v.size() != entries) {
        std::printf("%s: the reply does not hold %d entries (%zu)\n", transport.c_str(), entries,
                    v.size());
        return false;
    }
    auto start = std::chrono::steady_clock::now();
    auto until = start + std::chrono::duration<double>(seconds);
    long calls = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (call_names_v3(c.get(), false, &v) != RPC_SUCCESS) {
            std::printf("%s: call %ld failed\n", transport.c_str(), calls);
            return false;
        }
        ++calls;
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %ld calls in %.2f s: %.0f requests/s; daemon peak memory:%s\n",
                transport.c_str(), calls, s, calls / s, peak_memory(d.pid()).c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: seatwatch-bench DAEMON [seconds]\n");
        return 2;
    }
    double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    testkit::temp_dir dir;
    std::string db = dir.path() + "/utmp";
    // Every user on a terminal of its own, as logged-in users are: the service looks
    // at each one's device.
    std::vector<handle::unique_fd> terminals;
    std::vector<login> users = numbered_users(entries);
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 8192));
    setrlimit(RLIMIT_NOFILE, &files);
    for (login& u : users) {
        handle::unique_fd pty(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!pty || grantpt(pty.get()) != 0 || unlockpt(pty.get()) != 0) break;
        u.line = std::string(ptsname(pty.get())).substr(5);  // after "/dev/"
        terminals.push_back(std::move(pty));
    }
    std::printf("%zu of the users on terminals of their own\n", terminals.size());
    write_utmpx(db, users);
    // A login database as a running system has it: last changed a while ago.
    struct stat st;
    if (stat(db.c_str(), &st) != 0) return 1;
    while (time(nullptr) <= st.st_ctime + 2) usleep(100000);
    std::printf("procedure 2 of version 3 (RUSERSPROC_NAMES), %d users, one client\n", entries);
    bool ok = measure(argv[1], db, "udp", seconds);
    ok = measure(argv[1], db, "tcp", seconds) && ok;
    ok = stalled(argv[1], db, "") && ok;
    ok = stalled(argv[1], db, "4096") && ok;
    return ok ? 0 : 1;
}
