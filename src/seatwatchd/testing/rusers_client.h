// A remote-users client for the tests, the demo and the benchmark: calls procedures of
// versions 2 and 3 and turns the replies into plain records.
#pragma once

#include <rpc/rpc.h>

#include <memory>
#include <string>
#include <vector>

namespace seatwatch_client {

// A version-3 record as received.
struct v3_entry {
    std::string user, line, host;
    int type = 0;
    int time = 0;
    unsigned idle = 0;
};

// A version-2 record as received; each text is its fixed field up to the first NUL.
struct v2_entry {
    std::string line, user, host;
    long time = 0;
    unsigned idle = 0;
};

// Destroys a client handle (and closes its socket).
struct client_deleter {
    void operator()(CLIENT* c) const;
};
using client_ptr = std::unique_ptr<CLIENT, client_deleter>;

// A client of program 100002 version `version` at 127.0.0.1:`port` over "udp" or
// "tcp"; null when it cannot be created (a TCP connection refused).
client_ptr open_loopback(unsigned short port, const std::string& transport, unsigned version);
// A client found through the binder of `host`; null (with the library's reason in
// `why`) when it cannot be created.
client_ptr open_host(const std::string& host, const std::string& transport, unsigned version,
                     std::string* why);

// Procedure 0.
clnt_stat call_null(CLIENT* c);
// A procedure without arguments or results (for procedures the service lacks).
clnt_stat call_void(CLIENT* c, unsigned long procedure);
// Procedure 1: the number of users.
clnt_stat call_count(CLIENT* c, unsigned long* count);
// Procedure 2 (users) or 3 (all entries) of version 3.
clnt_stat call_names_v3(CLIENT* c, bool all, std::vector<v3_entry>* out);
// Procedure 2 or 3 of version 2.
clnt_stat call_names_v2(CLIENT* c, bool all, std::vector<v2_entry>* out);

// One line per record: fields separated by '|'.
std::string format(const v3_entry& e);
std::string format(const v2_entry& e);

}  // namespace seatwatch_client
