// The demangler layer: mangled names demangled, everything else untouched.
#include <gtest/gtest.h>

#include "platform/linkdbg/linkdbg.h"

namespace {

TEST(LinkdbgSymDemangle, DemanglesAndLeavesOtherNamesAlone) {
    struct row {
        const char* in;
        const char* out;
    };
    const row rows[] = {
        {"_ZN2ns5Shape4areaEv", "ns::Shape::area()"},
        {"_Z3addii", "add(int, int)"},
        {"_ZTV5Shape", "vtable for Shape"},
        {"_ZNSt6vectorIiSaIiEE9push_backERKi",
         "std::vector<int, std::allocator<int> >::push_back(int const&)"},
        {"main", "main"},
        {"i", "i"},    // a type code, not a symbol
        {"_Z", "_Z"},  // truncated mangling
        {"_Zjunk!!", "_Zjunk!!"},
        {"GLIBC_2.2.5", "GLIBC_2.2.5"},
        {"", ""},
    };
    for (const auto& r : rows) EXPECT_EQ(linkdbg_sym_demangle(r.in), r.out) << r.in;
    EXPECT_EQ(linkdbg_sym_demangle(nullptr), "");
}

}  // namespace
