// Messages and the end of output, as a command's standard error shows them.
#include "platform/command/command.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace {

// Checks the command helpers from outside, by what a process prints and how it exits. in_child
// forks, points the child's standard output at a chosen file and its standard error at a pipe,
// runs the body, and returns the exit status and captured text as an outcome. Since each body runs
// in its own process, the name and the lost-output record it sets do not reach the parent or later
// children.
struct outcome {
    int status = -1;
    std::string err;
};

// Runs `body` in a child whose standard output is `out` and whose standard error is
// captured; the child exits with what body returns.
outcome in_child(const char* out, const std::function<int()>& body) {
    int p[2];
    if (::pipe(p) != 0) return {};
    // Text still buffered at the fork would be copied into the child, and its own flush would
    // write it a second time.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    // The child leaves through _exit and so skips the exit handlers inherited from the test
    // program, unless the body itself ends in finish.
    if (pid == 0) {
        ::close(p[0]);
        ::dup2(p[1], 2);
        int fd = ::open(out, O_WRONLY);
        ::dup2(fd, 1);
        ::_exit(body());
    }
    ::close(p[1]);
    // The parent has just closed its write end; while that stayed open, the read loop would never
    // see end of file. Reading to the end before waitpid keeps a child from blocking on a full
    // pipe.
    outcome o;
    char buf[512];
    ssize_t n;
    while ((n = ::read(p[0], buf, sizeof buf)) > 0) o.err.append(buf, static_cast<size_t>(n));
    ::close(p[0]);
    int status;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal yields -1, which no normal exit status can equal.
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

}  // namespace

TEST(Command, NameIsTheLastComponentOrTheFallback) {
    EXPECT_STREQ(command::base_name("/usr/bin/taskstack", "x"), "taskstack");
    EXPECT_STREQ(command::base_name("taskstack", "x"), "taskstack");
    // A trailing slash gives an empty name and not the fallback, which serves only null or empty
    // input.
    EXPECT_STREQ(command::base_name("dir/", "x"), "");
    EXPECT_STREQ(command::base_name("", "x"), "x");
    EXPECT_STREQ(command::base_name(nullptr, "x"), "x");
}

TEST(Command, MessagesTakeTheNameAndTheErrorTextUnlessTheyEndALine) {
    outcome o = in_child("/dev/null", [] {
        // Must come before set_name_from, as it shows the line without a prefix.
        command::warnx("no prefix yet");
        command::set_name_from("/bin/prog", "fallback");
        errno = ENOENT;
        command::warn("cannot open %s", "f");
        // Set again because the call before may have changed errno; the newline in the format must
        // suppress the error text even so.
        errno = ENOENT;
        command::warn("a whole line\n");
        command::warnx("plain %d", 3);
        command::report(EACCES, "given");
        command::report(0, "no error");
        return 0;
    });
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err,
              "no prefix yet\n"
              "prog: cannot open f: No such file or directory\n"
              "prog: a whole line\n"
              "prog: plain 3\n"
              "prog: given: Permission denied\n"
              "prog: no error\n");
}

TEST(Command, LostOutputIsAWriteErrorAndAFailure) {
    // /dev/full opens normally but fails writes with ENOSPC, while /dev/null takes everything. The
    // rows show that lost output turns 0 into 1 but keeps 2, and that intact output leaves the
    // status alone.
    struct row {
        const char* out;
        int status;
        int expected;
        const char* err;
    } rows[] = {
        {"/dev/full", 0, 1, "prog: write error: No space left on device\n"},
        {"/dev/full", 2, 2, "prog: write error: No space left on device\n"},
        {"/dev/null", 0, 0, ""},
        {"/dev/null", 3, 3, ""},
    };
    for (const row& r : rows) {
        int status = r.status;
        outcome o = in_child(r.out, [status] {
            command::set_name("prog");
            std::fputs("some output\n", stdout);
            return command::end_output(status);
        });
        EXPECT_EQ(o.status, r.expected) << r.out << " " << r.status;
        EXPECT_EQ(o.err, r.err) << r.out << " " << r.status;
    }
}

TEST(Command, DieEndsWithItsStatusAfterTheMessage) {
    outcome o = in_child("/dev/null", [] {
        command::set_name("prog");
        command::diex(4, "bad %s", "value");
        // Not reached when diex ends the process; if it returned, the status would be 0 and the
        // check for 4 would fail.
        return 0;
    });
    EXPECT_EQ(o.status, 4);
    EXPECT_EQ(o.err, "prog: bad value\n");
    // A lost report takes precedence only over success.
    o = in_child("/dev/full", [] {
        command::set_name("prog");
        std::fputs("x\n", stdout);
        // The message is printed before finish flushes standard output, so "bad" precedes the
        // write error.
        command::diex(2, "bad");
        return 0;
    });
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "prog: bad\nprog: write error: No space left on device\n");
}

TEST(Command, CountStatusStopsAt255) {
    EXPECT_EQ(command::count_status(0), 0);
    EXPECT_EQ(command::count_status(3), 3);
    EXPECT_EQ(command::count_status(255), 255);
    EXPECT_EQ(command::count_status(256), 255);
}
