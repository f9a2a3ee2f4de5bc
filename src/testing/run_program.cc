// Runs a program under test with pipes or a pseudo-terminal and a time limit.
#include "testing/run_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/handle/unique_dir.h"
#include "platform/handle/unique_fd.h"
#include "platform/procfs/linux_proc_text.h"

// Runs a program and gathers its output, exit status or signal, and whether its exec failed. run()
// builds the argument and environment strings, start() forks with pipes or a pseudo-terminal, and
// exchange() polls the streams until they end or time runs out; run() then reaps the child unless
// exchange() already has. The other functions give tests build paths, temporary directories and
// facts from /proc.
extern char** environ;

namespace testkit {
namespace {

using handle::unique_fd;

// Later steps win: the inherited or reduced environment comes first, unset_env removes names from
// it, and env then replaces or adds. A name in both unset_env and env therefore ends up set.
std::vector<std::string> make_env(const run_options& opts) {
    std::vector<std::string> env;
    if (opts.clear_env) {
        if (const char* p = ::getenv("PATH")) env.push_back(std::string("PATH=") + p);
    } else {
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
    }
    auto drop = [&env](const std::string& name) {
        std::erase_if(env, [&](const std::string& s) {
            // The equals sign is part of the comparison, so dropping PATH compares five characters
            // and leaves PATHEXT=x alone.
            return s.compare(0, name.size() + 1, name + "=") == 0;
        });
    };
    for (const auto& name : opts.unset_env) drop(name);
    for (const auto& [name, value] : opts.env) {
        drop(name);
        env.push_back(name + "=" + value);
    }
    return env;
}

void set_nonblock(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A program that exits without reading all its input must not take the
// test down with SIGPIPE: the signal is held while writing and a pending one
// is taken away again; an inherited ignored disposition is left alone.
ssize_t write_without_sigpipe(int fd, const char* data, size_t size) {
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    ssize_t k = ::write(fd, data, size);
    // Saved because the signal calls below may change errno, which exchange() needs to tell a full
    // pipe from a closed one.
    int e = errno;
    if (k < 0 && e == EPIPE) {
        // The zero timeout takes a pending SIGPIPE without blocking and returns at once when there
        // is none, as when the signal is ignored.
        const timespec no_wait{};
        while (::sigtimedwait(&pipe_set, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = e;
    return k;
}

// The parent's ends of a started program's standard streams, and the pipe that
// carries an exec failure back.
struct child_streams {
    pid_t pid = -1;
    unique_fd in, out, err, exec_error;
};

// Forks and execs the program with its streams on pipes (or the terminal), its own
// process group (or session) and default signal dispositions.
child_streams start(const std::string& program, std::vector<char*>& argv, std::vector<char*>& envp,
                    const run_options& opts) {
    int in_p[2], out_p[2], err_p[2], exec_p[2];
    unique_fd master, slave;
    if (opts.pty) {
        struct winsize ws {};
        ws.ws_row = opts.rows;
        ws.ws_col = opts.cols;
        int m, s;
        if (::openpty(&m, &s, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
        master.reset(m);
        slave.reset(s);
        struct termios t;
        ::tcgetattr(s, &t);
        // With echo on, the terminal would copy the input into the captured output.
        t.c_lflag &= ~(ECHO | ECHONL);
        ::tcsetattr(s, TCSANOW, &t);
    }
    // O_CLOEXEC keeps these descriptors out of the executed program; the copies dup2 makes on 0 to
    // 2 do not carry the flag and stay open.
    if ((!opts.pty && (::pipe2(in_p, O_CLOEXEC) || ::pipe2(out_p, O_CLOEXEC))) ||
        ::pipe2(err_p, O_CLOEXEC) || ::pipe2(exec_p, O_CLOEXEC))
        throw std::runtime_error("pipe");

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        if (opts.pty) {
            ::setsid();
            ::ioctl(slave.get(), TIOCSCTTY, 0);
            ::dup2(slave.get(), 0);
            ::dup2(slave.get(), 1);
            ::dup2(opts.pty_stderr ? slave.get() : err_p[1], 2);
        } else {
            ::setpgid(0, 0);
            ::dup2(in_p[0], 0);
            ::dup2(out_p[1], 1);
            ::dup2(err_p[1], 2);
        }
        // Leave signal dispositions as a shell would.
        for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
        // A signal mask survives exec, so a signal blocked in the test would otherwise stay
        // blocked in the program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!opts.cwd.empty() && ::chdir(opts.cwd.c_str()) != 0) ::_exit(126);
        ::execve(program.c_str(), argv.data(), envp.data());
        int e = errno;
        (void)!::write(exec_p[1], &e, sizeof e);
        ::_exit(127);
    }

    child_streams c;
    c.pid = pid;
    ::close(exec_p[1]);
    ::close(err_p[1]);
    c.err.reset(err_p[0]);
    c.exec_error.reset(exec_p[0]);
    if (opts.pty) {
        // While the parent held the slave open, the master could not report that the program's
        // side had closed.
        slave.reset();
        // Input and output both use the master, so the input gets a duplicate that can be closed
        // on its own.
        c.in.reset(::dup(master.get()));
        c.out = std::move(master);
    } else {
        ::close(in_p[0]);
        ::close(out_p[1]);
        c.in.reset(in_p[1]);
        c.out.reset(out_p[0]);
    }
    // Poll promises only some room or data. A blocking write of a large input could stall here
    // while the program itself waits for its output to be read.
    set_nonblock(c.in.get());
    set_nonblock(c.out.get());
    set_nonblock(c.err.get());
    return c;
}

// Feeds the input and gathers the output until both output streams end (or, on a
// terminal, the program has exited), or until the deadline, when the whole process
// group is killed.  True when the program was reaped meanwhile.
bool exchange(child_streams& c, const run_options& opts, run_result& res, int& wstatus) {
    size_t written = 0;
    // With nothing to send, closing the pipe gives the program end of file instead of a read that
    // waits.
    if (opts.input.empty() && !opts.pty) c.in.reset();
    auto deadline = std::chrono::steady_clock::now() + opts.timeout;
    bool exited = false;
    for (;;) {
        struct pollfd fds[3];
        int n = 0;
        // Closed streams take no slot, so positions shift: with the output closed and the error
        // stream open, err_i is 0. An index of -1 means not polled in this turn.
        int out_i = -1, err_i = -1, in_i = -1;
        if (c.out) fds[out_i = n++] = {c.out.get(), POLLIN, 0};
        if (c.err) fds[err_i = n++] = {c.err.get(), POLLIN, 0};
        if (c.in && written < opts.input.size()) fds[in_i = n++] = {c.in.get(), POLLOUT, 0};
        if (!c.out && !c.err) break;
        // The exit alone is not enough while c.err is open, as it may still hold output. What is
        // left on the terminal is read by run().
        if (opts.pty && c.out && !c.err && exited) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // The negative ID reaches the whole process group; the second kill covers a child that
            // has not yet entered its own group.
            res.timed_out = true;
            ::kill(-c.pid, SIGKILL);
            ::kill(c.pid, SIGKILL);
            break;
        }
        // A pty master never reports end of file while a grandchild holds the
        // terminal, so the child's exit is checked on every turn.
        int timeout = opts.pty ? std::min<long>(left.count(), 50) : left.count();
        int r = ::poll(fds, n, timeout);
        if (r < 0 && errno != EINTR) break;
        char buf[65536];
        auto drain = [&](int idx, unique_fd& fd, std::string& into) {
            // A closed pipe may report POLLHUP without POLLIN, and the stream is only closed here
            // once a read has returned 0.
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t k = ::read(fd.get(), buf, sizeof buf);
            // A pty master fails with EIO once the slave side is closed, so lasting errors end the
            // stream just as end of file does.
            if (k > 0)
                into.append(buf, k);
            else if (k == 0 || (errno != EAGAIN && errno != EINTR))
                fd.reset();
        };
        drain(out_i, c.out, res.out);
        drain(err_i, c.err, res.err);
        if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t k = write_without_sigpipe(c.in.get(), opts.input.data() + written,
                                              opts.input.size() - written);
            // If 65536 of 100000 bytes are taken, the next turn offers the other 34464. A lasting
            // error such as EPIPE counts the rest as written, which stops the polling for input.
            if (k > 0)
                written += k;
            else if (errno != EAGAIN && errno != EINTR)
                written = opts.input.size();
            if (written == opts.input.size() && !opts.pty) c.in.reset();
        }
        // A child can be reaped only once, so exited stops further calls here and, as the return
        // value, the one in run().
        if (opts.pty && !exited && ::waitpid(c.pid, &wstatus, WNOHANG) == c.pid) exited = true;
    }
    return exited;
}

}  // namespace

run_result run(const std::string& program, const run_options& opts) {
    run_result res;
    std::vector<std::string> args;
    args.push_back(opts.argv0.empty() ? program : opts.argv0);
    args.insert(args.end(), opts.args.begin(), opts.args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must stay unchanged until start() has
    // returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs = make_env(opts);
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);

    child_streams c = start(program, argv, envp, opts);
    int wstatus = 0;
    if (!exchange(c, opts, res, wstatus)) ::waitpid(c.pid, &wstatus, 0);
    if (opts.pty && c.out) {  // what the terminal still holds
        char buf[65536];
        ssize_t k;
        while ((k = ::read(c.out.get(), buf, sizeof buf)) > 0) res.out.append(buf, k);
    }
    int e;
    // A successful exec closes the write end and leaves nothing to read; a failed one sends a
    // whole int. This tells a failed exec from a program that itself exits with 127.
    if (::read(c.exec_error.get(), &e, sizeof e) == (ssize_t)sizeof e) res.exec_failed = true;
    if (WIFEXITED(wstatus)) {
        res.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        res.signal = WTERMSIG(wstatus);
    }
    return res;
}

std::string bin_path(const std::string& name) {
    return std::string(SUITE_BIN_DIR) + "/" + name;
}
std::string lib_path(const std::string& name) {
    return std::string(SUITE_LIB_DIR) + "/" + name;
}
std::string build_dir() {
    return SUITE_BUILD_DIR;
}
std::string source_dir() {
    return SUITE_SOURCE_DIR;
}

temp_dir::temp_dir() {
    const char* base = ::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X characters in place, so templ
    // must be writable and then holds the real path.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/testkit.XXXXXX";
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
    path_ = templ;
}

temp_dir::~temp_dir() {
    std::error_code ec;
    // With ec given, a failed removal is not thrown; an exception leaving a destructor would end
    // the test program.
    std::filesystem::remove_all(path_, ec);
}

std::string temp_dir::write(const std::string& name, const std::string& content) const {
    std::string p = path_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// An ended but unreaped process still has a stat record and shows 'Z'; '?' means that none could
// be read.
char process_state(pid_t pid) {
    procfs::stat_fields st;
    return procfs::read_stat(pid, 0, st) == 0 ? st.state : '?';
}

// Each thread has one entry in the task directory, and 0 means that the directory could not be
// opened.
int thread_count(pid_t pid) {
    handle::unique_dir d(::opendir(("/proc/" + std::to_string(pid) + "/task").c_str()));
    int n = 0;
    while (dirent* e = d ? ::readdir(d.get()) : nullptr) n += e->d_name[0] != '.';
    return n;
}

std::vector<pid_t> children_named(pid_t parent, const std::string& comm) {
    std::vector<pid_t> found;
    handle::unique_dir proc(::opendir("/proc"));
    while (dirent* e = proc ? ::readdir(proc.get()) : nullptr) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        procfs::stat_fields st;
        // A process may vanish after readdir has listed it; its failed read just skips the entry.
        if (procfs::read_stat(std::atoi(e->d_name), 0, st) == 0 && st.ppid == parent &&
            comm == st.comm)
            found.push_back(st.pid);
    }
    return found;
}

}  // namespace testkit
