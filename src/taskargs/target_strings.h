// The strings of a target read out of its memory: the argument vector, the
// environment and the auxiliary vector.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/grip/grip.h"

namespace taskargs {

// A vector of the target: each entry's address and its string, when the
// string could be read.
struct string_list {
    std::vector<uint64_t> addrs;
    std::vector<std::optional<std::string>> strings;
};

// What is read from one target while it is held.
struct target_strings {
    bool is64 = true;
    std::optional<string_list> args;               // none: the vector could not be read
    std::optional<string_list> env;                // none: the environment could not be read
    std::optional<std::vector<grip_auxv_t>> auxv;  // entries before the type-0 one
    std::vector<std::optional<std::string>> aux_strings;
};

// A string of the target at addr; none when it cannot be read. Read with a
// growing buffer, so that a long string comes whole.
std::optional<std::string> read_target_string(grip_handle* h, uint64_t addr);
// `count` pointers at addr in the target's width, widened; as many as could be read.
std::vector<uint64_t> read_pointers(grip_handle* h, uint64_t addr, size_t count, bool is64);

string_list read_args(grip_handle* h, const procfs::psinfo_t& psinfo, bool is64, bool* ok);
string_list read_env(grip_handle* h, const procfs::psinfo_t& psinfo, bool is64, bool* ok);
// The auxiliary vector and the strings of its string-valued entries.
bool read_auxv(grip_handle* h, target_strings& out);

}  // namespace taskargs
