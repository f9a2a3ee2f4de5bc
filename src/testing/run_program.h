// Runs a program for an end-to-end test and captures what it did.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace testkit {

// What to run and how.
struct run_options {
    std::vector<std::string> args;                         // arguments after argv[0]
    std::string argv0;                                     // argv[0]; the program path when empty
    std::vector<std::pair<std::string, std::string>> env;  // set (or replace) these
    std::vector<std::string> unset_env;                    // remove these
    bool clear_env = false;                    // start from an empty environment (PATH kept)
    std::string input;                         // written to standard input, which is then closed
    bool pty = false;                          // standard input and output on a pseudo-terminal
    bool pty_stderr = false;                   // with pty: standard error on the terminal too
    unsigned short rows = 24, cols = 80;       // terminal size with pty
    std::string cwd;                           // working directory; inherited when empty
    std::chrono::milliseconds timeout{20000};  // killed (whole group) after this
};

// What came out.
struct run_result {
    std::string out;  // standard output (the terminal's output with pty)
    std::string err;  // standard error
    int status = -1;  // exit status, or -1 when killed by a signal
    int signal = 0;   // terminating signal, 0 when it exited
    bool timed_out = false;
    bool exec_failed = false;  // the program could not be started
};

// Runs `program` (a path) as `opts` says and waits for it, at most opts.timeout.
run_result run(const std::string& program, const run_options& opts = {});

// Path of a built program: <build>/bin/<name>.
std::string bin_path(const std::string& name);
// Path of a built shared object: <build>/lib/<name>.
std::string lib_path(const std::string& name);
// The build tree and the source tree.
std::string build_dir();
std::string source_dir();

// A fresh private directory, removed with its contents when the object goes.
class temp_dir {
  public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return path_; }
    // Writes `content` to path()/name and returns the file's path.
    std::string write(const std::string& name, const std::string& content) const;

  private:
    std::string path_;
};

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::string& path);

// The state letter the kernel shows for a process ('R', 'S', 'T', 'Z', ...); '?' when
// it has none (gone).
char process_state(pid_t pid);

// The number of threads of `pid` (its entries in /proc/PID/task); 0 when it is gone.
int thread_count(pid_t pid);

// The processes whose parent is `parent` and whose command name (as /proc/PID/stat shows
// it, at most 15 characters) is `comm`, in /proc's order: a program a test runs, found
// while it runs.
std::vector<pid_t> children_named(pid_t parent, const std::string& comm);

}  // namespace testkit
