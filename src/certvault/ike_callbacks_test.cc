// The IKE library's call-back functions each say who they are.
#include <gtest/gtest.h>

#include <cstdio>

#include "certvault/ike_callbacks.h"

namespace {

TEST(IkeCallbacks, EachWritesTheLineNamingItself) {
    EXPECT_EQ(std::size(ike_callbacks), 32u);
    for (const auto& cb : ike_callbacks) {
        testing::internal::CaptureStdout();
        cb.fn();
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string("Function ") + cb.name + " called.\n");
    }
}

}  // namespace
