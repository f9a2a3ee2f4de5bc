// liblinkdbg: the link-editor debugging library's symbol-name demangler.
#pragma once

#include <string>

// Returns the printable form of the symbol name `name`: its demangled C++
// form when it is a mangled C++ name the runtime's demangler understands,
// otherwise `name` itself, unchanged. A null name gives the empty string.
std::string linkdbg_sym_demangle(const char* name);
