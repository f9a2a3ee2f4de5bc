// The trace stream and action trace lines.
#include "in.vectord/trace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "in.vectord/settings.h"
#include "in.vectord/table.h"

namespace vectord {

// A single trace stream, ftrace, is set once: traceon() checks the path and hands the opened file
// to traceonfp(), which also points standard output and error at it. traceaction() writes to the
// stream it is given and flushes after each line.
std::string addr_text(const in6_addr& a) {
    char buf[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, &a, buf, sizeof buf);
    return buf;
}

void print_bit_names(FILE* fp, std::uint32_t bits, const bit_name* names, std::size_t count) {
    bool first = true;
    for (std::size_t i = 0; i < count; ++i) {
        // Bits without an entry in the table are skipped, so a value holding only such bits still
        // prints 0.
        if (!(bits & names[i].bit)) continue;
        std::fprintf(fp, first ? " %s" : "|%s", names[i].name);
        first = false;
    }
    if (first) std::fputs(" 0", fp);
}

void traceonfp(FILE* fp) {
    if (ftrace != nullptr || fp == nullptr) return;
    ftrace = fp;
    // Text still buffered must go to the old destination before dup2() redirects the descriptors.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(fileno(fp), STDOUT_FILENO);
    dup2(fileno(fp), STDERR_FILENO);
}

void traceon(const char* path) {
    if (ftrace != nullptr) return;
    // A device or FIFO named is not opened at all: opening one may block, or act on the
    // device.  What is opened is looked at again, so that whatever took the name in
    // between is refused too, unless it is a regular file.
    struct stat st;
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) return;
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) return;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    FILE* fp = fdopen(fd, "a");
    if (fp == nullptr) {
        ::close(fd);
        return;
    }
    traceonfp(fp);
}

void traceaction(FILE* fp, const char* action, const rt_entry* rt) {
    if (fp == nullptr) return;
    std::time_t t = std::time(nullptr);
    char when[32];
    ctime_r(&t, when);
    // From "Www Mmm dd hh:mm:ss yyyy", skipping 4 drops the weekday and 15 characters end after
    // the seconds.
    std::fprintf(fp, "%.15s %s ", when + 4, action);
    if (rt != nullptr) {
        std::fprintf(fp, "prefix %s/%d ", addr_text(rt->rt_dst).c_str(), rt->rt_prefix_length);
        std::fprintf(fp, "via %s metric %d", addr_text(rt->rt_router).c_str(), rt->rt_metric);
        if (rt->rt_ifp != nullptr) std::fprintf(fp, " if %s", ifname_text(rt->rt_ifp));
        print_state_flags(fp, rt);
    }
    std::fputc('\n', fp);
    std::fflush(fp);
}

}  // namespace vectord
