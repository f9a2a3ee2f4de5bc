// How the tools built on the layer end their run.
#include "platform/grip/tool_end.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace grip_tool {

int count_status(long count) {
    return count > 255 ? 255 : static_cast<int>(count);
}

namespace {

int lost_errno = 0;  // why output was first lost

}  // namespace

void flush_output() {
    errno = 0;
    if (std::fflush(stdout) != 0 && lost_errno == 0) lost_errno = errno != 0 ? errno : EIO;
}

int end_output(const char* prog, int status) {
    flush_output();
    // A stream may lose output without a failed flush (a write on the way).
    if (lost_errno == 0 && std::ferror(stdout)) lost_errno = EIO;
    if (lost_errno == 0) return status;
    std::fprintf(stderr, "%s: write error: %s\n", prog, std::strerror(lost_errno));
    return 1;
}

}  // namespace grip_tool
