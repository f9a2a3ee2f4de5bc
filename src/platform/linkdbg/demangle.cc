// linkdbg_sym_demangle over the C++ runtime's demangler.
#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/linkdbg/linkdbg.h"

namespace {

struct free_deleter {
    void operator()(char* p) const { std::free(p); }
};

}  // namespace

std::string linkdbg_sym_demangle(const char* name) {
    if (name == nullptr) return {};
    // Only names in the Itanium C++ mangling are symbols worth demangling;
    // the runtime would otherwise read plain names such as "i" as types.
    if (std::strncmp(name, "_Z", 2) != 0) return name;
    int status = 0;
    std::unique_ptr<char, free_deleter> out(abi::__cxa_demangle(name, nullptr, nullptr, &status));
    if (status != 0 || !out) return name;
    return out.get();
}
