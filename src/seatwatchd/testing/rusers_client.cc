// The remote-users client calls.
#include "seatwatchd/testing/rusers_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <rpc/clnt_soc.h>

#include <cstring>

#include "seatwatchd/rusers_proto.h"

namespace seatwatch_client {
namespace {

// Every remote call here goes through call_for, which sends no arguments; the wrappers choose the
// procedure and the decoder for its result. A handle from open_loopback or open_host is tied to
// one version, and the call_names function used on it must match, because the reply is decoded by
// that version's layout. The name calls let the library allocate the reply, copy it into records
// with strings of their own and then free it.
constexpr timeval call_timeout{10, 0};
// The wait before an unanswered UDP request is sent again; call_timeout bounds the whole call,
// resends included.
constexpr timeval udp_retry{1, 0};
constexpr u_int udp_buffer = 65000;

std::string field(const char* text, size_t width) {
    // A text that fills its field has no NUL, so the scan must stop at the width: "erin_has" in 8
    // bytes yields all 8 characters.
    return std::string(text, strnlen(text, width));
}

// A call without arguments whose result `decode` reads into `result`.
clnt_stat call_for(CLIENT* c, unsigned long procedure, xdrproc_t decode, void* result) {
    return clnt_call(c, procedure, as_xdrproc(xdr_void), nullptr, decode,
                     static_cast<char*>(result), call_timeout);
}

unsigned long names_procedure(bool all) {
    return all ? RUSERSPROC_ALLNAMES : RUSERSPROC_NAMES;
}

}  // namespace

void client_deleter::operator()(CLIENT* c) const {
    clnt_destroy(c);
}

client_ptr open_loopback(unsigned short port, const std::string& transport, unsigned version) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // A nonzero port makes the library go straight there instead of asking the binder.
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With RPC_ANYSOCK the library opens the socket itself, so destroying the handle also closes
    // it.
    int sock = RPC_ANYSOCK;
    CLIENT* c = nullptr;
    if (transport == "tcp")
        c = clnttcp_create(&addr, RUSERSPROG, version, &sock, 0, 0);
    else
        c = clntudp_bufcreate(&addr, RUSERSPROG, version, udp_retry, &sock, udp_buffer, udp_buffer);
    return client_ptr(c);
}

client_ptr open_host(const std::string& host, const std::string& transport, unsigned version,
                     std::string* why) {
    CLIENT* c = clnt_create(host.c_str(), RUSERSPROG, version, transport.c_str());
    if (!c && why) *why = clnt_spcreateerror(host.c_str());
    return client_ptr(c);
}

clnt_stat call_null(CLIENT* c) {
    return call_void(c, NULLPROC);
}

clnt_stat call_void(CLIENT* c, unsigned long procedure) {
    return call_for(c, procedure, as_xdrproc(xdr_void), nullptr);
}

clnt_stat call_count(CLIENT* c, unsigned long* count) {
    u_long n = 0;
    clnt_stat st = call_for(c, RUSERSPROC_NUM, as_xdrproc(xdr_u_long), &n);
    *count = n;
    return st;
}

clnt_stat call_names_v3(CLIENT* c, bool all, std::vector<v3_entry>* out) {
    // The null pointer inside tells the decoder to allocate the array; an uninitialised one would
    // be taken for a buffer to fill.
    utmp_array res{};
    out->clear();
    clnt_stat st = call_for(c, names_procedure(all), as_xdrproc(xdr_utmp_array), &res);
    if (st != RPC_SUCCESS) return st;
    for (u_int i = 0; i < res.utmp_array_len; ++i) {
        const rusers_utmp& r = res.utmp_array_val[i];
        out->push_back({r.ut_user, r.ut_line, r.ut_host, r.ut_type, r.ut_time, r.ut_idle});
    }
    clnt_freeres(c, as_xdrproc(xdr_utmp_array), reinterpret_cast<char*>(&res));
    return st;
}

clnt_stat call_names_v2(CLIENT* c, bool all, std::vector<v2_entry>* out) {
    utmpidlearr res{};
    out->clear();
    clnt_stat st = call_for(c, names_procedure(all), as_xdrproc(xdr_utmpidlearr), &res);
    if (st != RPC_SUCCESS) return st;
    for (int i = 0; i < res.uia_cnt; ++i) {
        const ru_utmp& u = res.uia_arr[i]->ui_utmp;
        out->push_back({field(u.ut_line, sizeof u.ut_line), field(u.ut_name, sizeof u.ut_name),
                        field(u.ut_host, sizeof u.ut_host), u.ut_time, res.uia_arr[i]->ui_idle});
    }
    clnt_freeres(c, as_xdrproc(xdr_utmpidlearr), reinterpret_cast<char*>(&res));
    return st;
}

// For example "alice|pts/901|client.example.net|7|1700000000|60".
std::string format(const v3_entry& e) {
    return e.user + "|" + e.line + "|" + e.host + "|" + std::to_string(e.type) + "|" +
           std::to_string(e.time) + "|" + std::to_string(e.idle);
}

// Unlike the version 3 form, the line comes before the user and there is no type.
std::string format(const v2_entry& e) {
    return e.line + "|" + e.user + "|" + e.host + "|" + std::to_string(e.time) + "|" +
           std::to_string(e.idle);
}

}  // namespace seatwatch_client
