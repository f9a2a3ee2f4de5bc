// Fuzz target: the binary dispatcher table store, read through priocntl and printed as -g
// prints it.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "RTschedadm/dptbl_file.h"
#include "platform/priocntl/priocntl.h"

namespace {

using namespace priocntl_layer;

// One store file, rewritten for each input, in a directory of its own.
const std::string& store_path() {
    static const std::string path = [] {
        char dir[] = "/tmp/fuzz_rt_dptbl.XXXXXX";
        if (!mkdtemp(dir)) abort();
        static std::string made = dir;
        atexit([] {
            unlink((made + "/rt_dptbl").c_str());
            rmdir(made.c_str());
        });
        std::string store = made + "/rt_dptbl";
        setenv("RT_DPTBL_STORE", store.c_str(), 1);
        return store;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = store_path();
    FILE* f = std::fopen(path.c_str(), "we");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) abort();

    pcinfo_t info{};
    std::strcpy(info.pc_clname, "RT");
    if (priocntl(0, 0, PC_GETCID, &info) == -1) abort();
    rtadmin_t adm{nullptr, 0, RT_GETDPSIZE};
    pcadmin_t pc{info.pc_cid, &adm};
    if (priocntl(0, 0, PC_ADMIN, &pc) == -1) return 0;
    if (adm.rt_ndpents <= 0) __builtin_trap();  // a store that is read holds a table
    std::vector<rt_dpent_t> table(static_cast<size_t>(adm.rt_ndpents));
    adm = {table.data(), static_cast<short>(table.size()), RT_GETDPTBL};
    if (priocntl(0, 0, PC_ADMIN, &pc) == -1) return 0;
    static FILE* sink = std::fopen("/dev/null", "we");
    for (unsigned long res : {1000UL, 100UL, 1000000000UL})
        (void)rtsched::print_dptbl(sink, "RTschedadm", table.data(), adm.rt_ndpents, res, 100);
    return 0;
}
