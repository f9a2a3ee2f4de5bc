// Tests of tidbit over entries compiled with tic and over damaged files.
#include "portcopy/tidbit.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "testing/run_program.h"

using portcopy::tidbit;

namespace {

// A private terminfo directory with entries compiled from `source` by tic.
class TidbitTest : public testing::Test {
  protected:
    void SetUp() override {
        portcopy::tidbit_forget();
        setenv("TERMINFO", dir.path().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TERMINFO");
        portcopy::tidbit_forget();
    }
    void compile(const std::string& source) {
        std::string ti = dir.write("entries.ti", source);
        testkit::run_options o;
        o.args = {"-o", dir.path(), ti};
        testkit::run_result r = testkit::run("/usr/bin/tic", o);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Writes raw bytes as the entry of `type`.
    void put(const std::string& type, const std::string& bytes) {
        mkdir((dir.path() + "/" + type.substr(0, 1)).c_str(), 0755);
        dir.write(type.substr(0, 1) + "/" + type, bytes);
    }
    // The looked-up value, or -100 - errno on failure.
    int lookup(const char* type, const char* cap = "cps") {
        int v = -99;
        errno = 0;
        if (tidbit(type, cap, &v) != 0) return -100 - errno;
        return v;
    }
    testkit::temp_dir dir;
};

}  // namespace

TEST_F(TidbitTest, NumbersOfCompiledEntries) {
    compile(
        "lp120|printer at 120 cps,\n\tcols#132, lines#66, cps#120,\n"
        "nocps|printer without a rate,\n\tcols#80,\n"
        "cancel|rate cancelled,\n\tcps@, use=lp120,\n"
        "xterm|our own xterm,\n\tcps#77,\n");
    EXPECT_EQ(lookup("lp120"), 120);
    EXPECT_EQ(lookup("lp120", "cols"), 132);
    EXPECT_EQ(lookup("lp120", "lines"), 66);
    EXPECT_EQ(lookup("nocps"), -1);  // beyond the entry's numbers
    EXPECT_EQ(lookup("nocps", "cols"), 80);
    EXPECT_EQ(lookup("cancel"), -1);
    EXPECT_EQ(lookup("cancel", "cols"), 132);
    EXPECT_EQ(lookup("xterm"), 77);  // $TERMINFO before the system's directories
    EXPECT_EQ(lookup("lp120", "nosuch"), -100 - EINVAL);
}

TEST_F(TidbitTest, MissingAndBadEntries) {
    EXPECT_EQ(lookup("no-such-printer"), -100 - ENOENT);
    EXPECT_EQ(lookup("../etc/passwd"), -100 - ENOENT);
    put("empty", "");
    EXPECT_EQ(lookup("empty"), -100 - EBADF);
    std::string header(
        "\x1a\x01\x02\x00\x00\x00\x01\x00\x00\x00\x00\x00"
        "a\0"
        "\x05\x00",
        16);
    put("small", header);
    EXPECT_EQ(lookup("small", "cols"), 5);
    put("big", header + std::string(4095 - header.size() + 1, '\0'));
    EXPECT_EQ(lookup("big", "cols"), -100 - EBADF);
    put("limit", header + std::string(4095 - header.size(), '\0'));
    EXPECT_EQ(lookup("limit", "cols"), 5);
    put("magic", "\x1e\x02" + header.substr(2));
    EXPECT_EQ(lookup("magic", "cols"), -100 - EBADF);
    // More numbers claimed than the file holds.
    put("short", std::string("\x1a\x01\x02\x00\x00\x00\x09\x00\x00\x00\x00\x00"
                             "a\0",
                             14));
    EXPECT_EQ(lookup("short", "cols"), -100 - EBADF);
    // Only regular files are entries: a FIFO (opening it would wait for a writer) and a
    // directory are bad entries, found at once.
    mkdir((dir.path() + "/f").c_str(), 0755);
    ASSERT_EQ(mkfifo((dir.path() + "/f/fifo").c_str(), 0644), 0);
    EXPECT_EQ(lookup("fifo"), -100 - EBADF);
    mkdir((dir.path() + "/d").c_str(), 0755);
    mkdir((dir.path() + "/d/dir").c_str(), 0755);
    EXPECT_EQ(lookup("dir"), -100 - EBADF);
    // This machine's entries in the extended-number format count as bad files.
    unsetenv("TERMINFO");
    if (access("/lib/terminfo/x/xterm-256color", R_OK) == 0) {
        EXPECT_EQ(lookup("xterm-256color"), -100 - EBADF);
    }
    if (access("/lib/terminfo/x/xterm", R_OK) == 0) {
        EXPECT_EQ(lookup("xterm"), -1);
    }
}

TEST_F(TidbitTest, NumbersStartOnAnEvenOffset) {
    // names 3 bytes + 2 booleans = odd: one pad byte before the numbers.
    std::string e(
        "\x1a\x01\x03\x00\x02\x00\x02\x00\x00\x00\x00\x00"
        "ab\0"
        "\x01\x00"
        "\xff"
        "\x10\x00\xfe\xff",
        22);
    put("odd", e);
    EXPECT_EQ(lookup("odd", "cols"), 16);
    EXPECT_EQ(lookup("odd", "it"), -1);  // cancelled
    EXPECT_EQ(portcopy::numeric_cap_index("cps"), 28);
    EXPECT_EQ(portcopy::makepath("/a/", "b"), "/a/b");
    EXPECT_EQ(portcopy::makepath("/a", "b"), "/a/b");
}
