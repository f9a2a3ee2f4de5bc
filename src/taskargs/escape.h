// Escaping strings for display: the escape letters, octal bytes.
#pragma once

#include <string>

namespace taskargs {

// Byte by byte, as 7-bit ASCII: escape letters for the control characters
// that have one (a backslash stays single unless `backslash`), three octal
// digits for any other byte that is not printable ASCII.
std::string ascii_escape(const std::string& s, bool backslash);

// Character by character in the current locale: escape letters as above,
// printable characters as they are, the bytes of any other character in
// octal; ascii_escape when s is not valid in the locale. Throws fatal when
// the result cannot be turned back into bytes.
std::string wide_escape(const std::string& s, bool backslash);

}  // namespace taskargs
