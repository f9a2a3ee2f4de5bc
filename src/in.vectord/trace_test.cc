// Tests of the trace file: what `traceon` opens and what it refuses, each in a child
// process, since the trace stream takes over standard output and error.
#include "in.vectord/trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "in.vectord/settings.h"
#include "testing/child.h"
#include "testing/run_program.h"

namespace vectord {
namespace {

// What a child's `traceon` did with the path: 0 no trace stream, 1 a trace stream that
// standard error writes to too, 2 one whose descriptor would leak into a program run.
int traceon_in_child(const std::string& path) {
    testkit::child c([&] {
        settings_reset();
        traceon(path.c_str());
        if (ftrace == nullptr) _exit(0);
        if ((fcntl(fileno(ftrace), F_GETFD) & FD_CLOEXEC) == 0) _exit(2);
        std::fputs("traced\n", stderr);
        std::fflush(stderr);
        _exit(1);
    });
    std::optional<int> status = c.wait(std::chrono::seconds(5));
    if (!status) return -1;  // it hangs
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -2;
}

class trace_file : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vectord-trace.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

// A new file is made; an existing one is appended to, through a symbolic link too (the
// name given is the administrator's own choice).
TEST_F(trace_file, RegularFilesAreAppendedTo) {
    std::string fresh = dir + "/new.log";
    EXPECT_EQ(traceon_in_child(fresh), 1);
    EXPECT_EQ(testkit::read_file(fresh), "traced\n");

    std::string old = dir + "/old.log";
    std::ofstream(old) << "earlier\n";
    EXPECT_EQ(traceon_in_child(old), 1);
    EXPECT_EQ(testkit::read_file(old), "earlier\ntraced\n");

    std::string link = dir + "/link.log";
    ASSERT_EQ(symlink(old.c_str(), link.c_str()), 0);
    EXPECT_EQ(traceon_in_child(link), 1);
    EXPECT_EQ(testkit::read_file(old), "earlier\ntraced\ntraced\n");
}

// What exists and is not a regular file is ignored, without waiting for a reader of a
// FIFO; so is a name that cannot be opened.
TEST_F(trace_file, AnythingElseIsIgnored) {
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string link = dir + "/fifo-link";
    ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
    for (const std::string& path :
         {fifo, link, dir, std::string("/dev/null"), dir + "/missing/dir/x.log"})
        EXPECT_EQ(traceon_in_child(path), 0) << path;
}

}  // namespace
}  // namespace vectord
