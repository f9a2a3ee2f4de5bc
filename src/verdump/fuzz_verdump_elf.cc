// Fuzz target: arbitrary bytes examined as an ELF file under several option sets.
#include <libelf.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "verdump/verdump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::FILE* null = std::fopen("/dev/null", "w");
    static const bool ready = elf_version(EV_CURRENT) != EV_NONE;
    if (!ready || null == nullptr) return 0;
    verdump::sink io{null, null};

    struct option_set {
        int d, r, s, l, v, o, n, c;
        const char* name;
    };
    static const option_set sets[] = {
        {1, 1, 0, 0, 0, 0, 0, 0, nullptr},
        {2, 2, 2, 2, 2, 0, 0, 2, nullptr},
        {2, 0, 2, 0, 0, 2, 2, 0, nullptr},
        {2, 2, 2, 0, 2, 0, 0, 0, "VERS_1.0"},
    };
    for (const auto& o : sets) {
        verdump::settings set;
        set.d_flag = o.d;
        set.r_flag = o.r;
        set.s_flag = o.s;
        set.l_flag = o.l;
        set.v_flag = o.v;
        set.o_flag = o.o;
        set.n_flag = o.n;
        set.c_flag = o.c;
        set.name = o.name;
        // libelf may write to an image it reads from memory: give it a copy.
        std::vector<char> image(data, data + size);
        Elf* elf = elf_memory(image.data(), image.size());
        if (elf == nullptr) return 0;
        verdump::verdump_elf(set, io, elf, "fuzz", true);
        elf_end(elf);
    }
    return 0;
}
