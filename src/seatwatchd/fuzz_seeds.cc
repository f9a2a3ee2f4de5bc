// Writes the seed corpus of the request fuzz target: one call datagram per file, for
// each procedure of both versions and a few the service lacks, encoded by the RPC
// library itself.
#include <cstdio>
#include <string>

#include "rusers_wire.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    struct call {
        const char* name;
        unsigned long version, procedure;
    } calls[] = {{"v2-null", 2, 0},  {"v2-num", 2, 1}, {"v2-names", 2, 2}, {"v2-all", 2, 3},
                 {"v3-null", 3, 0},  {"v3-num", 3, 1}, {"v3-names", 3, 2}, {"v3-all", 3, 3},
                 {"v3-proc9", 3, 9}, {"v7-null", 7, 0}};
    unsigned xid = 1;
    for (const call& c : calls) {
        std::string body = seatwatch_wire::encode_call(xid++, c.version, c.procedure);
        std::string path = std::string(argv[1]) + "/" + c.name;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return 1;
        std::fwrite(body.data(), 1, body.size(), f);
        if (std::fclose(f) != 0) return 1;
    }
    return 0;
}
