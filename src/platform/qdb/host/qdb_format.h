// The debugger's printf dialect: C's integer, character and string conversions plus "r"
// (a value in the debugger's radix), with flags, width, precision and size in any order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qdb {

// How wide an integer argument is, as the size letters say.
enum class arg_size { hh, h, none, l, ll };

// Where the formatter takes its arguments from, one at a time in format order.
class format_args {
  public:
    virtual ~format_args() = default;
    // The next integer argument of that size, its bits as passed (sign-extended when
    // narrower than 64 bits).
    virtual int64_t next_integer(arg_size size) = 0;
    // The next string argument (may be null).
    virtual const char* next_string() = 0;
    // The next pointer argument.
    virtual uint64_t next_pointer() = 0;
};

// Widths and precisions above this are taken as this.
constexpr int max_field_width = 65536;

// Formats `format` with arguments from `args`.  A conversion letter the dialect lacks is
// copied out with its "%" and takes no argument.
std::string format(std::string_view format, format_args& args);

}  // namespace qdb
