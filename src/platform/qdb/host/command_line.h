// One debugger command line: "[ADDRESS]::NAME [ARGUMENT...]".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qdb {

struct command_line {
    bool has_address = false;
    uint64_t address = 0;
    std::string name;
    std::vector<std::string> args;
};

enum class line_status { ok, blank, no_command, bad_address };

// Splits `text` into its parts.  The address is hexadecimal ("0x" optional), the
// debugger's radix; blank lines and lines starting with "#" are `blank`.
line_status parse_command_line(std::string_view text, command_line& out);

// The value of an argument word when it is a number: "0x" hexadecimal, "0t" decimal,
// or decimal digits.
bool argument_value(std::string_view word, uint64_t& value);

}  // namespace qdb
