// Linux's auxiliary-vector types (elf.h), their names, and the decoders of
// user and group IDs, strings and the x86 capability words.
#include "taskargs/aux_names.h"

#include <elf.h>
#include <grp.h>
#include <pwd.h>

#include <cstdio>

namespace taskargs {
namespace {

// In type order; types the kernel no longer gives are kept so that old cores
// still show names.
const aux_entry table[] = {
    {AT_NULL, "AT_NULL", aux_decoder::none},
    {AT_IGNORE, "AT_IGNORE", aux_decoder::none},
    {AT_EXECFD, "AT_EXECFD", aux_decoder::none},
    {AT_PHDR, "AT_PHDR", aux_decoder::none},
    {AT_PHENT, "AT_PHENT", aux_decoder::none},
    {AT_PHNUM, "AT_PHNUM", aux_decoder::none},
    {AT_PAGESZ, "AT_PAGESZ", aux_decoder::none},
    {AT_BASE, "AT_BASE", aux_decoder::none},
    {AT_FLAGS, "AT_FLAGS", aux_decoder::none},
    {AT_ENTRY, "AT_ENTRY", aux_decoder::none},
    {AT_NOTELF, "AT_NOTELF", aux_decoder::none},
    {AT_UID, "AT_UID", aux_decoder::user},
    {AT_EUID, "AT_EUID", aux_decoder::user},
    {AT_GID, "AT_GID", aux_decoder::group},
    {AT_EGID, "AT_EGID", aux_decoder::group},
    {AT_PLATFORM, "AT_PLATFORM", aux_decoder::string},
    {AT_HWCAP, "AT_HWCAP", aux_decoder::hwcap},
    {AT_CLKTCK, "AT_CLKTCK", aux_decoder::none},
    {AT_FPUCW, "AT_FPUCW", aux_decoder::none},
    {AT_DCACHEBSIZE, "AT_DCACHEBSIZE", aux_decoder::none},
    {AT_ICACHEBSIZE, "AT_ICACHEBSIZE", aux_decoder::none},
    {AT_UCACHEBSIZE, "AT_UCACHEBSIZE", aux_decoder::none},
    {AT_IGNOREPPC, "AT_IGNOREPPC", aux_decoder::none},
    {AT_SECURE, "AT_SECURE", aux_decoder::none},
    {AT_BASE_PLATFORM, "AT_BASE_PLATFORM", aux_decoder::string},
    {AT_RANDOM, "AT_RANDOM", aux_decoder::none},
    {AT_HWCAP2, "AT_HWCAP2", aux_decoder::hwcap2},
    {AT_RSEQ_FEATURE_SIZE, "AT_RSEQ_FEATURE_SIZE", aux_decoder::none},
    {AT_RSEQ_ALIGN, "AT_RSEQ_ALIGN", aux_decoder::none},
    {29, "AT_HWCAP3", aux_decoder::none},
    {30, "AT_HWCAP4", aux_decoder::none},
    {AT_EXECFN, "AT_EXECFN", aux_decoder::string},
    {AT_SYSINFO, "AT_SYSINFO", aux_decoder::none},
    {AT_SYSINFO_EHDR, "AT_SYSINFO_EHDR", aux_decoder::none},
    {AT_L1I_CACHESHAPE, "AT_L1I_CACHESHAPE", aux_decoder::none},
    {AT_L1D_CACHESHAPE, "AT_L1D_CACHESHAPE", aux_decoder::none},
    {AT_L2_CACHESHAPE, "AT_L2_CACHESHAPE", aux_decoder::none},
    {AT_L3_CACHESHAPE, "AT_L3_CACHESHAPE", aux_decoder::none},
    {AT_L1I_CACHESIZE, "AT_L1I_CACHESIZE", aux_decoder::none},
    {AT_L1I_CACHEGEOMETRY, "AT_L1I_CACHEGEOMETRY", aux_decoder::none},
    {AT_L1D_CACHESIZE, "AT_L1D_CACHESIZE", aux_decoder::none},
    {AT_L1D_CACHEGEOMETRY, "AT_L1D_CACHEGEOMETRY", aux_decoder::none},
    {AT_L2_CACHESIZE, "AT_L2_CACHESIZE", aux_decoder::none},
    {AT_L2_CACHEGEOMETRY, "AT_L2_CACHEGEOMETRY", aux_decoder::none},
    {AT_L3_CACHESIZE, "AT_L3_CACHESIZE", aux_decoder::none},
    {AT_L3_CACHEGEOMETRY, "AT_L3_CACHEGEOMETRY", aux_decoder::none},
    {AT_MINSIGSTKSZ, "AT_MINSIGSTKSZ", aux_decoder::none},
};

// x86 AT_HWCAP: the processor's feature word (CPUID leaf 1, EDX), by bit.
const char* const hwcap_bits[32] = {
    "fpu",  "vme",  "de",   "pse", "tsc",  "msr", "pae",   "mce", "cx8",     "apic",  nullptr,
    "sep",  "mtrr", "pge",  "mca", "cmov", "pat", "pse36", "pn",  "clflush", nullptr, "dts",
    "acpi", "mmx",  "fxsr", "sse", "sse2", "ss",  "ht",    "tm",  "ia64",    "pbe"};
// x86 AT_HWCAP2: what the kernel allows user code.
const char* const hwcap2_bits[32] = {"ring3mwait", "fsgsbase"};

// Joins the names of the set bits among the low 32, lowest bit first. A set bit without a name is
// left out silently: 0x401 has bits 0 and 10, but bit 10 is null in hwcap_bits, so the result is
// "fpu ". Both tables must have 32 elements; hwcap2_bits names two and the language fills the rest
// with null.
std::string bits_text(const char* const* names, uint64_t value) {
    std::string text;
    for (int bit = 0; bit < 32; ++bit)
        if ((value >> bit & 1) && names[bit]) {
            text += names[bit];
            text += " | ";
        }
    // " | " after the last name: one blank of it stays.
    if (text.size() > 2) text.resize(text.size() - 2);
    // For hwcap2 value 3 the loop builds "ring3mwait | fsgsbase | " and the cut leaves "ring3mwait
    // | fsgsbase ". With no named bit the text stays empty.
    return text;
}

}  // namespace

// Scans the table from the start and returns a copy of the first match. The name in it points to a
// string literal, so it stays valid for the whole run.
aux_entry aux_entry_for(int64_t type) {
    for (const aux_entry& e : table)
        if (e.type == type) return e;
    // The type is kept so that a caller can still show its number, but name is null here and must
    // be tested before it is printed.
    return {type, nullptr, aux_decoder::none};
}

// The cases work in two ways: string and capability decoders return their text at once, while user
// and group only set name and share the "number(name)" formatting at the end. An empty result
// means there is nothing to add to the raw value. str is looked at only for the string decoder.
std::string aux_decode(aux_decoder decoder, uint64_t value, const std::optional<std::string>& str) {
    const char* name = nullptr;
    switch (decoder) {
        case aux_decoder::user:
            // pw_name lies in storage that a later passwd lookup may overwrite, so it has to be
            // formatted into buf before another lookup is made. The same holds for gr_name below.
            if (passwd* pw = getpwuid(static_cast<uid_t>(value))) name = pw->pw_name;
            break;
        case aux_decoder::group:
            if (group* gr = getgrgid(static_cast<gid_t>(value))) name = gr->gr_name;
            break;
        case aux_decoder::string:
            // A string that could not be supplied decodes to empty text, and a long one is cut to
            // its first 1023 bytes.
            return str ? str->substr(0, 1023) : "";
        case aux_decoder::hwcap:
            return bits_text(hwcap_bits, value);
        case aux_decoder::hwcap2:
            return bits_text(hwcap2_bits, value);
        // The switch has no default, so compilers that check enum switches can point out a decoder
        // that was added without a case.
        case aux_decoder::none:
            return "";
    }
    // An ID without an account or group entry gives no text at all rather than the bare number.
    if (!name) return "";
    char buf[1024];
    // User ID 0 named root gives "0(root)". snprintf cuts the text at 1023 characters if the name
    // is very long.
    std::snprintf(buf, sizeof buf, "%lu(%s)", static_cast<unsigned long>(value), name);
    return buf;
}

}  // namespace taskargs
