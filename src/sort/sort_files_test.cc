// sort with real files: the output guard, signals, temporaries, full file systems,
// descriptor limits and inputs larger than the memory budget.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "sort/testing/sort_test_entries.h"
#include "testing/child.h"
#include "testing/eventually.h"
#include "testing/run_program.h"

namespace {

using namespace std::chrono_literals;

// Random lines of 1-80 printable characters, from a fixed seed.
std::string random_lines(size_t bytes, unsigned seed) {
    // The mt19937 sequence is fixed by the standard and reduced here with % rather than a library
    // distribution, so one seed gives the same text wherever the test runs.
    std::mt19937 gen(seed);
    std::string s;
    // The loop stops only between lines. The last one can start at bytes - 1 and add 80 characters
    // and a newline, ending at bytes + 80, so 100 spare bytes avoid a reallocation.
    s.reserve(bytes + 100);
    while (s.size() < bytes) {
        int n = 1 + int(gen() % 80);
        // ' ' + 0..94 spans the codes 32 to 126, so a line never holds a newline or a NUL of its
        // own.
        for (int i = 0; i < n; i++) s += char(' ' + gen() % 95);
        s += '\n';
    }
    return s;
}

// Records of five fields: name, signed number, month, word, number.
std::string records(size_t lines, unsigned seed) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::mt19937 gen(seed);
    std::string s;
    for (size_t i = 0; i < lines; i++) {
        // One to three copies of one letter from a to h make just 24 names. With 12 months, -k3,3M
        // -k1,1 sees at most 288 key pairs in 200000 records, so nearly all lines tie with others
        // on both keys.
        s += std::string(1 + gen() % 3, char('a' + gen() % 8)) + ' ';
        // The cast to int comes before the subtraction, as the generator's unsigned result would
        // wrap instead of going negative. The range is -100000 to 100000, both included.
        s += std::to_string(int(gen() % 200001) - 100000) + ' ';
        s += std::string(months[gen() % 12]) + ' ';
        s += std::to_string(gen() % 1000) + ' ' + std::to_string(gen() % 100) + '\n';
    }
    return s;
}

// Runs sort to its end and collects status, output and messages. Tests that must act while sort is
// still running use held_sort instead.
testkit::run_result sort_run(const std::vector<std::string>& args, const std::string& tmpdir,
                             const std::string& input = "") {
    testkit::run_options o;
    o.args = args;
    o.input = input;
    // The C locale makes the order that of the bytes, whatever the machine is set to. TMPDIR is
    // the caller's own directory, so whatever is found there afterwards was left by the run.
    o.env = {{"LC_ALL", "C"}, {"TMPDIR", tmpdir}};
    o.timeout = 120s;
    return testkit::run(testkit::bin_path("sort"), o);
}

// A sort whose standard input stays open until the test closes it. Every signal starts
// with its default disposition, but those named in `ignored`.
class held_sort {
  public:
    // Two pipes join the test to sort: the test keeps the write end of its standard input and the
    // read end of its standard error. While the write end is open, a sort that reads "-" cannot
    // reach end of file, which holds it in the merge for as long as a test needs.
    held_sort(const std::vector<std::string>& args, const std::string& tmpdir,
              std::vector<int> ignored = {}) {
        int in[2], err[2];
        // abort() rather than ASSERT, because googletest's fatal assertions return from the
        // function and cannot be used in a constructor.
        if (pipe(in) != 0 || pipe(err) != 0) abort();
        child_ = testkit::child([&] {
            dup2(in[0], 0);
            dup2(err[1], 2);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            // A copy of the write end left open in the child would keep its own standard input
            // from ever reaching end of file, even after close_input().
            close(in[1]);
            close(err[0]);
            // Ignored signals stay ignored across exec, so a runner started with SIGHUP ignored,
            // for example, would pass that on to sort. The calls for SIGKILL and SIGSTOP fail,
            // which does no harm.
            for (int sig = 1; sig < NSIG; sig++) signal(sig, SIG_DFL);
            // This must follow the loop above, which would otherwise set these back to their
            // defaults.
            for (int sig : ignored) signal(sig, SIG_IGN);
            sigset_t none;
            sigemptyset(&none);
            // The signal mask also survives exec: a signal blocked in the runner would stay
            // pending in sort and the tests would wait in vain.
            sigprocmask(SIG_SETMASK, &none, nullptr);
            setenv("LC_ALL", "C", 1);
            setenv("TMPDIR", tmpdir.c_str(), 1);
            std::vector<char*> argv;
            std::string prog = testkit::bin_path("sort");
            argv.push_back(prog.data());
            // execv takes pointers to mutable characters, so the arguments are copied. The copy
            // must not change once the pointers are taken, and it lives until exec replaces the
            // process.
            std::vector<std::string> copy = args;
            for (auto& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(prog.c_str(), argv.data());
            // Reached only if execv fails. _exit skips the exit handlers and buffers inherited
            // from the test, and none of the tests expects 126, so a missing program shows as a
            // wrong status.
            _exit(126);
        });
        // The parent gives up the child's ends, so that each pipe closes when the process using
        // the other side ends.
        close(in[0]);
        close(err[1]);
        input_ = in[1];
        err_ = err[0];
    }
    // Also runs when an ASSERT leaves a test early with sort still waiting for input, so the child
    // must be stopped here. A negative input_ means that close_input() has closed it already.
    ~held_sort() {
        if (input_ >= 0) close(input_);
        child_.stop();
        close(err_);
    }
    void write_input(const std::string& s) {
        // A failed ASSERT returns from this method only; the calling test goes on. The texts
        // written by the tests are a few bytes, which fit in the pipe without blocking.
        ASSERT_EQ(write(input_, s.data(), s.size()), ssize_t(s.size()));
    }
    void close_input() {
        close(input_);
        // Keeps the destructor from closing the number again, which by then may belong to another
        // file.
        input_ = -1;
    }
    // Sends sig and returns how the run ended (see wait_status).
    int stop(int sig) {
        // The wait also covers sort's clean-up, so a caller can look at the output and the
        // temporaries as soon as this returns.
        child_.signal(sig);
        return wait_status();
    }
    // The exit status, minus the signal when a signal ended it, or 1000 when it went on.
    int wait_status() {
        std::optional<int> st = child_.wait(30s);
        // 1000 cannot be mistaken for a real result: exit statuses end at 255 and signals are
        // negative here. An exit with 142 gives 142, a death by SIGINT (2) gives -2.
        if (!st) return 1000;
        return WIFEXITED(*st) ? WEXITSTATUS(*st) : -WTERMSIG(*st);
    }
    // Unlike stop(), does not wait, so a test can send several signals and then let the run
    // continue.
    void send(int sig) { child_.signal(sig); }
    std::string errors() {
        std::string s;
        char buf[4096];
        ssize_t n;
        // Without O_NONBLOCK the loop would hang on a sort that is still running. The price is
        // that it returns what has arrived so far, so call it after wait_status() for the full
        // text. What it reads is consumed.
        fcntl(err_, F_SETFL, O_NONBLOCK);
        while ((n = read(err_, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
        return s;
    }

  private:
    testkit::child child_;
    int input_ = -1;
    int err_ = -1;
};

// Waits (bounded) until cond holds.
template <class F>
bool eventually(F cond) {
    return testkit::eventually(cond, 30s, 10ms);
}

off_t size_of(const std::string& path) {
    struct stat st;
    // -1 for a file that cannot be examined keeps "absent" apart from "empty": tests wait for 0 to
    // see that the output was truncated and expect -1 where it was never created.
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A small tmpfs mounted for one test (root only), unmounted at the end.
class small_fs {
  public:
    small_fs(const std::string& dir, const char* size) : dir_(dir) {
        mkdir(dir.c_str(), 0755);
        std::string opts = std::string("size=") + size;
        // Without root, or where the mount is refused, mounted() stays false and the directory is
        // an ordinary one with no size limit. Tests must check mounted() and skip before relying
        // on the limit.
        mounted_ = geteuid() == 0 && mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) == 0;
    }
    ~small_fs() {
        // MNT_DETACH succeeds even if something still holds a file there, and rmdir needs the
        // mount gone first. Tests declare the temp_dir before the small_fs, so this destructor
        // runs before that of the directory around it.
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
        rmdir(dir_.c_str());
    }
    bool mounted() const { return mounted_; }
    const std::string& path() const { return dir_; }

  private:
    std::string dir_;
    bool mounted_ = false;
};

TEST(SortGuard, SortsInPlace) {
    testkit::temp_dir dir, tmp;
    auto f = dir.write("f", "c\na\nb\n");
    auto r = sort_run({"-o", f, f}, tmp.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testkit::read_file(f), "a\nb\nc\n");
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{});
}

TEST(SortGuard, EmptyOutputInputIsNotGuarded) {
    testkit::temp_dir dir, tmp;
    auto f = dir.write("f", "");
    auto g = dir.write("g", "2\n1\n");
    // f is empty as an input and adds no lines, so the result is the two lines of g, written into
    // f.
    auto r = sort_run({"-o", f, f, g}, tmp.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testkit::read_file(f), "1\n2\n");
}

TEST(SortGuard, OutputNamedTwiceReadsTheCopyBothTimes) {
    testkit::temp_dir dir, tmp;
    auto f = dir.write("f", "b\na\n");
    auto r = sort_run({"-o", f, f, f}, tmp.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // Each line appears twice. Had the second reading come from the truncated file, the result
    // would be just a and b.
    EXPECT_EQ(testkit::read_file(f), "a\na\nb\nb\n");
}

TEST(SortGuard, RestoredWhenTheRunFails) {
    testkit::temp_dir dir, tmp;
    auto f = dir.write("f", "x\ny\n");
    // The merge opens (truncates) the output, then meets a line too long to merge.
    auto r = sort_run({"-m", "-o", f, f, "-"}, tmp.path(), std::string(20000, 'z') + "\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "sort: insufficient memory; use -S option to increase allocation\n");
    // The output was already empty when the run failed, so finding the old lines here means that
    // they were put back.
    EXPECT_EQ(testkit::read_file(f), "x\ny\n");
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{});
}

struct signal_case {
    int sig;
    // As held_sort::wait_status() gives it: 142 is an exit after SIGTERM (127 + 15), while -SIGINT
    // is a process ended by SIGINT itself.
    int status;
};

class SortSignal : public testing::TestWithParam<signal_case> {};

TEST_P(SortSignal, RestoresTheOutputAndRemovesTemporaries) {
    testkit::temp_dir dir, tmp;
    std::string original = random_lines(3 << 20, 7);
    auto f = dir.write("f", original);
    // -S 64k on 3 MB makes runs on disk; the merge then truncates f and waits for stdin.
    held_sort s({"-S", "64k", "-o", f, f, "-"}, tmp.path());
    s.write_input("a\n");
    // More than three files means that sorted runs are on disk, not merely a copy of f. Standard
    // input is still open, so sort cannot finish and remove them before the signal is sent.
    ASSERT_TRUE(eventually([&] { return entries(tmp.path()).size() > 3; }));
    for (const auto& name : entries(tmp.path())) {
        struct stat st;
        // sort may remove a file between the listing and this call, so a failed stat is no error.
        // The mode matters because temporaries hold the content of the input.
        if (stat((tmp.path() + "/" + name).c_str(), &st) == 0) {
            EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        }
        // rfind with position 0 compares at the start of the name only: a prefix test.
        EXPECT_EQ(name.rfind("stmAAA", 0), 0u) << name;
    }
    EXPECT_EQ(s.stop(GetParam().sig), GetParam().status);
    EXPECT_EQ(testkit::read_file(f), original);
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{});
}

TEST_P(SortSignal, RestoresATruncatedOutput) {
    testkit::temp_dir dir, tmp;
    auto f = dir.write("f", "q\np\n");
    held_sort s({"-m", "-o", f, f, "-"}, tmp.path());
    // The truncation is the visible sign that the merge has begun. A signal sent earlier could
    // find f still untouched and would prove nothing about restoring it.
    ASSERT_TRUE(eventually([&] { return size_of(f) == 0; }));
    EXPECT_EQ(s.stop(GetParam().sig), GetParam().status);
    EXPECT_EQ(testkit::read_file(f), "q\np\n");
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{});
}

// The documented three end with 127 + the signal; the others end by the signal itself
// once the clean-up is done.
INSTANTIATE_TEST_SUITE_P(Signals, SortSignal,
                         testing::Values(signal_case{SIGTERM, 142}, signal_case{SIGHUP, 128},
                                         signal_case{SIGPIPE, 140}, signal_case{SIGINT, -SIGINT},
                                         signal_case{SIGQUIT, -SIGQUIT},
                                         signal_case{SIGUSR1, -SIGUSR1},
                                         signal_case{SIGALRM, -SIGALRM}));

TEST(SortSignalIgnored, StaysIgnored) {
    testkit::temp_dir dir, tmp;
    auto f = dir.write("f", "p\nq\n");
    held_sort s({"-m", "-o", f, f, "-"}, tmp.path(), {SIGHUP, SIGINT});
    // Once the output is truncated, sort is past its start-up, so the signals below meet whatever
    // handling it has set up.
    ASSERT_TRUE(eventually([&] { return size_of(f) == 0; }));
    // A signal is acted on before the process runs on: one that ended it shows in the status.
    s.send(SIGHUP);
    s.send(SIGINT);
    s.write_input("r\n");
    // The end of input lets the merge finish. The line r in the result shows that sort went on
    // working after both signals.
    s.close_input();
    EXPECT_EQ(s.wait_status(), 0) << s.errors();
    EXPECT_EQ(testkit::read_file(f), "p\nq\nr\n");
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{});
}

TEST(SortShrunkInput, IsAReadErrorThatRestoresTheGuard) {
    testkit::temp_dir dir, tmp;
    std::string lines;
    // Five-digit numbers keep the lines in byte order, as -m requires. At 7 bytes each they make
    // 28000 bytes, which is several pages of a mapping.
    for (int i = 0; i < 4000; i++) lines += "k" + std::to_string(10000 + i) + "\n";
    auto f = dir.write("f", lines);
    auto g = dir.write("g", "x\ny\n");
    // The merge maps f, truncates the guarded g and waits for standard input.
    held_sort s({"-m", "-o", g, f, g, "-"}, tmp.path());
    ASSERT_TRUE(eventually([&] { return size_of(g) == 0; }));
    // Touching a mapped page beyond the new end of the file raises SIGBUS. The test expects this
    // to surface as an ordinary read error with status 2, not as a death by signal, which would be
    // negative.
    ASSERT_EQ(truncate(f.c_str(), 0), 0);
    s.write_input("m\n");
    s.close_input();
    EXPECT_EQ(s.wait_status(), 2);
    EXPECT_EQ(s.errors(), "sort: can't read " + f + ": Input/output error\n");
    EXPECT_EQ(testkit::read_file(g), "x\ny\n");
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{});
}

TEST(SortLarge, ThroughTemporariesAsInMemory) {
    testkit::temp_dir dir, tmp;
    auto f = dir.write("f", random_lines(12 << 20, 11));
    auto g = dir.write("g", records(200000, 5));
    for (const auto& args : std::vector<std::vector<std::string>>{
             {f}, {"-r", f}, {"-u", "-k2,2n", g}, {"-k3,3M", "-k1,1", g}}) {
        // The same options run with a budget of 1 MB, far below the 12 MB of f, and of 1 GB. The
        // second result serves as the reference for the first.
        auto small = args, large = args;
        small.insert(small.begin(), {"-S", "1m"});
        large.insert(large.begin(), {"-S", "1g"});
        auto a = sort_run(small, tmp.path());
        auto b = sort_run(large, tmp.path());
        EXPECT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(b.status, 0) << b.err;
        EXPECT_EQ(a.out, b.out) << args[0];
        // Two empty or badly cut outputs would also be equal, so the size is checked. Even -u
        // keeps roughly 126000 of the 200000 records, about 2.5 MB.
        EXPECT_GT(a.out.size(), 1000000u);
        EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{});
    }
}

TEST(SortLarge, DescriptorLimitMergesInPasses) {
    testkit::temp_dir dir, tmp;
    auto f = dir.write("f", random_lines(4 << 20, 3));
    auto expected = sort_run({"-S", "1g", f}, tmp.path());
    testkit::run_options o;
    // The limit set in the shell carries over exec to sort. The text is 64 times the 64k budget,
    // so it cannot be sorted in one piece.
    o.args = {"-c", "ulimit -n 10 && exec \"$0\" -S 64k \"$1\"", testkit::bin_path("sort"), f};
    o.env = {{"LC_ALL", "C"}, {"TMPDIR", tmp.path()}};
    o.timeout = 120s;
    auto r = testkit::run("/bin/sh", o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{});
    // Merging more inputs than descriptors (-m) works in passes too.
    std::vector<std::string> parts;
    std::string all;
    for (int i = 0; i < 20; i++) {
        std::string lines = "";
        // File i holds every twentieth number from 1000 + i: file 3 has 1003, 1023, up to 1983.
        // Each file is in order, as -m needs, and together they hold 1000 to 1999 once each, so
        // the merge has to switch files at each line.
        for (int j = 0; j < 50; j++) lines += std::to_string(1000 + j * 20 + i) + "\n";
        parts.push_back(dir.write("p" + std::to_string(i), lines));
        all += lines;
    }
    std::string cmd = "ulimit -n 8 && exec \"$0\" -m";
    // The braces are needed from the tenth file on: the shell reads $10 as $1 followed by a 0.
    for (size_t i = 0; i < parts.size(); i++) cmd += " \"${" + std::to_string(i + 1) + "}\"";
    o.args = {"-c", cmd, testkit::bin_path("sort")};
    o.args.insert(o.args.end(), parts.begin(), parts.end());
    r = testkit::run("/bin/sh", o);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string sorted;
    for (int k = 0; k < 1000; k++) sorted += std::to_string(1000 + k) + "\n";
    EXPECT_EQ(r.out, sorted);
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{});
}

TEST(SortFull, TemporaryDirectoryFillsUp) {
    testkit::temp_dir dir;
    small_fs fs(dir.path() + "/tmp", "256k");
    if (!fs.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
    auto f = dir.write("f", random_lines(3 << 20, 9));
    auto out = dir.path() + "/out";
    auto r = sort_run({"-S", "64k", "-o", out, f}, fs.path());
    EXPECT_EQ(r.status, 2);
    // Only the start of the temporary's name is compared, since the rest differs between files.
    EXPECT_EQ(r.err.rfind("sort: can't write " + fs.path() + "/stmAAA", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(": No space left on device\n"), std::string::npos) << r.err;
    EXPECT_EQ(entries(fs.path()), std::vector<std::string>{});
    EXPECT_EQ(size_of(out), -1);  // the output is opened only for the merge
}

TEST(SortFull, OutputFileSystemFillsUp) {
    testkit::temp_dir dir, tmp;
    small_fs fs(dir.path() + "/out", "256k");
    if (!fs.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
    auto g = dir.write("g", random_lines(1 << 20, 4));
    // A plain output: the error is reported, never success.
    auto out = fs.path() + "/plain";
    auto r = sort_run({"-o", out, g}, tmp.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "sort: can't write " + out + ": No space left on device\n");
    // Frees the space that the failed output took, so that the test can write f below.
    unlink(out.c_str());
    // A guarded output gets its content back.
    std::string original = random_lines(100 << 10, 2);
    auto f = fs.path() + "/f";
    int fd = open(f.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(fd, original.data(), original.size()), ssize_t(original.size()));
    close(fd);
    r = sort_run({"-o", f, f, g}, tmp.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "sort: can't write " + f + ": No space left on device\n");
    EXPECT_EQ(testkit::read_file(f), original);
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{});
}

// Inputs large enough for every worker to write pieces of the output or of the runs.
TEST(SortFull, FillsUpWhileWorkersWrite) {
    testkit::temp_dir dir, tmp;
    small_fs out_fs(dir.path() + "/out", "1m"), tmp_fs(dir.path() + "/tmp", "1m");
    if (!out_fs.mounted() || !tmp_fs.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
    auto f = dir.write("f", random_lines(12 << 20, 21));
    auto out = out_fs.path() + "/plain";
    // Temporaries go to an ordinary directory here, so the output is what runs out of space. The
    // next run swaps the roles: a roomy output and a full TMPDIR.
    auto r = sort_run({"-S", "1g", "-o", out, f}, tmp.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "sort: can't write " + out + ": No space left on device\n");
    unlink(out.c_str());
    // Through temporaries on a full file system: the run being written is named.
    r = sort_run({"-S", "4m", "-o", dir.path() + "/sorted", f}, tmp_fs.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("sort: can't write " + tmp_fs.path() + "/stmAAA", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(": No space left on device\n"), std::string::npos) << r.err;
    EXPECT_EQ(entries(tmp_fs.path()), std::vector<std::string>{});
    // A guarded output gets its content back.
    std::string original = random_lines(200 << 10, 22);
    auto g = out_fs.path() + "/g";
    int fd = open(g.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(fd, original.data(), original.size()), ssize_t(original.size()));
    close(fd);
    // The 200 KB original fits in the 1 MB file system while the 12 MB result does not, so the
    // write fails after g has been truncated.
    r = sort_run({"-S", "1g", "-o", g, g, f}, tmp.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "sort: can't write " + g + ": No space left on device\n");
    EXPECT_EQ(testkit::read_file(g), original);
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{});
}

TEST(SortGuard, SameInodeOnAnotherFileSystemIsNotTheOutput) {
    testkit::temp_dir dir, tmp;
    small_fs one(dir.path() + "/one", "64k"), two(dir.path() + "/two", "64k");
    if (!one.mounted() || !two.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
    auto in = one.path() + "/in", out = two.path() + "/out";
    for (const auto& [path, text] : {std::pair{in, std::string("input line\n")},
                                     std::pair{out, std::string("old output\n")}}) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
        close(fd);
    }
    struct stat a, b;
    ASSERT_EQ(stat(in.c_str(), &a), 0);
    ASSERT_EQ(stat(out.c_str(), &b), 0);
    // An inode number identifies a file only together with its device. The test needs two files
    // that share the number, which new file systems often give but do not promise.
    if (a.st_ino != b.st_ino) GTEST_SKIP() << "the two file systems gave different inodes";
    // The run fails after opening the output: the output must not receive the input.
    auto r = sort_run({"-m", "-o", out, in, "-"}, tmp.path(), std::string(20000, 'z') + "\n");
    EXPECT_EQ(r.status, 2);
    // out is not among the inputs, so its old line is not brought back: it stays as the failed
    // merge left it.
    EXPECT_EQ(testkit::read_file(out), "");
    EXPECT_EQ(testkit::read_file(in), "input line\n");
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{});
}

TEST(SortGuard, UnrestorableOutputNamesItsCopyOnce) {
    testkit::temp_dir dir, tmp;
    auto f = dir.write("f", "p\nq\n");
    held_sort s({"-m", "-o", f, f, "-"}, tmp.path());
    ASSERT_TRUE(eventually([&] { return size_of(f) == 0; }));
    // The output's name now belongs to a directory: the content cannot go back.
    ASSERT_EQ(unlink(f.c_str()), 0);
    ASSERT_EQ(mkdir(f.c_str(), 0755), 0);
    // The failed restore does not change the status, which is still 127 + 15.
    EXPECT_EQ(s.stop(SIGTERM), 142);
    auto left = entries(tmp.path());
    // The copy is now the last place that holds the content, so it must stay in TMPDIR. ASSERT
    // guards the use of left[0] below.
    ASSERT_EQ(left.size(), 1u);
    // Comparing the whole text also shows that the message was printed once.
    EXPECT_EQ(s.errors(), "sort: can't restore " + f + "; its former content is in " + tmp.path() +
                              "/" + left[0] + "\n");
    EXPECT_EQ(testkit::read_file(tmp.path() + "/" + left[0]), "p\nq\n");
}

TEST(SortGuard, OutputThatCannotBeOpenedIsLeftAlone) {
    testkit::temp_dir dir, tmp;
    auto ro = dir.path() + "/ro";
    ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
    auto f = ro + "/f";
    {
        // The mode applies to later opens: this descriptor may still write, but another open for
        // writing by an ordinary user is refused.
        int fd = open(f.c_str(), O_WRONLY | O_CREAT, 0444);
        ASSERT_EQ(write(fd, "b\na\n", 4), 4);
        close(fd);
    }
    testkit::run_options o;
    o.env = {{"LC_ALL", "C"}, {"TMPDIR", tmp.path()}};
    if (geteuid() == 0) {
        // Root writes any file: the output's directory becomes a read-only mount.
        o.args = {"-m",
                  "--propagation",
                  "private",
                  "sh",
                  "-c",
                  "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && "
                  "exec \"$0\" -o \"$2\" \"$2\"",
                  testkit::bin_path("sort"),
                  ro,
                  f};
    } else {
        // An ordinary user needs no mount, as the file's 0444 mode is enough to make the open
        // fail.
        o.args = {"-c", "exec \"$0\" -o \"$1\" \"$1\"", testkit::bin_path("sort"), f};
    }
    // unshare gives the root case a mount namespace of its own, so its mounts vanish with the
    // process. Where that is not permitted, its message leads to the skip below.
    auto r = testkit::run(geteuid() == 0 ? "/usr/bin/unshare" : "/bin/sh", o);
    if (r.err.find("unshare") != std::string::npos || r.err.find("mount") != std::string::npos)
        GTEST_SKIP() << r.err;
    EXPECT_EQ(r.status, 2);
    // The reason after the colon depends on the case, a read-only file system or a lack of
    // permission, so it is left out.
    EXPECT_EQ(r.err.rfind("sort: can't open " + f + ": ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("restore"), std::string::npos) << r.err;
    EXPECT_EQ(testkit::read_file(f), "b\na\n");
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{});
}

// Runs sort under a descriptor limit through the shell.
testkit::run_result sort_limited(int limit, const std::vector<std::string>& args,
                                 const std::string& tmpdir, const char* locale = "C") {
    testkit::run_options o;
    // Descriptors inherited from the test runner are closed first, as they would use up part of
    // the limit. A limit of 12 permits the numbers 0 to 11, which leaves nine besides the standard
    // three.
    std::string cmd = "exec 3<&- 4<&- 5<&- 6<&- 7<&- 8<&- 9<&- && ulimit -n " +
                      std::to_string(limit) + " && exec \"$0\" \"$@\"";
    o.args = {"-c", cmd, testkit::bin_path("sort")};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = {{"LC_ALL", locale}, {"TMPDIR", tmpdir}};
    o.timeout = 120s;
    return testkit::run("/bin/sh", o);
}

TEST(SortLarge, ManyInputsUnderAnyWorkableDescriptorLimit) {
    testkit::temp_dir dir, tmp;
    std::vector<std::string> inputs;
    std::mt19937 gen(17);
    for (int i = 0; i < 100; i++)
        inputs.push_back(
            dir.write("in" + std::to_string(i), "line " + std::to_string(gen() % 100000) + "\n"));
    for (const char* locale : {"C", "en_US.UTF-8"}) {
        // 1024 descriptors are enough to open the 100 inputs at once. The reference is taken per
        // locale because the collation may differ.
        auto expected = sort_limited(1024, inputs, tmp.path(), locale);
        ASSERT_EQ(expected.status, 0) << expected.err;
        // Each input holds one line, so 100 newlines show that the reference itself lost none.
        ASSERT_EQ(std::count(expected.out.begin(), expected.out.end(), '\n'), 100);
        // Each of these limits is well below the number of inputs, so they cannot all be open
        // together.
        for (int limit : {12, 16, 24, 30, 40}) {
            auto r = sort_limited(limit, inputs, tmp.path(), locale);
            EXPECT_EQ(r.status, 0) << locale << " " << limit << ": " << r.err;
            EXPECT_EQ(r.out, expected.out) << locale << " " << limit;
            EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{});
        }
    }
}

}  // namespace
