// A condition that ends the program: its message, already formatted.
#pragma once

#include <stdexcept>
#include <string>

namespace taskargs {

struct fatal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "PROGRAM: WHAT: system error text\n" for the current errno.
std::string error_line(const char* what);

}  // namespace taskargs
