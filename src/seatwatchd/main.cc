// seatwatchd: the remote-users RPC daemon, started by the service framework on an
// endpoint handed over on descriptor 0, or by hand as a standalone daemon; and the
// framework's steps that register its endpoints with rpcbind and remove them.
#include <fcntl.h>
#include <rpc/rpc.h>
#include <rpc/rpc_com.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/command/command.h"
#include "platform/xti/xti.h"
#include "seatwatchd/detach.h"
#include "seatwatchd/registration.h"
#include "seatwatchd/rusers_proto.h"
#include "seatwatchd/serve_loop.h"
#include "seatwatchd/service.h"
#include "seatwatchd/settings.h"

namespace {

using seatwatchd::rusers_service;

constexpr int max_record_size = 9000;
constexpr int standalone_closed_fds = 20;
// A datagram reply holds a version-3 list of about a thousand users; the library's
// default send buffer would hold fewer than two hundred.
constexpr u_int max_datagram_reply = 65000;

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: seatwatchd [-r transport port | -u transport]\n");
    command::finish(1);
}

void open_log() {
    openlog("rusers", LOG_PID, LOG_DAEMON);
}

// Standard error, unless it is the endpoint itself (inetd hands the endpoint over on
// descriptors 0 to 2 alike): a message there would go to the network.
bool stderr_is_own() {
    struct stat in, err;
    if (fstat(2, &err) != 0) return false;
    return fstat(0, &in) != 0 || in.st_dev != err.st_dev || in.st_ino != err.st_ino;
}

// A start-up failure under the service framework: logged, and said on standard error.
[[noreturn]] void die_framework(const char* message) {
    syslog(LOG_ERR, "%s", message);
    if (stderr_is_own()) command::warnx("%s", message);
    std::exit(1);
}

seatwatchd::loop_settings loop_of(const seatwatchd::settings& s, bool idle_check) {
    seatwatchd::loop_settings loop;
    loop.idle_check = idle_check;
    loop.idle_period = std::chrono::seconds(s.idle_seconds);
    loop.limits.stall = std::chrono::seconds(s.stall_seconds);
    loop.limits.max_open = s.max_connections;
    return loop;
}

[[noreturn]] void run_under_framework(const seatwatchd::settings& s) {
    open_log();
    xti::service_type type = xti::service_type::other;
    bool datagram = xti::endpoint_of(0, type) == 0 && type == xti::service_type::connectionless;
    netconfig* nconf = nullptr;
    if (const char* provider = std::getenv("NLSPROVIDER")) nconf = getnetconfigent(provider);
    SVCXPRT* transport = svc_tli_create(0, nconf, nullptr, datagram ? max_datagram_reply : 0, 0);
    if (nconf) freenetconfigent(nconf);
    if (!transport) die_framework("cannot create server handle");
    if (!svc_reg(transport, RUSERSPROG, RUSERSVERS_3, rusers_service, nullptr))
        die_framework("unable to register (RUSERSPROG, RUSERSVERS_3).");
    if (!svc_reg(transport, RUSERSPROG, RUSERSVERS_IDLE, rusers_service, nullptr))
        die_framework("unable to register (RUSERSPROG, RUSERSVERS_IDLE).");
    if (seatwatchd::serve(loop_of(s, true))) std::exit(0);
    syslog(LOG_ERR, "the service loop returned");
    std::exit(1);
}

[[noreturn]] void run_standalone(const seatwatchd::settings& s) {
    int report = seatwatchd::detach_with_report();
    for (int fd = 0; fd < standalone_closed_fds; ++fd) close(fd);
    // The standard descriptors lead nowhere, so that no later socket takes their place.
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd == 0) {
        dup2(0, 1);
        dup2(0, 2);
    }
    setsid();
    open_log();
    // The library leaves the reason of a failed registration in its creation error.
    auto die = [report](const char* message) {
        std::string text = message;
        if (rpc_createerr.cf_stat != RPC_SUCCESS) {
            std::string why = clnt_spcreateerror("rpcbind");
            while (!why.empty() && why.back() == '\n') why.pop_back();
            text += " (" + why + ")";
        }
        syslog(LOG_ERR, "%s", text.c_str());
        seatwatchd::report_failure(report, text.c_str());
        std::exit(1);
    };
    if (!svc_create(rusers_service, RUSERSPROG, RUSERSVERS_3, "netpath"))
        die("unable to create (RUSERSPROG, RUSERSVERS_3) for netpath.");
    if (!svc_create(rusers_service, RUSERSPROG, RUSERSVERS_IDLE, "netpath"))
        die("unable to create (RUSERSPROG, RUSERSVERS_IDLE) for netpath.");
    seatwatchd::report_started(report);
    seatwatchd::serve(loop_of(s, false));
    syslog(LOG_ERR, "the service loop returned");
    std::exit(1);
}

// seatwatchd -r transport port, seatwatchd -u transport.
[[noreturn]] void run_registration(bool add, const std::string& transport, const char* port) {
    unsigned long number = 0;
    if (add) {
        char* end = nullptr;
        errno = 0;
        number = std::strtoul(port, &end, 10);
        if (*port < '0' || *port > '9' || *end != '\0' || errno != 0 || number == 0 ||
            number > 65535)
            usage();
    }
    if (transport != "udp" && transport != "tcp") usage();
    std::string failure = add ? seatwatchd::register_endpoints(transport, (unsigned short)number)
                              : seatwatchd::unregister_endpoints(transport);
    if (failure.empty()) command::finish(0);
    command::diex(1, "%s", failure.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    command::set_name_from(argc > 0 ? argv[0] : nullptr, "seatwatchd");
    // A client that hangs up before its reply is written ends only its own connection.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGPIPE, &ignore, nullptr) != 0) command::die(1, "cannot ignore SIGPIPE");
    opterr = 0;
    int mode = 0;
    for (int opt; (opt = getopt(argc, argv, "+ru")) != -1;) {
        if ((opt != 'r' && opt != 'u') || mode != 0) usage();
        mode = opt;
    }
    int operands = argc - optind;
    if (mode == 'r' && operands == 2) run_registration(true, argv[optind], argv[optind + 1]);
    if (mode == 'u' && operands == 1) run_registration(false, argv[optind], nullptr);
    if (mode != 0 || operands != 0) usage();

    seatwatchd::settings s = seatwatchd::settings_from_environment();
    seatwatchd::service_configure(s);
    int maxrec = max_record_size;
    if (!rpc_control(RPC_SVC_CONNMAXREC_SET, &maxrec)) {
        open_log();
        syslog(LOG_ERR, "unable to set maximum RPC record size");
    }
    // Not a transport endpoint (not a socket, or closed): started by hand.
    xti::service_type type = xti::service_type::other;
    if (xti::endpoint_of(0, type) != 0) run_standalone(s);
    run_under_framework(s);
}
