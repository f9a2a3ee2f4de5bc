// The copy loop, its status waits and its rate reports.
#include "portcopy/copy.h"

#include <libintl.h>
#include <sys/times.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/wholefile/whole_file.h"
#include "portcopy/messages.h"

namespace portcopy {

namespace {

// Copies a job to the port block by block, asking for the port's status before each write and
// holding back while it reports a problem. copy_job drives the loop; wait_for_printer returns only
// once the status is ready, and a short or interrupted write comes back to it before the rest is
// sent. Reports go to the log descriptor through write_all.
constexpr size_t block_size = 1024;

// A report to the log; one the log cannot take is lost, as nobody could read it.
void write_log(int fd, const std::string& text) {
    (void)wholefile::write_whole(fd, text);
}

// Waits while the printer reports a problem, reporting it after every pause.
void wait_for_printer(const copy_settings& s) {
    bool reported = false;
    for (;;) {
        int st = s.status(s.out);
        if (st == ST_READY) break;
        int err = errno;
        char buf[256];
        log_message(s.log, status_text(st, err, buf, sizeof buf));
        reported = true;
        std::this_thread::sleep_for(s.pause);
    }
    if (reported) write_log(s.log, "printer ok\n");
}

}  // namespace

void log_message(int fd, const char* text) {
    write_log(fd, std::string(text) + "\n");
    ::fsync(fd);
}

int copy_job(const copy_settings& s) {
    char buffer[block_size];
    const long hz = ::sysconf(_SC_CLK_TCK);
    for (;;) {
        ssize_t n = ::read(s.in, buffer, sizeof buffer);
        if (n <= 0) return 0;
        struct tms tms;
        clock_t start = s.rate_report ? ::times(&tms) : 0;

        const char* p = buffer;
        size_t left = static_cast<size_t>(n);
        while (left > 0) {
            wait_for_printer(s);
            if (s.timeout) ::alarm(s.timeout);
            ssize_t w = ::write(s.out, p, left);
            int err = w == 0 ? EIO : errno;  // a port that takes nothing is a failed one
            if (s.timeout) ::alarm(0);
            if (w <= 0) {
                char msg[512];
                std::snprintf(
                    msg, sizeof msg,
                    gettext("Write failed (%s);\nperhaps the printer has gone off-line.\n"),
                    error_text(err));
                write_log(s.log, msg);
                if (err != EINTR) ::_exit(129);
                std::this_thread::sleep_for(s.pause);
                continue;
            }
            p += w;
            left -= static_cast<size_t>(w);
        }

        if (s.rate_report && !s.timeout) {
            clock_t now = ::times(&tms);
            if (now > start) {
                double ticks = static_cast<double>(now - start);
                std::string line = std::to_string(static_cast<int>(
                                       1024.0 * static_cast<double>(hz) / ticks + 0.5)) +
                                   " CPS\n";
                write_log(s.log, line);
            }
        }
    }
}

}  // namespace portcopy
