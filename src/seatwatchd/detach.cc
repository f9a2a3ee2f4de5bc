// The fork of a daemon started by hand, and the report from child to parent.
#include "seatwatchd/detach.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/command/command.h"
#include "platform/wholefile/whole_file.h"

namespace seatwatchd {
namespace {

// The first byte of the report that says the child serves; any other text is a failure.
constexpr char started_mark = '+';
// The child closes descriptors below this one.
constexpr int first_kept_fd = 20;

[[noreturn]] void wait_for_report(int report, pid_t child) {
    std::string text;
    char buf[512];
    for (;;) {
        ssize_t n = read(report, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, size_t(n));
    }
    if (!text.empty() && text[0] == started_mark) std::exit(0);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (text.empty()) text = "the server ended while starting";
    command::warnx("%s", text.c_str());
    std::exit(1);
}

}  // namespace

int detach_with_report() {
    int p[2];
    int report = -1;
    if (pipe2(p, O_CLOEXEC) == 0) {
        report = fcntl(p[1], F_DUPFD_CLOEXEC, first_kept_fd);
        close(p[1]);
    }
    pid_t pid = report < 0 ? -1 : fork();
    if (pid < 0) {
        command::warn("cannot fork");
        std::exit(1);
    }
    if (pid > 0) {
        close(report);
        wait_for_report(p[0], pid);
    }
    close(p[0]);
    return report;
}

void report_started(int report) {
    // A parent that is gone reads nothing: there is no one left to tell of a failure.
    (void)wholefile::write_whole(report, &started_mark, 1);
    close(report);
}

void report_failure(int report, const char* message) {
    (void)wholefile::write_whole(report, message, std::strlen(message));
    close(report);
}

}  // namespace seatwatchd
