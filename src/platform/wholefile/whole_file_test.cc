// Tests of the whole-file layer: replacement keeps owner and mode, writes through the
// caller's link, refuses what is no file, never opens what was planted at its temporary's
// name, syncs before it renames, leaves nothing behind and hands over its lock.
#include "platform/wholefile/whole_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/wholefile/testing/creation_trace.h"
#include "testing/child.h"
#include "testing/run_program.h"

// The layer's calls of getrandom come here (the test links with --wrap=getrandom): a test
// can give the bytes of the next few calls, so that it knows the temporaries' names.
std::deque<unsigned char> scripted_random;  // one byte per call, filling its buffer
extern "C" ssize_t __real_getrandom(void* buf, size_t len, unsigned flags);
// One scripted byte fills the whole request, so byte 0 turns the twelve random letters of a
// temporary's name into twelve 'A's. Once the script is empty, calls reach the real function
// again.
extern "C" ssize_t __wrap_getrandom(void* buf, size_t len, unsigned flags) {
    if (scripted_random.empty()) return __real_getrandom(buf, len, flags);
    std::memset(buf, scripted_random.front(), len);
    scripted_random.pop_front();
    return static_cast<ssize_t>(len);
}

namespace {

// Run with WHOLEFILE_TEST_REPLACE=PATH, this test program replaces PATH by "new\n" and
// exits with the result before any test runs: a program whose system calls a test traces.
const int replaced_at_start = [] {
    // The initializer of a namespace-scope constant runs before main, so the trace holds no test
    // framework activity. The exit status is the errno value, 0 on success.
    const char* path = std::getenv("WHOLEFILE_TEST_REPLACE");
    if (path) ::_exit(wholefile::replace_whole(path, "new\n", 0600));
    return 0;
}();

// Uses lstat so that a symbolic link reports itself, which the S_ISLNK checks below depend on. If
// the call fails, the zeroed structure gives mode 0.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

}  // namespace

TEST(ReplaceWhole, NewFilesGetTheModeOldOnesKeepTheirs) {
    testkit::temp_dir dir;
    std::string path = dir.path() + "/state";
    // Under this mask a mode given to open() alone would shrink from 0644 to 0600; only the later
    // fchmod brings the full 0644.
    mode_t old_mask = umask(077);
    EXPECT_EQ(wholefile::replace_whole(path, "one\n", 0644), 0);
    umask(old_mask);
    EXPECT_EQ(mode_of(path) & 07777, 0644u);  // exactly, whatever the umask
    EXPECT_EQ(testkit::read_file(path), "one\n");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    // The 0600 passed here must be ignored, since the target exists with 0640.
    EXPECT_EQ(wholefile::replace_whole(path, "two\n", 0600), 0);
    EXPECT_EQ(mode_of(path) & 07777, 0640u);
    EXPECT_EQ(testkit::read_file(path), "two\n");
    EXPECT_EQ(wholefile_testing::names_in(dir.path()), std::vector<std::string>{"state"});
}

TEST(ReplaceWhole, ALongNameStillGetsATemporary) {
    testkit::temp_dir dir;
    // 255 bytes is the usual limit for a file name, so adding anything to it would fail. The
    // temporary's name cuts it to 200: one dot, 200 letters, another dot and 12 random letters
    // make 214.
    std::string path = dir.write(std::string(255, 'n'), "old\n");
    EXPECT_EQ(wholefile::replace_whole(path, "new\n", 0600), 0);
    EXPECT_EQ(testkit::read_file(path), "new\n");
    EXPECT_EQ(wholefile_testing::names_in(dir.path()),
              std::vector<std::string>{std::string(255, 'n')});
}

TEST(ReplaceWhole, KeepsTheOwnerWhenRootReplacesAUsersFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    testkit::temp_dir dir;
    std::string path = dir.write("state", "old\n");
    // The temporary is created by root, so these ids can survive only if the replacement copies
    // them onto it before the rename.
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(wholefile::replace_whole(path, "new\n", 0600), 0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}

TEST(ReplaceWhole, WritesThroughALinkAtTheTargetAndRefusesNonFiles) {
    testkit::temp_dir dir;
    std::string real = dir.write("real", "old\n");
    std::string link = dir.path() + "/link";
    // The link's text is relative, so it has to be resolved from the link's directory. The rename
    // then lands on the resolved name, which is why the link itself survives.
    ASSERT_EQ(symlink("real", link.c_str()), 0);
    EXPECT_EQ(wholefile::replace_whole(link, "new\n", 0600), 0);
    EXPECT_TRUE(S_ISLNK(mode_of(link)));
    EXPECT_EQ(testkit::read_file(real), "new\n");

    std::string failed;
    std::string dangling = dir.path() + "/dangling";
    // lstat succeeds on the dangling link but realpath does not, so the call fails instead of
    // creating "nowhere", and it names the link as given.
    ASSERT_EQ(symlink("nowhere", dangling.c_str()), 0);
    EXPECT_EQ(wholefile::replace_whole(dangling, "x", 0600, &failed), ENOENT);
    EXPECT_EQ(failed, dangling);
    EXPECT_EQ(wholefile::replace_whole(dir.path(), "x", 0600, &failed), EISDIR);
    std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(wholefile::replace_whole(fifo, "x", 0600, &failed), EINVAL);
    // The refusals happen before a temporary is created, so the directory holds just what the test
    // put there.
    EXPECT_EQ(wholefile_testing::names_in(dir.path()),
              (std::vector<std::string>{"dangling", "fifo", "link", "real"}));
}

TEST(ReplaceWhole, AFailureNamesTheDirectoryAndLeavesTheFile) {
    // A user who may write the file but not its directory; as root, nobody in a child.
    testkit::temp_dir dir;
    std::string path = dir.write("state", "old\n");
    // Creating the temporary needs write permission on the directory, which 0555 withholds. The
    // file's own 0666 must not tempt the code into writing it in place.
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    // Answers with an exit status, 0 for the expected failure, so that the same check serves the
    // forked child and the direct call.
    auto attempt = [&] {
        std::string failed;
        int err = wholefile::replace_whole(path, "new\n", 0600, &failed);
        return err == EACCES && failed == dir.path() ? 0 : 1;
    };
    // Root passes over permission bits, so the attempt has to run under another user. That happens
    // in a child because the test process could not regain its ids after giving up all three.
    if (geteuid() == 0) {
        pid_t pid = fork();
        // The group ids go first: once the user ids are dropped, the process may no longer change
        // its groups. Status 2 tells a failed drop from a failed attempt.
        if (pid == 0)
            _exit(setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0
                      ? attempt()
                      : 2);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    } else {
        EXPECT_EQ(attempt(), 0);
    }
    // Write permission is given back so that entries can be removed from the directory again.
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
    EXPECT_EQ(testkit::read_file(path), "old\n");
    EXPECT_EQ(wholefile_testing::names_in(dir.path()), std::vector<std::string>{"state"});
}

TEST(ReplaceWhole, TheLockedFormHoldsTheNewFile) {
    testkit::temp_dir dir;
    std::string path = dir.write("state", "old\n");
    handle::unique_fd held;
    ASSERT_EQ(wholefile::replace_whole_locked(path, "new\n", 0600, held), 0);
    ASSERT_TRUE(held);
    // A flock belongs to the open file description, so this second open conflicts with `held` even
    // within one process.
    handle::unique_fd other(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(other);
    // LOCK_NB turns the conflict into an immediate error; without it the test would wait for a
    // lock it holds itself.
    EXPECT_NE(flock(other.get(), LOCK_SH | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    held.reset();
    EXPECT_EQ(flock(other.get(), LOCK_SH | LOCK_NB), 0);
    std::string text;
    // Reading through `other` shows that the lock tested above was on the new file and not on the
    // replaced one.
    EXPECT_EQ(wholefile::read_whole_fd(other.get(), text), 0);
    EXPECT_EQ(text, "new\n");
}

TEST(WriteWhole, AFullDeviceIsAnError) {
    handle::unique_fd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
    if (!full) GTEST_SKIP() << "no /dev/full";
    // Every write to this device fails with ENOSPC, so the error must come back from write_whole
    // unchanged.
    EXPECT_EQ(wholefile::write_whole(full.get(), std::string(100000, 'x')), ENOSPC);
}

TEST(ReplaceWhole, WhatIsPlantedAtTheTemporarysNameIsNeverOpened) {
    // The first three names tried are ".state." and twelve 'A's, 'B's and 'C's: a link to
    // another file, a dangling link and a file of someone else's stand there.
    testkit::temp_dir dir;
    std::string path = dir.write("state", "old\n");
    std::string victim = dir.write("victim", "victim\n");
    std::string tmp = dir.path() + "/.state.";
    // With O_CREAT and O_EXCL, open() fails with EEXIST on any existing name, a symbolic link
    // included, wherever it points. Each plant therefore costs one attempt.
    ASSERT_EQ(symlink("victim", (tmp + std::string(12, 'A')).c_str()), 0);
    ASSERT_EQ(symlink("made-by-link", (tmp + std::string(12, 'B')).c_str()), 0);
    dir.write(".state." + std::string(12, 'C'), "planted\n");
    // The bytes index the letter table: 0, 1 and 2 give 'A', 'B' and 'C'. The fourth attempt finds
    // the script empty and gets a truly random name.
    scripted_random = {0, 1, 2};
    EXPECT_EQ(wholefile::replace_whole(path, "new\n", 0600), 0);
    EXPECT_TRUE(scripted_random.empty()) << "every planted name was tried";
    // The script is global, so leftovers after a failed expectation would leak into later tests.
    scripted_random.clear();
    EXPECT_EQ(testkit::read_file(path), "new\n");
    EXPECT_EQ(testkit::read_file(victim), "victim\n");
    EXPECT_EQ(testkit::read_file(tmp + std::string(12, 'C')), "planted\n");
    EXPECT_TRUE(S_ISLNK(mode_of(tmp + std::string(12, 'A'))));
    EXPECT_TRUE(S_ISLNK(mode_of(tmp + std::string(12, 'B'))));
    // The absence of "made-by-link" shows that the dangling link was not followed. The fourth
    // temporary is missing too, because the rename turned it into "state".
    EXPECT_EQ(wholefile_testing::names_in(dir.path()),
              (std::vector<std::string>{".state.AAAAAAAAAAAA", ".state.BBBBBBBBBBBB",
                                        ".state.CCCCCCCCCCCC", "state", "victim"}));
}

TEST(ReplaceWhole, TheTemporaryIsExclusiveGivenItsModeFirstAndSyncedBeforeItsRename) {
    std::string strace = wholefile_testing::strace_path();
    if (strace.empty()) GTEST_SKIP() << "strace is not installed";
    testkit::temp_dir dir;
    std::string path = dir.write("state", "old\n");
    // 0640 differs from the 0600 used both at creation and as the requested mode, so the trace can
    // show where it came from.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    testkit::temp_dir logs;
    std::string log = logs.path() + "/trace";
    // strace runs this test program, which replaces the file and exits.
    testkit::run_options o;
    // The link is resolved here because /proc/self/exe would name strace once strace opened it.
    // Without -f the log lines carry no process id, so the matches below can expect the call's
    // name at the start of a line.
    o.args = {"-qq",
              "-o",
              log,
              "-e",
              "trace=open,openat,fchmod,write,fsync,rename,renameat,renameat2",
              std::filesystem::read_symlink("/proc/self/exe").string()};
    const char* asan = std::getenv("ASAN_OPTIONS");  // no leak checker under ptrace
    o.env = {{"WHOLEFILE_TEST_REPLACE", path},
             {"ASAN_OPTIONS",
              std::string(asan && *asan ? asan + std::string(":") : "") + "detect_leaks=0"}};
    auto r = testkit::run(strace, o);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string trace = testkit::read_file(log);
    EXPECT_EQ(testkit::read_file(path), "new\n");
    EXPECT_EQ(mode_of(path) & 07777, 0640u);

    // The calls on the temporary, in order.
    std::string tmp_prefix = dir.path() + "/.state.";
    std::smatch m;
    // Group 2 is the path, 3 the flags and 4 the descriptor. A failed open ends in "= -1" and does
    // not match, so `fd` comes from the open that succeeded.
    std::regex open_re("open(at)?\\(.*\"(" + tmp_prefix + "[^\"]*)\", ([A-Z_|]+).*\\) = ([0-9]+)");
    std::istringstream lines(trace);
    std::string line, tmp, fd;
    std::vector<std::string> calls;
    while (std::getline(lines, line)) {
        if (fd.empty() && std::regex_search(line, m, open_re)) {
            tmp = m[2];
            fd = m[4];
            std::string flags = m[3];
            EXPECT_NE(flags.find("O_CREAT"), std::string::npos) << line;
            EXPECT_NE(flags.find("O_EXCL"), std::string::npos) << line;
            EXPECT_NE(flags.find("O_NOFOLLOW"), std::string::npos) << line;
            calls.push_back("open");
        } else if (!fd.empty() && line.rfind("fchmod(" + fd + ", ", 0) == 0) {
            // Cut after the parenthesis, the entry keeps descriptor and mode but not the result,
            // as in "fchmod(3, 0640)".
            calls.push_back(line.substr(0, line.find(')') + 1));
        } else if (!fd.empty() && line.rfind("write(" + fd + ", ", 0) == 0) {
            // A run of writes counts as one, since a write may be split. `calls` cannot be empty
            // here: `fd` is set together with the "open" entry.
            if (calls.back() != "write") calls.push_back("write");
        } else if (!fd.empty() && line.rfind("fsync(" + fd + ")", 0) == 0) {
            // The directory's later fsync is not counted: the temporary is still open then, so the
            // directory has another descriptor number.
            calls.push_back("fsync");
        } else if (!fd.empty() && line.rfind("rename", 0) == 0 &&
                   line.find("\"" + tmp + "\"") != std::string::npos &&
                   line.find("\"" + path + "\"") != std::string::npos) {
            calls.push_back("rename");
        }
    }
    ASSERT_FALSE(fd.empty()) << trace;
    // A mode set after the write, or a rename ahead of the fsync, would change this list and fail
    // the test.
    EXPECT_EQ(calls, (std::vector<std::string>{"open", "fchmod(" + fd + ", 0640)", "write", "fsync",
                                               "rename"}))
        << trace;
}

TEST(ReplaceWhole, AFullDiskIsReportedAndTheTargetStays) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a file system of its own";
    // A small tmpfs in a mount namespace of the child's own, filled up before the
    // replacement.
    testkit::temp_dir dir;
    testkit::child c([&] {
        // Making the mounts private keeps the tmpfs from propagating to the parent's namespace. It
        // disappears with the child, so nothing needs unmounting.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(10);
        if (mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) _exit(11);
        std::string path = dir.write("state", "old\n");
        handle::unique_fd filler(
            open((dir.path() + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        if (!filler) _exit(12);
        std::string block(4096, 'f');
        int err = 0;
        // Fills the file system in 4096-byte blocks until a write fails; any error but ENOSPC
        // means the setup went wrong.
        while ((err = wholefile::write_whole(filler.get(), block)) == 0) {
        }
        if (err != ENOSPC) _exit(13);
        std::string failed;
        // 1 << 18 is 262144 bytes, four times the 64k file system, so the data could not fit even
        // if it were empty.
        if (wholefile::replace_whole(path, std::string(1 << 18, 'n'), 0600, &failed) != ENOSPC)
            _exit(14);
        // The name reported is the temporary's, which places the failure after its creation, in
        // the write, and not in the directory.
        if (failed.rfind(dir.path() + "/.state.", 0) != 0) _exit(15);
        if (testkit::read_file(path) != "old\n") _exit(16);
        if (wholefile_testing::names_in(dir.path()) != std::vector<std::string>{"filler", "state"})
            _exit(17);
        _exit(0);
    });
    auto st = c.wait(std::chrono::seconds(30));
    ASSERT_TRUE(st.has_value());
    ASSERT_TRUE(WIFEXITED(*st)) << *st;
    // Statuses 10 and 11 mean the environment refused the namespace or the mount, which says
    // nothing about the code under test.
    if (WEXITSTATUS(*st) == 10 || WEXITSTATUS(*st) == 11)
        GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace here";
    EXPECT_EQ(WEXITSTATUS(*st), 0) << "the child's step that failed (12 on)";
}
