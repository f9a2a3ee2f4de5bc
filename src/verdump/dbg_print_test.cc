// dbg_print: formatted text and a newline on standard output.
#include <gtest/gtest.h>

extern "C" void dbg_print(const char* format, ...);

namespace {

TEST(VerdumpDbgPrint, PrintsTheFormattedLine) {
    testing::internal::CaptureStdout();
    dbg_print("%s: %d", "versions", 3);
    dbg_print("plain");
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "versions: 3\nplain\n");
}

}  // namespace
