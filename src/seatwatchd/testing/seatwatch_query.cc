// seatwatch-query: asks a remote-users service one question and prints the answer, one
// record a line; with -n it repeats the call and prints the rate instead; with -H it
// sends that many calls in one write over a TCP connection to the port and hangs up
// without reading the replies.
//   seatwatch-query [-p port] [-t udp|tcp] [-n calls | -H calls] host version procedure
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "seatwatchd/testing/rusers_client.h"
#include "seatwatchd/testing/rusers_wire.h"

namespace {

using namespace seatwatch_client;

// The command line selects one of three paths: a burst of raw calls (-H), a single question with
// its answer printed, or a timed loop (-n). The burst is tried first, so it wins when both options
// are given, and it bypasses the RPC client altogether. The other two share one client handle and
// pass through ask, which matches procedure and version to a typed call. Bad usage exits with 2, a
// failed call or connection with 1.
[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: seatwatch-query [-p port] [-t udp|tcp] [-n calls | -H calls] host "
                 "version procedure\n");
    std::exit(2);
}

// One call; prints its answer when `print`.
clnt_stat ask(CLIENT* c, unsigned version, unsigned long procedure, bool print) {
    clnt_stat st;
    if (procedure == 1) {
        unsigned long n = 0;
        st = call_count(c, &n);
        if (st == RPC_SUCCESS && print) std::printf("%lu\n", n);
    } else if ((procedure == 2 || procedure == 3) && version == 3) {
        std::vector<v3_entry> v;
        st = call_names_v3(c, procedure == 3, &v);
        // No status check is needed here: after a failed call the vector is empty.
        if (print)
            for (const auto& e : v) std::printf("%s\n", format(e).c_str());
    } else if ((procedure == 2 || procedure == 3) && version == 2) {
        std::vector<v2_entry> v;
        st = call_names_v2(c, procedure == 3, &v);
        if (print)
            for (const auto& e : v) std::printf("%s\n", format(e).c_str());
    } else {
        // Any other procedure or version is still sent, so the service's refusal comes back as the
        // status.
        st = call_void(c, procedure);
    }
    return st;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned short port = 0;
    std::string transport = "udp";
    long calls = 0, hang_up_after = 0;
    for (int opt; (opt = getopt(argc, argv, "p:t:n:H:")) != -1;) {
        switch (opt) {
            case 'p':
                port = static_cast<unsigned short>(std::atoi(optarg));
                break;
            case 't':
                transport = optarg;
                break;
            case 'n':
                calls = std::atol(optarg);
                break;
            case 'H':
                hang_up_after = std::atol(optarg);
                break;
            default:
                usage();
        }
    }
    // Options must come before exactly three operands; usage does not return, so the argv reads
    // below stay in range.
    if (argc - optind != 3 || (transport != "udp" && transport != "tcp")) usage();
    std::string host = argv[optind];
    unsigned version = unsigned(std::atoi(argv[optind + 1]));
    unsigned long procedure = std::strtoul(argv[optind + 2], nullptr, 10);

    if (hang_up_after > 0) {
        // The burst does not consult the binder, so the port must be given. The host and -t have
        // no effect on this path.
        if (!port) usage();
        std::string bytes;
        // Transaction ids count up from 1, so each call in the burst has its own.
        for (long i = 0; i < hang_up_after; ++i)
            bytes += seatwatch_wire::as_record(
                seatwatch_wire::encode_call(uint32_t(i + 1), version, procedure));
        if (seatwatch_wire::send_and_hang_up(port, bytes)) return 0;
        std::fprintf(stderr, "seatwatch-query: cannot send the calls\n");
        return 1;
    }

    std::string why;
    client_ptr c =
        port ? open_loopback(port, transport, version) : open_host(host, transport, version, &why);
    if (!c) {
        // Only open_host fills in a reason, so a failed loopback connection gets the general text.
        std::fprintf(stderr, "seatwatch-query: %s\n", why.empty() ? "cannot connect" : why.c_str());
        return 1;
    }
    if (calls <= 0) {
        clnt_stat st = ask(c.get(), version, procedure, true);
        if (st == RPC_SUCCESS) return 0;
        std::fprintf(stderr, "seatwatch-query: %s\n", clnt_sperrno(st));
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    // Creating the handle is left out of the timing, and the first failure ends the run without a
    // rate. The call number reported counts from 0.
    for (long i = 0; i < calls; ++i) {
        clnt_stat st = ask(c.get(), version, procedure, false);
        if (st != RPC_SUCCESS) {
            std::fprintf(stderr, "seatwatch-query: call %ld: %s\n", i, clnt_sperrno(st));
            return 1;
        }
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // For example, 1000 calls in 0.5 s print as 2000 calls/s.
    std::printf("%ld calls in %.3f s: %.0f calls/s\n", calls, s, calls / s);
    return 0;
}
