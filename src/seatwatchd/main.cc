// seatwatchd: the remote-users RPC daemon, started by the service framework on an
// endpoint handed over on descriptor 0, or by hand as a standalone daemon.
#include <fcntl.h>
#include <rpc/rpc.h>
#include <rpc/rpc_com.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "idle_check.h"
#include "rusers_proto.h"
#include "service.h"
#include "settings.h"
#include "xti.h"

namespace {

using seatwatchd::rusers_service;

constexpr int max_record_size = 9000;
constexpr int standalone_closed_fds = 20;
// A datagram reply holds a version-3 list of about a thousand users; the library's
// default send buffer would hold fewer than two hundred.
constexpr u_int max_datagram_reply = 65000;

void open_log() {
    openlog("rusers", LOG_PID, LOG_DAEMON);
}

[[noreturn]] void die(const char* message) {
    syslog(LOG_ERR, "%s", message);
    std::exit(1);
}

[[noreturn]] void run_under_framework(const seatwatchd::settings& s) {
    open_log();
    bool datagram = xti::endpoint_of(0).type == xti::service_type::connectionless;
    netconfig* nconf = nullptr;
    if (const char* provider = std::getenv("NLSPROVIDER")) nconf = getnetconfigent(provider);
    SVCXPRT* transport = svc_tli_create(0, nconf, nullptr, datagram ? max_datagram_reply : 0, 0);
    if (nconf) freenetconfigent(nconf);
    if (!transport) die("cannot create server handle");
    if (!svc_reg(transport, RUSERSPROG, RUSERSVERS_3, rusers_service, nullptr))
        die("unable to register (RUSERSPROG, RUSERSVERS_3).");
    if (!svc_reg(transport, RUSERSPROG, RUSERSVERS_IDLE, rusers_service, nullptr))
        die("unable to register (RUSERSPROG, RUSERSVERS_IDLE).");
    if (seatwatchd::serve_with_idle_check(s.idle_seconds)) std::exit(0);
    die("the service loop returned");
}

[[noreturn]] void run_standalone() {
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("seatwatchd: cannot fork");
        std::exit(1);
    }
    if (pid > 0) std::exit(0);
    for (int fd = 0; fd < standalone_closed_fds; ++fd) close(fd);
    // The standard descriptors lead nowhere, so that no later socket takes their place.
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd == 0) {
        dup2(0, 1);
        dup2(0, 2);
    }
    setsid();
    open_log();
    if (!svc_create(rusers_service, RUSERSPROG, RUSERSVERS_3, "netpath"))
        die("unable to create (RUSERSPROG, RUSERSVERS_3) for netpath.");
    if (!svc_create(rusers_service, RUSERSPROG, RUSERSVERS_IDLE, "netpath"))
        die("unable to create (RUSERSPROG, RUSERSVERS_IDLE) for netpath.");
    svc_run();
    die("the service loop returned");
}

}  // namespace

int main() {
    // A client that hangs up before its reply is written ends only its own connection.
    signal(SIGPIPE, SIG_IGN);
    seatwatchd::settings s = seatwatchd::settings_from_environment();
    seatwatchd::service_configure(s);
    int maxrec = max_record_size;
    if (!rpc_control(RPC_SVC_CONNMAXREC_SET, &maxrec)) {
        open_log();
        syslog(LOG_ERR, "unable to set maximum RPC record size");
    }
    // Not a transport endpoint (not a socket, or closed): started by hand.
    if (xti::endpoint_of(0).error != 0) run_standalone();
    run_under_framework(s);
}
