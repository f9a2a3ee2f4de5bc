// End-to-end tests of portcopy on pseudo-terminals, FIFOs and files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testing/child.h"
#include "testing/eventually.h"
#include "testing/run_program.h"

using namespace std::chrono_literals;

namespace {

// The texts are spelled out in English because start() runs the program with LC_ALL=C, where
// gettext returns its argument unchanged.
const std::string pipe_msg =
    "The output ``port'', a FIFO, was closed before all output was written.\n";
const std::string int_msg =
    "Received an interrupt from the printer. The reason is unknown,\n"
    "although a common cause is that the printer's buffer capacity\n"
    "was exceeded. Using XON/XOFF flow control, adding carriage-return\n"
    "delays, or lowering the baud rate may fix the problem.\n"
    "See stty(1) and lpadmin(1M) man-pages for help in doing this.\n";
const std::string delay_msg = "Excessive write delay; perhaps the printer has gone off-line.\n";

// A started portcopy: its standard input and output are the descriptors given.
struct started {
    testkit::child proc;
    int err = -1;  // read end of its standard error
    // Taken when the object is created, just before the child is, so the measured time includes
    // the program's start-up.
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
};

struct ended {
    int status = -1;  // exit status, -1 when killed or still running
    int signal = 0;
    std::string err;
    double seconds = 0;
    bool timed_out = false;
};

// Starts portcopy with an environment made of LC_ALL, PATH and `env` only. A negative `in` or
// `out` leaves that descriptor closed in the child. The caller keeps its own copies of the
// descriptors and closes them itself.
started start(int in, int out, std::vector<std::string> args,
              std::vector<std::pair<std::string, std::string>> env = {{"TERM", "unknown"}}) {
    int errp[2];
    // Both ends close on exec; the copy that dup2 puts on descriptor 2 does not, so the program
    // holds the write end only as its standard error.
    if (pipe2(errp, O_CLOEXEC) != 0) return {};
    std::vector<std::string> envs = {"LC_ALL=C", "PATH=/usr/bin:/bin"};
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::string prog = testkit::bin_path("portcopy");
    std::vector<char*> argv{prog.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The pointers are collected only once `envs` is complete, because a growing vector moves its
    // strings and would leave earlier pointers dangling.
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    started c;
    c.proc = testkit::child([&] {
        // The dispositions and mask a spooler would give it, whatever the test's are.
        for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (in < 0)
            close(0);
        else if (in != 0)
            dup2(in, 0);
        if (out < 0)
            close(1);
        else if (out != 1)
            dup2(out, 1);
        dup2(errp[1], 2);
        execve(prog.c_str(), argv.data(), envp.data());
        // Reached only when execve fails; 127 is none of the statuses the tests expect.
        _exit(127);
    });
    // As long as the parent held this end, finish() would never see the end of the error output.
    close(errp[1]);
    c.err = errp[0];
    return c;
}

// Waits for the program, at most `limit`, and then collects its standard error. Reading comes
// after the exit, so the output has to fit in the pipe; a program that filled it would block and
// be counted as timed out.
ended finish(started& c, std::chrono::milliseconds limit = 20s) {
    ended e;
    std::optional<int> st = c.proc.wait(limit);
    if (!st) {
        e.timed_out = true;
        // The child must be gone before the read loop below, which ends only when the last write
        // end is closed.
        c.proc.stop();
    }
    e.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - c.at).count();
    if (st && WIFEXITED(*st)) e.status = WEXITSTATUS(*st);
    if (st && WIFSIGNALED(*st)) e.signal = WTERMSIG(*st);
    char buf[4096];
    ssize_t n;
    while ((n = read(c.err, buf, sizeof buf)) > 0) e.err.append(buf, static_cast<size_t>(n));
    close(c.err);
    c.err = -1;
    return e;
}

// Whether `pid` has a handler for `sig` (its start-up got that far).
bool catches(pid_t pid, int sig) {
    // SigCgt is a hexadecimal mask in which signal n has bit n - 1, so SIGTERM, 15, is 0x4000. If
    // the process has gone there is no such line and the answer is false.
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

// A pseudo-terminal as a serial printer port: raw, at `speed`.
struct serial_port {
    int master = -1, slave = -1;
    explicit serial_port(speed_t speed) {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
        struct termios t;
        tcgetattr(slave, &t);
        // Without raw mode the terminal would alter the job on its way, for instance by turning
        // each newline into carriage return and newline.
        cfmakeraw(&t);
        cfsetospeed(&t, speed);
        cfsetispeed(&t, speed);
        tcsetattr(slave, TCSANOW, &t);
        // Keeps the master out of the child, so that closing it here really hangs up the line. The
        // child gets the slave only through dup2.
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
    }
    ~serial_port() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    // Resetting the member keeps the destructor from closing the same number again, which by then
    // might belong to another file.
    void close_slave() {
        close(slave);
        slave = -1;
    }
};

// Reads the port until the printer's side has gone, at most `chunk` bytes at a time with
// `pause` between reads (a slow printer).
std::string drain(int master, size_t chunk = 65536, std::chrono::milliseconds pause = 0ms) {
    // On Linux, reading the master fails with EIO once the last slave descriptor is closed and the
    // buffered bytes are taken, so an error is the normal end here. Thirty seconds without data
    // end the loop as well.
    std::string got;
    std::vector<char> buf(chunk);
    for (;;) {
        struct pollfd p {
            master, POLLIN, 0
        };
        if (poll(&p, 1, 30000) <= 0) break;
        ssize_t n = read(master, buf.data(), buf.size());
        if (n <= 0) break;
        got.append(buf.data(), static_cast<size_t>(n));
        if (pause.count()) std::this_thread::sleep_for(pause);
    }
    return got;
}

// The fixed seed gives the same bytes on every run. They cover control characters such as XOFF and
// NUL, which must also pass unchanged.
std::string random_job(size_t n) {
    std::mt19937 gen(1234);
    std::string s(n, '\0');
    for (char& ch : s) ch = static_cast<char>(gen());
    return s;
}

class PortcopyTest : public testing::Test {
  protected:
    // The caller closes the descriptor. A second call in the same test writes to the same file
    // name.
    int job_fd(const std::string& job) {
        std::string path = dir.write("job", job);
        return open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    testkit::temp_dir dir;
};

}  // namespace

// The two speeds give time-outs of 2 and 17 seconds. A pseudo-terminal does not slow down to its
// speed, so the test itself is quick.
TEST_F(PortcopyTest, SerialPortGetsTheJobIntact) {
    for (speed_t speed : {B9600, B1200}) {
        serial_port port(speed);
        std::string job = random_job(300000);
        int in = job_fd(job);
        started c = start(in, port.slave, {"-r"});
        close(in);
        // The child must be left with the last slave descriptor; otherwise drain() would not
        // notice its exit and would sit out the poll limit.
        port.close_slave();
        std::string got = drain(port.master);
        ended e = finish(c);
        EXPECT_EQ(e.status, 0) << e.err;
        EXPECT_EQ(e.err, "");  // -r with a time-out in force: no rate reports
        EXPECT_TRUE(got == job) << got.size() << " of " << job.size() << " bytes";
    }
}

TEST_F(PortcopyTest, RateReportsOnlyWithoutATimeOut) {
    const std::regex cps_lines("([0-9]+ CPS\n)+");
    for (const char* arg : {"0", "-5"}) {
        serial_port port(B9600);
        std::string job = random_job(1 << 20);
        int in = job_fd(job);
        started c = start(in, port.slave, {"-r", arg});
        close(in);
        port.close_slave();
        // A rate line appears only if a block took at least one clock tick. At most 8192 bytes
        // every 4 ms makes a megabyte last half a second or more, so some writes are held up long
        // enough to be reported.
        std::string got = drain(port.master, 8192, 4ms);
        ended e = finish(c);
        EXPECT_EQ(e.status, 0) << e.err;
        EXPECT_TRUE(got == job);
        if (std::string(arg) == "0")
            EXPECT_TRUE(std::regex_match(e.err, cps_lines)) << e.err;  // time-out disabled
        else
            EXPECT_EQ(e.err, "");  // a negative cap is ignored: 2 s time-out in force
    }
}

// The bounds keep the two rows apart: 12 seconds is less than the 17 of lp120, and 15 is far more
// than the 2 of "unknown", so neither row can pass with the other's time-out.
TEST_F(PortcopyTest, StalledPrinterTimesOut) {
    // A 9600-baud printer that stops reading: 960 characters per second, 2 s for a block;
    // with cps#120 from its terminfo entry, 17 s.
    std::string ti = dir.write("lp.ti", "lp120|printer at 120 cps,\n\tcps#120,\n");
    testkit::run_options o;
    o.args = {"-o", dir.path() + "/terminfo", ti};
    ASSERT_EQ(testkit::run("/usr/bin/tic", o).status, 0);
    struct row {
        const char* term;
        double at_least;
        std::chrono::milliseconds limit;  // well before the other row's time-out
    } rows[] = {{"unknown", 1.5, 12s}, {"lp120", 15.0, 60s}};
    for (const row& r : rows) {
        serial_port port(B9600);
        // Four megabytes are far more than the terminal buffers. Nobody reads the master, so a
        // write blocks until the alarm goes off.
        int in = job_fd(random_job(4 << 20));
        started c =
            start(in, port.slave, {}, {{"TERM", r.term}, {"TERMINFO", dir.path() + "/terminfo"}});
        close(in);
        ended e = finish(c, r.limit);
        EXPECT_EQ(e.status, 6) << r.term;
        EXPECT_EQ(e.err, delay_msg);
        EXPECT_GE(e.seconds, r.at_least) << r.term;
    }
}

TEST_F(PortcopyTest, FifoReaderGoesAway) {
    std::string fifo = dir.path() + "/port";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader is opened first and without blocking, because opening a FIFO for writing waits
    // for a reader. It is closed before portcopy starts, so the very first write raises SIGPIPE.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    close(reader);
    int in = job_fd("some text for the printer\n");
    started c = start(in, writer, {});
    close(in);
    close(writer);
    ended e = finish(c);
    EXPECT_EQ(e.status, 8);
    EXPECT_EQ(e.err, pipe_msg);
}

TEST_F(PortcopyTest, Signals) {
    struct row {
        int sig;
        int status;
        std::string err;
    } rows[] = {
        {SIGHUP, 7, "The connection to the printer dropped; perhaps the printer went off-line.\n"},
        {SIGINT, 8, int_msg},
        {SIGQUIT, 8, int_msg},
        {SIGTERM, 0, ""},
    };
    for (const row& r : rows) {
        serial_port port(B9600);
        // The job is a pipe that stays empty and open, which keeps portcopy waiting in read()
        // until the signal comes.
        int jobp[2];
        ASSERT_EQ(pipe2(jobp, O_CLOEXEC), 0);
        started c = start(jobp[0], port.slave, {});
        close(jobp[0]);
        // A signal sent before its handler is installed would kill the program by default, and the
        // exit status would be lost.
        ASSERT_TRUE(testkit::eventually([&] { return catches(c.proc.pid(), r.sig); }));
        c.proc.signal(r.sig);
        ended e = finish(c);
        // Closed only after the program has ended; an earlier end of file would let it finish with
        // status 0 by itself.
        close(jobp[1]);
        EXPECT_EQ(e.status, r.status) << strsignal(r.sig);
        EXPECT_EQ(e.err, r.err) << strsignal(r.sig);
    }
}

TEST_F(PortcopyTest, WriteErrorOnAPortThatWentAway) {
    serial_port port(B9600);
    // With the master gone, writing to the slave fails with EIO, which is not an interruption, so
    // the copy loop gives up with 129 instead of trying again.
    close(port.master);
    port.master = -1;
    int in = job_fd("lost\n");
    started c = start(in, port.slave, {});
    close(in);
    ended e = finish(c);
    EXPECT_EQ(e.status, 129);
    EXPECT_EQ(e.err,
              "Write failed (Input/output error);\nperhaps the printer has gone off-line.\n");
}

// The rows share one input descriptor and one output file. The failing ones stop before reading,
// so the job is still whole for the last row, the only one that copies it.
TEST_F(PortcopyTest, StartUpFailures) {
    std::string out = dir.path() + "/out";
    int in = job_fd("x\n");
    int file = open(out.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    struct row {
        int in, out;
        std::vector<std::pair<std::string, std::string>> env;
        int status;
        std::string err;
    } rows[] = {
        {in, file, {}, 3, "No TERM variable defined! Trouble with the Spooler!\n"},
        {in, file, {{"TERM", ""}}, 3, "No TERM variable defined! Trouble with the Spooler!\n"},
        {in,
         file,
         {{"TERM", "no-such-printer"}, {"TERMINFO", dir.path()}},
         3,
         "Trouble identifying printer type \"no-such-printer\"; check the Terminfo database.\n"},
        {-1,
         file,
         {{"TERM", "unknown"}},
         1,
         "Can't stat input (Bad file descriptor);\nincorrect use of portcopy!\n"},
        {in,
         -1,
         {{"TERM", "unknown"}},
         2,
         "Can't stat output (Bad file descriptor);\nincorrect use of portcopy!\n"},
        {in, file, {{"TERM", "unknown"}}, 0, ""},
    };
    for (const row& r : rows) {
        started c = start(r.in, r.out, {}, r.env);
        ended e = finish(c);
        EXPECT_EQ(e.status, r.status) << r.err;
        EXPECT_EQ(e.err, r.err);
    }
    close(file);
    // A single "x" line shows that the last row copied the job and the failing rows wrote nothing
    // to the file.
    EXPECT_EQ(testkit::read_file(out), "x\n");

    // Input and output the same regular file.
    int same_in = open(out.c_str(), O_RDONLY | O_CLOEXEC);
    // Appending makes each write lengthen the file being read, so without the check the copy could
    // go on feeding itself.
    int same_out = open(out.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    started c = start(same_in, same_out, {});
    ended e = finish(c);
    EXPECT_EQ(e.status, 4);
    EXPECT_EQ(e.err, "Input and output are identical; incorrect use of portcopy!\n");
    close(same_in);
    close(same_out);
    // The same character device is allowed.
    int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Only regular files and the like are compared by device and inode number. /dev/null is a
    // character device, gives end of file at once, and the run ends with 0.
    c = start(null_in, null_out, {});
    e = finish(c);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.err, "");
    close(null_in);
    close(null_out);
    close(in);
}
