// Writes the seed corpus of the request fuzz target (its input format is described
// there): calls of each procedure of both versions and a few the service lacks, as
// datagrams and as records on a connection (whole, in small fragments, pipelined, cut
// short), and calls over a database of the sample logins; each call encoded by the
// RPC library itself.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "seatwatchd/testing/rusers_wire.h"
#include "seatwatchd/testing/utmpx_fixture.h"

namespace {

using seatwatch_wire::as_record;
using seatwatch_wire::encode_call;

constexpr char datagram = 0, stream = 1, with_database = 2;

bool write_seed(const std::string& dir, const std::string& name, const std::string& bytes) {
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (!f) return false;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    return std::fclose(f) == 0;
}

// The sample database's bytes, behind their length.
std::string database_section(const std::string& dir) {
    std::string path = dir + "/.sample-utmp";
    seatwatch_fixture::write_utmpx(path, seatwatch_fixture::sample_logins());
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return std::string{char(bytes.size() >> 8), char(bytes.size() & 0xff)} + bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string dir = argv[1];
    struct call {
        const char* name;
        unsigned long version, procedure;
    } calls[] = {{"v2-null", 2, 0},  {"v2-num", 2, 1}, {"v2-names", 2, 2}, {"v2-all", 2, 3},
                 {"v3-null", 3, 0},  {"v3-num", 3, 1}, {"v3-names", 3, 2}, {"v3-all", 3, 3},
                 {"v3-proc9", 3, 9}, {"v7-null", 7, 0}};
    unsigned xid = 1;
    bool ok = true;
    std::string pipelined;
    for (const call& c : calls) {
        std::string body = encode_call(xid++, c.version, c.procedure);
        std::string name = c.name;
        ok = write_seed(dir, "udp-" + name, datagram + body) && ok;
        ok = write_seed(dir, "tcp-" + name, stream + as_record(body)) && ok;
        ok = write_seed(dir, "tcp-fragments-" + name, stream + as_record(body, 5)) && ok;
        pipelined += as_record(body, 16);
    }
    std::string db = database_section(dir);
    std::string all3 = encode_call(xid++, 3, 3), all2 = encode_call(xid++, 2, 3);
    ok = write_seed(dir, "tcp-pipelined", stream + pipelined) && ok;
    ok = write_seed(dir, "tcp-cut-short", stream + as_record(all3).substr(0, 30)) && ok;
    ok = write_seed(dir, "tcp-huge-mark", stream + std::string("\xff\xff\xff\xff", 4) + all3) && ok;
    ok = write_seed(dir, "db-udp-v3-all", char(datagram | with_database) + db + all3) && ok;
    ok = write_seed(dir, "db-udp-v2-all", char(datagram | with_database) + db + all2) && ok;
    ok = write_seed(dir, "db-tcp-v3-all",
                    char(stream | with_database) + db + as_record(all3) + as_record(all2)) &&
         ok;
    return ok ? 0 : 1;
}
