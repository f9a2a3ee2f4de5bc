// End-to-end tests of eeprom over property stores made by the test, with the password
// dialogue on a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "eeprom/testing/logo_files.h"
#include "platform/fwprop/fwprop_store.h"
#include "platform/wholefile/testing/creation_trace.h"
#include "testing/child.h"
#include "testing/eventually.h"
#include "testing/run_program.h"

using namespace std::chrono_literals;

namespace {

// Runs the built eeprom program as a separate process on property stores in a temporary directory
// and checks its status, its output and what the store then holds. The fixture makes a fresh store
// for each test; run starts the program plainly, while dialogue goes through run_with_terminal,
// which plays the user at a pseudo-terminal. Stored values are read back through the fwprop
// library, not through the program under test. Within one test the steps build on each other, as
// later ones see what earlier ones wrote.
const std::string badarch = "Architecture does not support this command.\n";

// A status of -1 stands for a run that could not be set up, was ended by a signal or was still
// going at the deadline.
struct outcome {
    int status = -1;
    std::string out, err;
    std::string terminal;  // what the controlling terminal showed
};

// Where the program's standard input and controlling terminal are.
struct terminal_setup {
    bool terminal = true;            // a controlling terminal (none: no terminal at all)
    bool stdin_on_terminal = false;  // standard input from the terminal instead of `input`
    std::string typed;               // typed on the terminal at the start
};

// eeprom with `args`, standard input `input`, and a controlling terminal that answers
// each password prompt with the next of `answers`.
outcome run_with_terminal(std::vector<std::string> args, std::deque<std::string> answers,
                          const std::string& input = "", const terminal_setup& setup = {}) {
    outcome o;
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return o;
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) return o;
    std::string prog = testkit::bin_path("eeprom");
    testkit::child eeprom([&] {
        // A new session starts without a controlling terminal. That lets the next line give it the
        // pseudo-terminal, and without that line opening /dev/tty fails in the program.
        setsid();
        if (setup.terminal) ioctl(slave, TIOCSCTTY, 0);
        dup2(setup.stdin_on_terminal ? slave : in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // Closes the inherited pipe and terminal ends. If the program kept its copy of in[1], its
        // own standard input would never reach end of file.
        for (int fd = 3; fd < 256; ++fd) close(fd);
        std::vector<char*> argv{prog.data()};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The environment holds the C locale and nothing else, so the expected messages do not
        // depend on who runs the tests.
        char env0[] = "LC_ALL=C";
        char* envp[] = {env0, nullptr};
        execve(prog.c_str(), argv.data(), envp);
        // Reached only if execve fails; _exit leaves without running the test program's exit
        // handlers.
        _exit(127);
    });
    // The parent gives up its copies of the child's ends. With out[1] or err[1] still open here,
    // the reads at the bottom would wait for ever instead of seeing end of file.
    close(slave);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // The whole input is written before any output is read, so it must fit in the pipe's buffer.
    if (write(in[1], input.data(), input.size()) < 0) {
    }
    close(in[1]);
    if (write(master, setup.typed.data(), setup.typed.size()) < 0) {
    }
    // Non-blocking reads let the loop below take what is there and go back to polling.
    fcntl(master, F_SETFL, O_NONBLOCK);
    size_t answered = 0;
    std::optional<int> st;
    bool exited = false;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    // Each pass collects terminal output, answers at most one prompt and looks whether the program
    // has ended.
    while (std::chrono::steady_clock::now() < deadline) {
        struct pollfd p {
            master, POLLIN, 0
        };
        poll(&p, 1, 20);
        char buf[1024];
        ssize_t n;
        while ((n = read(master, buf, sizeof buf)) > 0)
            o.terminal.append(buf, static_cast<size_t>(n));
        // Prompts are counted over all the text so far, so one that arrives split between two
        // reads is still found. "New password:" and "Retype new password:" both match: after the
        // first the counts are 1 and 0 and an answer is sent, after the second 2 and 1 and the
        // next one goes.
        size_t prompts = 0;
        for (size_t at = 0; (at = o.terminal.find("password:", at)) != std::string::npos; ++at)
            ++prompts;
        if (prompts > answered && !answers.empty()) {
            std::string line = answers.front() + "\n";
            answers.pop_front();
            ++answered;
            if (write(master, line.data(), line.size()) < 0) break;
        }
        // Tested before the new wait, so once the exit is noticed one more pass reads what the
        // program last wrote to the terminal.
        if (exited) break;
        st = eeprom.wait(0ms);
        exited = st.has_value();
    }
    // One that is still running is killed (the outcome keeps status -1).
    eeprom.stop();
    close(master);
    o.status = st && WIFEXITED(*st) ? WEXITSTATUS(*st) : -1;
    // These pipes are emptied after the program has ended, so a run that writes more than they
    // hold would block and be killed at the deadline.
    for (auto [fd, text] : {std::pair{out[0], &o.out}, std::pair{err[0], &o.err}}) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) text->append(buf, static_cast<size_t>(n));
        close(fd);
    }
    return o;
}

// Each test gets its own directory and store. The helpers put -f and the store's path before the
// test's arguments, so the machine's real device is not touched.
class EepromTest : public testing::Test {
  protected:
    // The old store is removed first, so a test can begin again with other variables halfway
    // through.
    void make_store(std::vector<fwprop::variable> vars) {
        std::filesystem::remove(store);
        ASSERT_EQ(fwprop::store_create(store, vars), 0);
    }
    // The variables cover the cases the tests need: a plain one, a name with a question mark,
    // empty values, the security pair and a name of 127 characters, the longest accepted.
    void SetUp() override {
        make_store({{"auto-boot?", "true"},
                    {"a", "1"},
                    {"oem-logo", ""},
                    {"security-mode", "none"},
                    {"security-password", ""},
                    {std::string(127, 'n'), "x"}});
    }
    testkit::run_result run(std::vector<std::string> args, const std::string& input = "",
                            const std::string& argv0 = "") {
        testkit::run_options o;
        o.args = {"-f", store};
        o.args.insert(o.args.end(), args.begin(), args.end());
        o.input = input;
        o.argv0 = argv0;
        o.env = {{"LC_ALL", "C"}};
        return testkit::run(testkit::bin_path("eeprom"), o);
    }
    outcome dialogue(std::vector<std::string> args, std::deque<std::string> answers) {
        std::vector<std::string> all = {"-f", store};
        all.insert(all.end(), args.begin(), args.end());
        return run_with_terminal(all, std::move(answers));
    }
    std::string value(const std::string& name) {
        std::vector<fwprop::variable> vars;
        EXPECT_EQ(fwprop::store_read(store, vars), 0);
        for (auto& v : vars)
            if (v.first == name) return v.second;
        return "<none>";
    }
    // Must stay above store, whose initializer uses dir; members are initialized in the order of
    // their declaration.
    testkit::temp_dir dir;
    std::string store = dir.path() + "/store";
};

}  // namespace

TEST_F(EepromTest, ListsShowsAndSets) {
    testkit::run_result r = run({});
    EXPECT_EQ(r.status, 0);
    // The two variables with empty values are reported as having no data rather than as "name=".
    EXPECT_EQ(r.out,
              "auto-boot?=true\na=1\noem-logo: data not available.\nsecurity-mode=none\n"
              "security-password: data not available.\n" +
                  std::string(127, 'n') + "=x\n");
    // Operands are handled from left to right in one run. The first equals sign splits them, so
    // "a=b=c" stores "b=c" in a. "auto-boot?=" stores an empty value, which the next operand then
    // reports as no data. An unknown name does not change the status.
    r = run({"a=b=c", "a", "auto-boot?=", "auto-boot?", "nosuch"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a=b=c\nauto-boot?: data not available.\nnosuch: data not available.\n");
    EXPECT_EQ(value("auto-boot?"), "");

    // A store without variables is valid and lists as nothing, without an error.
    make_store({});
    r = run({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST_F(EepromTest, NameAndValueLimits) {
    // Both limits are tested from each side: a name of 127 characters passes and one of 128 does
    // not, a value of 8059 passes and one of 8060 does not. The refusals are reported on standard
    // output and the status stays 0.
    std::string n127(127, 'n'), n128(128, 'n');
    testkit::run_result r =
        run({n127 + "=" + std::string(8059, 'v'), n128 + "=1", "a=" + std::string(8060, 'v')});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, n128 + ": invalid property.\na: invalid property value.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(value(n127), std::string(8059, 'v'));
    // The refused value has left the old one in place.
    EXPECT_EQ(value("a"), "1");
    // The driver refuses a variable it does not have.
    r = run({"other=1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "other: invalid property.\n");
    // This refusal comes from the driver, so the system error is reported as well; the length
    // checks above leave standard error empty.
    EXPECT_EQ(r.err, "eeprom: FWPROPSETOPT: Invalid argument\n");
}

TEST_F(EepromTest, VerboseOldAndNewLines) {
    // Giving -v twice is the same as once. The overlong name is refused before a write is tried,
    // so it has no "new:" line, whereas "other" reaches the driver and is read back after the
    // failure.
    testkit::run_result r = run({"-v", "-v", "a=2", std::string(128, 'n') + "=1", "other=1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "old:a=1\nnew:a=2\n"
              "old:" +
                  std::string(128, 'n') + ": data not available.\n" + std::string(128, 'n') +
                  ": invalid property.\n"
                  "old:other: data not available.\nother: invalid property.\n"
                  "new:other: data not available.\n");
}

TEST_F(EepromTest, OperandsFromStandardInput) {
    // The overlong line must count as one refused operand. Were its tail taken as a further
    // operand, another message would stand before the auto-boot? line.
    std::string overlong = "a=" + std::string(9000, 'v') + "\n";
    testkit::run_result r = run({"-", "a", "-"}, "a=5\n\n" + overlong + "auto-boot?\n");
    EXPECT_EQ(r.status, 0);
    // The first "-" uses up the input: a=5 is stored silently, the blank line is an operand with
    // an empty name, and the last line shows auto-boot?. Then the operand a prints 5, and the
    // second "-" finds nothing left.
    EXPECT_EQ(r.out, ": data not available.\na: invalid property value.\nauto-boot?=true\na=5\n");
    // "-" twice on a terminal: the second reads on after the first one's end of file.
    terminal_setup t;
    t.stdin_on_terminal = true;
    // Control-D at the start of a line is the terminal's end of file, but typing can go on after
    // it. The first "-" therefore gets "a" and the second gets "auto-boot?".
    t.typed =
        "a\n\x04"
        "auto-boot?\n\x04";
    outcome o = run_with_terminal({"-f", store, "-", "-"}, {}, "", t);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "a=5\nauto-boot?=true\n");
}

TEST_F(EepromTest, DeviceErrors) {
    // A store named with -f that does not exist is no machine without the device.
    testkit::run_options o;
    std::string missing = dir.path() + "/no-such-device";
    o.args = {"-f", missing};
    testkit::run_result r = testkit::run(testkit::bin_path("eeprom"), o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "eeprom: cannot open " + missing + ": No such file or directory\n");
    // The same failure is expected when setting as when listing.
    o.args.push_back("a=1");
    r = testkit::run(testkit::bin_path("eeprom"), o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "eeprom: cannot open " + missing + ": No such file or directory\n");
    // A file that can be opened but does not parse is reported with the number of the offending
    // line.
    o.args = {"-f", dir.write("text", "not a store\n"), "a"};
    r = testkit::run(testkit::bin_path("eeprom"), o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "eeprom: cannot open " + dir.path() + "/text: line 1: not a property store\n");
    o.args = {"-f", dir.path()};
    r = testkit::run(testkit::bin_path("eeprom"), o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "eeprom: cannot open " + dir.path() + ": Is a directory\n");
    // An unknown option and -f without its argument both lead to the usage text, which shows the
    // name the program was started by in full, not just its last part.
    for (std::vector<std::string> args : {std::vector<std::string>{"-x"}, {"-f"}}) {
        o.args = args;
        o.argv0 = "/usr/sbin/eeprom";
        r = testkit::run(testkit::bin_path("eeprom"), o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Usage: /usr/sbin/eeprom [-v] [-f prom-device] [variable[=value] ...]\n");
    }
    // This machine has no /dev/fwprop.
    if (access("/dev/fwprop", F_OK) != 0) {
        // Without -f the default device is used. Its absence gives the architecture message
        // without the "eeprom: " prefix.
        o.args = {"-c", "-i"};
        r = testkit::run(testkit::bin_path("eeprom"), o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, badarch);
    }
}

TEST_F(EepromTest, WaitsWhileTheStoreIsBusy) {
    // The lock is the store's own.
    int lock = open(store.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // The watch is added after the test's own open, so the events counted are the program's.
    ASSERT_GE(inotify_add_watch(watch, store.c_str(), IN_OPEN), 0);
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    std::string prog = testkit::bin_path("eeprom");
    testkit::child eeprom([&] {
        dup2(out[1], 1);
        execl(prog.c_str(), "eeprom", "-f", store.c_str(), "a", static_cast<char*>(nullptr));
        _exit(127);
    });
    close(out[1]);
    // It opens the store, finds it busy, and opens it again: it is waiting.
    size_t opens = 0;
    auto opened_twice = [&] {
        // The buffer is read through inotify_event pointers and needs that type's alignment.
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        // Each read removes the events it returns, so the count is kept outside the lambda and
        // grows over repeated calls. An event is followed by `len` bytes of name, which the step
        // to the next one has to include.
        while ((n = read(watch, buf, sizeof buf)) > 0)
            for (char* p = buf; p < buf + n;
                 p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
                if (reinterpret_cast<inotify_event*>(p)->mask & IN_OPEN) ++opens;
        return opens >= 2;
    };
    EXPECT_TRUE(testkit::eventually(opened_twice));
    close(watch);
    // An empty answer means still running: the program has neither given up nor gone ahead without
    // the lock.
    EXPECT_EQ(eeprom.wait(0ms), std::nullopt);
    // Closes the last descriptor of the locked file and so releases the lock.
    close(lock);
    std::optional<int> st = eeprom.wait(10s);
    ASSERT_TRUE(st);
    char buf[64];
    ssize_t n = read(out[0], buf, sizeof buf);
    close(out[0]);
    // After waiting, the program carries out its operand as if the store had been free.
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "a=1\n");
    EXPECT_EQ(*st, 0);
}

TEST_F(EepromTest, SecurityModeTransitions) {
    // none -> full asks for a password; it is never shown on the terminal or elsewhere.
    outcome o = dialogue({"security-mode=full"}, {"abc123XY", "abc123XY"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "Changing PROM password:\n");
    EXPECT_EQ(o.err, "");
    // The terminal would show the answers if echo were left on during the prompts.
    EXPECT_EQ(o.terminal.find("abc123XY"), std::string::npos);
    EXPECT_NE(o.terminal.find("New password:"), std::string::npos);
    EXPECT_NE(o.terminal.find("Retype new password:"), std::string::npos);
    EXPECT_EQ(value("security-mode"), "full");
    // The password is checked with password_matches rather than compared with the stored text.
    EXPECT_TRUE(fwprop::password_matches(value("security-password"), "abc123XY"));
    std::string kept = value("security-password");

    // full -> command: no password asked (there is no terminal to ask on).
    testkit::run_result r = run({"security-mode=command"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(value("security-mode"), "command");
    // Going from one secure mode to another keeps the stored password exactly as it was.
    EXPECT_EQ(value("security-password"), kept);

    // Showing the password prints nothing, alone or in the listing.
    r = run({"security-password"});
    EXPECT_EQ(r.out, "");
    r = run({});
    // In the first test the empty password was listed as having no data; now that one is set, the
    // variable is left out altogether.
    EXPECT_EQ(r.out.find("security-password"), std::string::npos);
    EXPECT_EQ(r.out.find(kept), std::string::npos);

    // command -> none: the mode, then the password overwritten with eight zero bytes.
    r = run({"security-mode=none"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(value("security-mode"), "none");
    // Built by length, since a literal of zero bytes would end at the first and compare as empty.
    EXPECT_EQ(value("security-password"), std::string(8, '\0'));

    // An empty mode, one of 33 characters and an unknown word are refused alike.
    for (std::string bad : {std::string(""), std::string(33, 'f'), std::string("partial")}) {
        r = run({"security-mode=" + bad});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Invalid security mode, mode unchanged.\n");
        EXPECT_EQ(value("security-mode"), "none");
    }
    // A password can be changed only while a secure mode is on, and the step above has set the
    // mode to none.
    r = run({"security-password=anything"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Not in secure mode\n");

    // With no security-mode variable in the store, the change fails before any password is asked
    // for.
    make_store({{"a", "1"}});
    r = run({"security-mode=full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "security-mode: data not available.\n");
}

TEST_F(EepromTest, PasswordDialogueRules) {
    // In the first row digits alone are refused twice and accepted at the third try; the fourth
    // answer is the retype. In the second, five lower-case letters are too short, but four
    // characters of three classes pass.
    struct row {
        std::deque<std::string> answers;
        int status;
        std::string out;
        std::string stored;  // the password kept, empty when unchanged
    } rows[] = {
        {{"12345678", "12345678", "12345678", "12345678"},
         0,
         "Changing PROM password:\nPlease use at least one non-numeric character.\n"
         "Changing PROM password:\nPlease use at least one non-numeric character.\n"
         "Changing PROM password:\n",
         "12345678"},
        {{"abcde", "aB3d", "aB3d"},
         0,
         "Changing PROM password:\nPlease use a longer password.\nChanging PROM password:\n",
         "aB3d"},
        {{"abcdefgh12", "abcdefgh12"}, 0, "Changing PROM password:\n", "abcdefgh"},
        {{"abc123XY", "abc123XZ"},
         1,
         "Changing PROM password:\nMismatch - password unchanged.\n",
         ""},
        {{""}, 1, "Changing PROM password:\nPassword unchanged.\n", ""},
    };
    // The last three rows: ten characters are accepted but eight are kept, two answers that differ
    // end the dialogue with status 1, and an empty answer leaves the password unchanged.
    for (const row& r : rows) {
        // Called by hand to put back mode none and an empty password, as the fixture does this
        // just once per test.
        SetUp();
        outcome o = dialogue({"security-mode=full"}, r.answers);
        EXPECT_EQ(o.status, r.status) << r.answers.front();
        EXPECT_EQ(o.out, r.out);
        // The mode may change only together with an accepted password, so a failed dialogue must
        // leave it at none.
        EXPECT_EQ(value("security-mode"), r.stored.empty() ? "none" : "full");
        if (!r.stored.empty()) {
            EXPECT_TRUE(fwprop::password_matches(value("security-password"), r.stored));
            // A longer entry must not match. For the third row this tries "abcdefgh12x" against
            // the kept "abcdefgh", so the comparison may not stop at eight characters.
            EXPECT_FALSE(
                fwprop::password_matches(value("security-password"), r.answers.front() + "x"));
        } else {
            EXPECT_EQ(value("security-password"), "");
        }
    }
    // With -v and in secure mode: old and new lines around the dialogue, both empty.
    SetUp();
    // Setting security-password needs a secure mode, so the rest of the test depends on this step.
    ASSERT_EQ(dialogue({"security-mode=full"}, {"abc123XY", "abc123XY"}).status, 0);
    outcome o = dialogue({"-v", "security-password=ignored"}, {"New1pass", "New1pass"});
    EXPECT_EQ(o.status, 0) << o.err;
    // The old and new lines show neither a value nor a newline, so the dialogue's text follows
    // "old:" directly. The word after the equals sign is not taken as the password.
    EXPECT_EQ(o.out, "old:Changing PROM password:\nnew:");
    EXPECT_TRUE(fwprop::password_matches(value("security-password"), "New1pass"));
    // No terminal: the prompt fails (standard input is not asked).
    terminal_setup none;
    none.terminal = false;
    // Standard input offers an acceptable password twice, so a program that fell back to it would
    // succeed and be caught.
    o = run_with_terminal({"-f", store, "security-password=x"}, {}, "input1A\ninput1A\n", none);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "Changing PROM password:\n");
    EXPECT_EQ(o.err, "eeprom: failed to get password\n");
    EXPECT_TRUE(fwprop::password_matches(value("security-password"), "New1pass"));
}

TEST_F(EepromTest, LogoFile) {
    // The same picture written in 16-bit and in 32-bit items must be stored as the same bytes.
    for (int bits : {16, 32}) {
        std::string file = dir.write("logo" + std::to_string(bits), testlogo::logo_text(bits));
        testkit::run_result r = run({"oem-logo=" + file});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<unsigned char> p = testlogo::picture();
        EXPECT_EQ(value("oem-logo"), std::string(p.begin(), p.end()));
    }
    // A header that gives a width but no height is refused, with the file named in the message.
    std::string bad = dir.write("bad", "/* Width=48 */ 0x1");
    testkit::run_result r = run({"oem-logo=" + bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "eeprom: header format error in " + bad + "\n");
    r = run({"oem-logo=" + dir.path() + "/none"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "eeprom: cannot open " + dir.path() + "/none: No such file or directory\n");
}

TEST_F(EepromTest, ADamagedStoreIsRefusedNotWalkedForEver) {
    // A name kept twice once led the listing round and round: a b c b c b ...
    std::string damaged = dir.write("damaged", "fwprop-store 1\na=1\nb=2\nc=3\nb=4\n");
    // Listing, showing and setting must each refuse the store when opening it, before any output.
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"a"}, {"a=5"}}) {
        testkit::run_options o;
        o.args = {"-f", damaged};
        o.args.insert(o.args.end(), args.begin(), args.end());
        // Bounds a listing that goes round in circles, so that it shows up as timed_out instead of
        // hanging the tests.
        o.timeout = std::chrono::seconds(5);
        testkit::run_result r = testkit::run(testkit::bin_path("eeprom"), o);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "eeprom: cannot open " + damaged + ": line 5: variable named twice\n");
    }
    // The attempt to set a variable has not rewritten the damaged file.
    EXPECT_EQ(testkit::read_file(damaged), "fwprop-store 1\na=1\nb=2\nc=3\nb=4\n");
}

TEST_F(EepromTest, LinksPlantedAtTheOldNamesAreLeftAlone) {
    // The old scheme wrote STORE.new.<pid> and locked STORE.lock, following links at both.
    // The shell's pid is the program's, as it execs it.
    std::string victim = dir.write("victim", "precious\n");
    std::string absent = dir.path() + "/absent";
    testkit::run_options o;
    // Here $1 is the victim, $2 the store, $3 the absent file and $4 the program. $$ is the
    // shell's pid, and exec keeps it, so the first link bears the pid the program will have.
    o.args = {"-c",
              "ln -s \"$1\" \"$2.new.$$\" && ln -s \"$3\" \"$2.lock\" && exec \"$4\" -f \"$2\" a=2 "
              "auto-boot?=false",
              "sh",
              victim,
              store,
              absent,
              testkit::bin_path("eeprom")};
    testkit::run_result r = testkit::run("/bin/sh", o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(testkit::read_file(victim), "precious\n");
    // Opening the dangling lock link with creation would have made this file.
    EXPECT_NE(access(absent.c_str(), F_OK), 0);
    struct stat st;
    // lstat does not follow links, so it shows that the store itself is still a regular file.
    ASSERT_EQ(lstat(store.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(value("a"), "2");
    EXPECT_EQ(value("auto-boot?"), "false");
}

TEST_F(EepromTest, OnlyExclusiveCreationsBesideTheStore) {
    if (wholefile_testing::strace_path().empty()) GTEST_SKIP() << "strace is not installed";
    // A file that is no store gets nothing made beside it either.
    std::string other = dir.write("passwd", "root:x:0:0::/root:/bin/sh\n");
    struct row {
        std::vector<std::string> args;
        int status;
        // The number of successful sets. The first row has three, one from its operand and two
        // from the lines read for "-"; its last operand just shows a.
        size_t changes;
    } rows[] = {
        {{"-f", store, "a=2", "-", "a"}, 0, 3},
        {{"-f", store}, 0, 0},
        {{"-f", other}, 1, 0},
        {{"-f", other, "a=1"}, 1, 0},
    };
    for (const row& r : rows) {
        testkit::run_options o;
        o.args = r.args;
        o.input = "auto-boot?=false\nsecurity-mode=none\n";
        auto t = wholefile_testing::trace_creations(testkit::bin_path("eeprom"), o, dir.path());
        ASSERT_TRUE(t.traced);
        EXPECT_EQ(t.result.status, r.status) << t.result.err;
        // The streamed text is evaluated only if the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(t.non_exclusive.empty()) << t.non_exclusive.front();
        EXPECT_EQ(t.created.size(), r.changes);  // one temporary per change
        for (const std::string& line : t.created)
            EXPECT_NE(line.find("O_NOFOLLOW"), std::string::npos) << line;
    }
    EXPECT_EQ(value("a"), "2");
    EXPECT_EQ(value("auto-boot?"), "false");
    // Each temporary has been renamed or removed by the time the program ends.
    EXPECT_EQ(wholefile_testing::names_in(dir.path()),
              (std::vector<std::string>{"passwd", "store"}));
}

TEST_F(EepromTest, AReaderNeedsNoWriteAccessAndAWriterIsToldWhatFailed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    // Others may now search the directory but not create files in it, and may read the store but
    // not write it.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(store.c_str(), 0644), 0);
    auto as_nobody = [&](std::vector<std::string> args) {
        testkit::run_options o;
        o.args = {"--reuid=65534",
                  "--regid=65534",
                  "--clear-groups",
                  testkit::bin_path("eeprom"),
                  "-f",
                  store};
        o.args.insert(o.args.end(), args.begin(), args.end());
        o.env = {{"LC_ALL", "C"}};
        return testkit::run("/usr/bin/setpriv", o);
    };
    testkit::run_result r = as_nobody({"a"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a=1\n");
    EXPECT_EQ(r.err, "");
    r = as_nobody({"a=2"});
    EXPECT_EQ(r.status, 1);
    // The store's own mode stops the writer, so the message names no other path.
    EXPECT_EQ(r.err, "eeprom: cannot open " + store + ": Permission denied\n");
    // Now the store may be written but its directory may not, and a change needs a new file there.
    // The message therefore names the directory as well.
    ASSERT_EQ(chmod(store.c_str(), 0666), 0);
    r = as_nobody({"a=2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "eeprom: cannot open " + store + ": " + dir.path() + ": Permission denied\n");
    EXPECT_EQ(value("a"), "1");
    EXPECT_EQ(wholefile_testing::names_in(dir.path()), std::vector<std::string>{"store"});
}

TEST_F(EepromTest, AReportThatCannotBeWrittenFails) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // A listing, a single value and the lines of -v are the three kinds of output tried. $2 is
    // unquoted in the script so that "-v a=3" becomes two arguments and the empty string none.
    for (std::string operands : {"", "a", "-v a=3"}) {
        testkit::run_options o;
        o.args = {"-c", "exec \"$0\" -f \"$1\" $2 > /dev/full", testkit::bin_path("eeprom"), store,
                  operands};
        testkit::run_result r = testkit::run("/bin/sh", o);
        EXPECT_EQ(r.status, 1) << operands;
        EXPECT_EQ(r.err, "eeprom: write error: No space left on device\n") << operands;
    }
}

TEST_F(EepromTest, ConcurrentWritersAndReadersLoseNothing) {
    make_store({{"v0", "0"}, {"v1", "0"}, {"v2", "0"}, {"v3", "0"}});
    // Four writers, each setting its own variable 25 times, one open per change, while a
    // reader lists the store again and again.
    testkit::run_options o;
    o.args = {"-c",
              "pids=; for k in 0 1 2 3; do a=; for i in $(seq 1 25); do a=\"$a v$k=$i\"; done; "
              "\"$0\" -f \"$1\" $a > /dev/null & pids=\"$pids $!\"; done; "
              "for i in $(seq 1 25); do \"$0\" -f \"$1\" > /dev/null || exit 1; done; "
              "for p in $pids; do wait $p || exit 1; done",
              testkit::bin_path("eeprom"), store};
    o.timeout = std::chrono::seconds(120);
    testkit::run_result r = testkit::run("/bin/sh", o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Each writer counts up to 25, so any lower value means that another writer put back an older
    // copy of the store. The script also fails if a single reader or writer does.
    for (const char* v : {"v0", "v1", "v2", "v3"}) EXPECT_EQ(value(v), "25") << v;
    EXPECT_EQ(wholefile_testing::names_in(dir.path()), std::vector<std::string>{"store"});
}

TEST_F(EepromTest, AFullFileSystemLeavesTheStoreAsItWas) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a file system of its own";
    if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not installed";
    // A small file system of the test's own, filled up, holds a copy of the store.
    std::string mnt = dir.path() + "/mnt";
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    testkit::run_options o;
    // The mount is made in a private mount namespace, so it is not seen outside and goes away with
    // the shell. Statuses 99, 98 and 97 tell apart a failed mount, a failing program and a changed
    // store.
    o.args = {"-m",
              "--propagation",
              "private",
              "sh",
              "-c",
              "mount -t tmpfs -o size=16k tmpfs \"$1\" || exit 99; cp \"$2\" \"$1/store\"; "
              "cat /dev/zero > \"$1/filler\" 2>/dev/null; "
              "\"$3\" -f \"$1/store\" a=\"$4\" || exit 98; ls -A \"$1\" >&2; "
              "cmp -s \"$2\" \"$1/store\" || exit 97",
              "sh",
              mnt,
              store,
              testkit::bin_path("eeprom"),
              std::string(4000, 'v')};
    testkit::run_result r = testkit::run("/usr/bin/unshare", o);
    if (r.status == 99) GTEST_SKIP() << "cannot mount here: " << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    // A refused change leaves the status at 0, so the script goes on to its comparison.
    EXPECT_EQ(r.out, "a: invalid property.\n");
    // The names after the message come from ls in the script: the filler and the store remain,
    // with no temporary left from the failed write.
    EXPECT_EQ(r.err, "eeprom: FWPROPSETOPT: No space left on device\nfiller\nstore\n");
}
