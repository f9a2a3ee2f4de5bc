// Fuzz target: the decoders of record data (the raw records of known layout, and named,
// interrupt, I/O and timer records) on data of any size and content, in a Perl
// interpreter of its own, the way read_tallos calls them.
//
// Input: a selector byte (which decoder), a byte whose low bits give a number put after
// the module and record names (the lookup leaves digits out), and the record's data.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Tallo/tallo_perl.h"

using namespace tallo_perl;

namespace {

PerlInterpreter* interp;
tallo_t record;

struct row {
    const char* module;
    const char* name;
    std::uint8_t type;
};
const row rows[] = {
    {"cpu_stat", "cpu_stat", TALLO_TYPE_RAW},
    {"unix", "var", TALLO_TYPE_RAW},
    {"unix", "flushmeter", TALLO_TYPE_RAW},
    {"unix", "ncstats", TALLO_TYPE_RAW},
    {"unix", "sysinfo", TALLO_TYPE_RAW},
    {"unix", "vminfo", TALLO_TYPE_RAW},
    {"nfs", "mntinfo", TALLO_TYPE_RAW},
    {"unix", "sfmmu_global_stat", TALLO_TYPE_RAW},
    {"unix", "simm-status", TALLO_TYPE_RAW},
    {"unix", "temperature", TALLO_TYPE_RAW},
    {"unix", "temperature override", TALLO_TYPE_RAW},
    {"unix", "ps_shadow", TALLO_TYPE_RAW},
    {"unix", "fault_list", TALLO_TYPE_RAW},
    {"misc", "named", TALLO_TYPE_NAMED},
    {"cpu", "intr", TALLO_TYPE_INTR},
    {"disk", "sda", TALLO_TYPE_IO},
    {"misc", "timer", TALLO_TYPE_TIMER},
};

// Decodes `record` into a fresh value hash, as a read of the record does.
XS_INTERNAL(XS_fuzz_decode) {
    dXSARGS;
    PERL_UNUSED_VAR(items);
    PERL_UNUSED_VAR(cv);
    HV* vals = reinterpret_cast<HV*>(sv_2mortal(reinterpret_cast<SV*>(newHV())));
    switch (record.tl_type) {
        case TALLO_TYPE_RAW:
            if (raw_decoder fn = lookup_raw_tallo_fn(&record))
                fn(aTHX_ vals, &record);
            else
                std::abort();  // every raw row has a decoder, whatever its digits
            break;
        case TALLO_TYPE_NAMED:
            save_named(aTHX_ vals, &record);
            break;
        case TALLO_TYPE_INTR:
            save_intr(aTHX_ vals, &record);
            break;
        case TALLO_TYPE_IO:
            save_io(aTHX_ vals, &record);
            break;
        default:
            save_timer(aTHX_ vals, &record);
            break;
    }
    XSRETURN_EMPTY;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    PERL_SYS_INIT3(argc, argv, nullptr);
    interp = perl_alloc();
    PerlInterpreter* my_perl = interp;
    perl_construct(my_perl);
    static char arg0[] = "", arg1[] = "-e", arg2[] = "0";
    char* args[] = {arg0, arg1, arg2, nullptr};
    if (perl_parse(my_perl, nullptr, 3, args, nullptr) != 0) std::abort();
    newXS("Fuzz::decode", XS_fuzz_decode, __FILE__);
    build_raw_tallo_lookup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 1 << 16) return 0;
    const row& r = rows[data[0] % (sizeof rows / sizeof rows[0])];
    std::vector<unsigned char> bytes(data + 2, data + size);
    // A named value's string holds a pointer the library made: none of the input's.
    if (r.type == TALLO_TYPE_NAMED)
        for (std::size_t at = 0; at + TALLO_NAMED_SIZE <= bytes.size(); at += TALLO_NAMED_SIZE)
            if (bytes[at + 31] == TALLO_DATA_STRING) bytes[at + 31] = TALLO_DATA_CHAR;

    record = tallo_t{};
    unsigned digits = data[1] & 0x1f;
    std::snprintf(record.tl_module, sizeof record.tl_module, "%s", r.module);
    std::snprintf(record.tl_name, sizeof record.tl_name, "%s%u", r.name, digits);
    record.tl_type = r.type;
    record.tl_data = bytes.empty() ? nullptr : bytes.data();
    record.tl_data_size = static_cast<std::uint32_t>(bytes.size());
    record.tl_ndata = r.type == TALLO_TYPE_NAMED ? static_cast<std::uint32_t>(bytes.size() / 48)
                                                 : (data[1] & 0x20 ? 2 : 1);

    PerlInterpreter* my_perl = interp;
    dSP;
    ENTER;
    SAVETMPS;
    PUSHMARK(SP);
    call_pv("Fuzz::decode", G_EVAL | G_DISCARD | G_NOARGS);
    // A record the decoder refuses dies with one of the module's own messages.
    if (SvTRUE(ERRSV) && std::strncmp(SvPV_nolen(ERRSV), "Quorv::Umbrix::Tallo ", 21) != 0)
        std::abort();
    FREETMPS;
    LEAVE;
    return 0;
}
