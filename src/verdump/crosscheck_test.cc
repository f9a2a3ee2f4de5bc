// verdump against readelf over a sample of this machine's real libraries and
// programs (bench/verdump/run goes over all of them).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/run_program.h"
#include "verdump/testing/crosscheck.h"

namespace {

namespace fs = std::filesystem;

// The files of `names` under `dir` that this machine has (symbolic links resolved),
// so that the sample is the same on every machine that has them.
std::vector<std::string> present(const std::string& dir, std::initializer_list<const char*> names) {
    // Keeps the order of `names` and does not remove duplicates: two links to the same file give
    // two entries.
    std::vector<std::string> out;
    for (const char* n : names) {
        // With an error_code the filesystem calls report a missing file through `ec` instead of
        // throwing, so an absent name is just skipped. It is declared inside the loop, so each
        // name starts with no error.
        std::error_code ec;
        // canonical needs the file to exist and follows every link, so a name such as libz.so.1
        // becomes the path of the real library file behind it.
        fs::path p = fs::canonical(fs::path(dir) / n, ec);
        // A directory or other special file is dropped here, and so is a dangling link, for which
        // `ec` is already set.
        if (!ec && fs::is_regular_file(p, ec)) out.push_back(p.string());
    }
    return out;
}

// Checks the files one after another. It returns void because ASSERT_FALSE leaves the function
// with a plain return; that ends only this helper, not the test that called it, so code placed
// after the call in a test would still run.
void expect_agreement(const std::vector<std::string>& files) {
    // An empty sample, for instance on a machine without the x86_64-linux-gnu directory, fails the
    // test; otherwise the loop would run zero times and the test would pass without comparing
    // anything.
    ASSERT_FALSE(files.empty());
    for (const auto& f : files) {
        // bin_path picks the verdump of the build tree, so that program has to be built before
        // this test runs.
        auto v = verdump_check::crosscheck(testkit::bin_path("verdump"), f);
        // EXPECT rather than ASSERT: a disagreement over one file is recorded with its detail and
        // the remaining files are still compared.
        EXPECT_TRUE(v.agree) << v.detail;
    }
}

// One name found is enough for the sample to count, so a machine that has libc.so.6 but lacks
// libelf.so.1 still runs the test on what it has.
TEST(VerdumpCrosscheck, WellKnownLibrariesAgreeWithReadelf) {
    // The C library and its companions have deep inheritance, hidden
    // versions and many dependencies; libstdc++ has C++ versions.
    expect_agreement(present("/lib/x86_64-linux-gnu",
                             {"libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1",
                              "libelf.so.1", "libz.so.1", "libpthread.so.0", "libdl.so.2"}));
}

// A wider sample with the dynamic linker and the sanitizer runtimes in it. The number in a name is
// part of the match: where only another major version of a library is installed, that entry drops
// out silently and the coverage shrinks without a failure.
TEST(VerdumpCrosscheck, SampleOfSharedLibrariesAgreesWithReadelf) {
    expect_agreement(present("/lib/x86_64-linux-gnu",
                             {"libacl.so.1",       "libattr.so.1",         "libaudit.so.1",
                              "libblkid.so.1",     "libbz2.so.1.0",        "libcap.so.2",
                              "libcrypt.so.1",     "libcrypto.so.3",       "libssl.so.3",
                              "libdw.so.1",        "libasm.so.1",          "libexpat.so.1",
                              "libffi.so.8",       "libgmp.so.10",         "libgnutls.so.30",
                              "libgomp.so.1",      "libgpg-error.so.0",    "libidn2.so.0",
                              "liblzma.so.5",      "libmount.so.1",        "libmpfr.so.6",
                              "libncursesw.so.6",  "libtinfo.so.6",        "libpcre2-8.so.0",
                              "libpam.so.0",       "libreadline.so.8",     "libselinux.so.1",
                              "libsmartcols.so.1", "libsystemd.so.0",      "libudev.so.1",
                              "libuuid.so.1",      "libzstd.so.1",         "libasan.so.8",
                              "libubsan.so.1",     "libresolv.so.2",       "libnss_files.so.2",
                              "librt.so.1",        "libutil.so.1",         "libanl.so.1",
                              "libthread_db.so.1", "libBrokenLocale.so.1", "libc_malloc_debug.so.0",
                              "libmvec.so.1",      "ld-linux-x86-64.so.2", "libtsan.so.2",
                              "liblsan.so.0",      "libquadmath.so.0",     "libatomic.so.1"}));
}

// Programs typically need versions from the libraries they link to rather than define their own,
// so this sample leans on the dependency side of the report. Names with a -12 suffix count only
// where that compiler release is installed.
TEST(VerdumpCrosscheck, SampleOfProgramsAgreesWithReadelf) {
    expect_agreement(present("/usr/bin", {"ls",
                                          "cat",
                                          "cp",
                                          "sort",
                                          "tar",
                                          "gzip",
                                          "bash",
                                          "grep",
                                          "sed",
                                          "find",
                                          "xargs",
                                          "make",
                                          "gcc-12",
                                          "g++-12",
                                          "cpp-12",
                                          "x86_64-linux-gnu-ld.bfd",
                                          "x86_64-linux-gnu-as",
                                          "objdump",
                                          "readelf",
                                          "gdb",
                                          "tmux",
                                          "perl",
                                          "cmake",
                                          "ctest",
                                          "git",
                                          "hyperfine",
                                          "eu-stack",
                                          "eu-readelf",
                                          "locale",
                                          "iconv",
                                          "dpkg",
                                          "apt-get"}));
}

}  // namespace
