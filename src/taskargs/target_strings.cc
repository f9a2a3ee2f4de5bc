// Reading the argument vector, environment and auxiliary vector of a held target.
#include "taskargs/target_strings.h"

#include <elf.h>

#include <cstring>

#include "taskargs/aux_names.h"

namespace taskargs {

std::optional<std::string> read_target_string(grip_handle* h, uint64_t addr) {
    std::vector<char> buf(128);
    for (;;) {
        ssize_t n = grip_read_string(h, buf.data(), buf.size(), addr);
        if (n < 0) return std::nullopt;
        // Only a result shorter than the buffer allows proves that the string ended. With 128
        // bytes, a length of 127 may be a cut string, so it is read again from the start with 256.
        if (static_cast<size_t>(n) < buf.size() - 1)
            return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

// A short read is no error, and a pointer read only in part is dropped: 20 bytes at width 8 give
// two pointers. The result is empty when nothing could be read.
std::vector<uint64_t> read_pointers(grip_handle* h, uint64_t addr, size_t count, bool is64) {
    size_t word = is64 ? 8 : 4;
    std::vector<unsigned char> raw(count * word);
    ssize_t got = count ? grip_read(h, raw.data(), raw.size(), addr) : 0;
    size_t n = got > 0 ? static_cast<size_t>(got) / word : 0;
    std::vector<uint64_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        if (is64) {
            std::memcpy(&out[i], raw.data() + i * 8, 8);
        } else {
            uint32_t w;
            std::memcpy(&w, raw.data() + i * 4, 4);
            out[i] = w;
        }
    }
    return out;
}

namespace {

// Keeps both vectors the same length. A null address and an unreadable string both give no string;
// only the address tells them apart.
string_list strings_at(grip_handle* h, std::vector<uint64_t> addrs) {
    string_list list;
    list.addrs = std::move(addrs);
    for (uint64_t a : list.addrs)
        list.strings.push_back(a ? read_target_string(h, a) : std::nullopt);
    return list;
}

}  // namespace

// An argument count of zero or less reads nothing and so reports failure.
string_list read_args(grip_handle* h, const procfs::psinfo_t& psinfo, bool is64, bool* ok) {
    size_t count = psinfo.pr_argc > 0 ? static_cast<size_t>(psinfo.pr_argc) : 0;
    std::vector<uint64_t> addrs = read_pointers(h, psinfo.pr_argv, count, is64);
    *ok = !addrs.empty();
    return *ok ? strings_at(h, std::move(addrs)) : string_list{};
}

namespace {

// The environment the process uses now: the pointer that setenv, unsetenv and
// clearenv change. The executable holds it where it defines the variable (a
// static program, or a copy relocation of the C library's, which the library
// then uses too); otherwise the C library does. None when no such variable is
// found or it holds an address that cannot be read; 0 for a cleared environment.
std::optional<uint64_t> environment_pointer(grip_handle* h, bool is64) {
    static const struct {
        const char* object;  // null: the executable
        const char* name;
    } places[] = {{nullptr, "_environ"},
                  {nullptr, "__environ"},
                  {nullptr, "environ"},
                  {"libc.so", "__environ"},
                  {"libc.so", "environ"}};
    for (const auto& p : places) {
        grip_sym_t sym;
        if (grip_lookup_by_name(h, p.object, p.name, &sym) != 0) continue;
        std::vector<uint64_t> value = read_pointers(h, sym.st_value, 1, is64);
        if (value.size() != 1) continue;
        if (value[0] == 0 || read_pointers(h, value[0], 1, is64).size() == 1) return value[0];
    }
    return std::nullopt;
}

}  // namespace

string_list read_env(grip_handle* h, const procfs::psinfo_t& psinfo, bool is64, bool* ok) {
    std::optional<uint64_t> used = environment_pointer(h, is64);
    *ok = true;
    if (used == 0u) return string_list{};  // a cleared environment
    uint64_t start = used ? *used : psinfo.pr_envp;
    size_t word = is64 ? 8 : 4;
    size_t count = 0;
    for (uint64_t at = start;;) {
        std::vector<uint64_t> chunk = read_pointers(h, at, 16, is64);
        if (chunk.empty()) {
            *ok = at != start;
            break;
        }
        size_t k = 0;
        while (k < chunk.size() && chunk[k] != 0) ++k;
        count += k;
        if (k < chunk.size()) break;
        at += chunk.size() * word;
    }
    if (!*ok) return string_list{};
    return strings_at(h, read_pointers(h, start, count, is64));
}

bool read_auxv(grip_handle* h, target_strings& out) {
    const grip_auxv_t* v = nullptr;
    if (grip_auxv(h, &v) != 0) return false;
    std::vector<grip_auxv_t> entries;
    for (; v->a_type != AT_NULL; ++v) entries.push_back(*v);
    // One element for each entry, string or not, because the listing uses the same index for both
    // vectors.
    for (const grip_auxv_t& a : entries)
        out.aux_strings.push_back(aux_entry_for(a.a_type).decode == aux_decoder::string
                                      ? read_target_string(h, a.a_val)
                                      : std::nullopt);
    out.auxv = std::move(entries);
    return true;
}

}  // namespace taskargs
