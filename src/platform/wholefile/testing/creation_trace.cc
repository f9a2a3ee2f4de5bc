// Test support: runs a program under strace and picks out its file creations in a directory.
#include "platform/wholefile/testing/creation_trace.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace wholefile_testing {

// Puts strace in front of the program, sends its log to a separate temporary directory and sorts
// that log line by line into the result. Without strace an untouched result comes back, so callers
// must look at `traced` before trusting empty lists. Directory names are sorted because directory
// iteration has no defined order.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string strace_path() {
    for (const char* p : {"/usr/bin/strace", "/bin/strace"})
        if (::access(p, X_OK) == 0) return p;
    return "";
}

creation_trace trace_creations(const std::string& program, testkit::run_options opts,
                               const std::string& dir) {
    creation_trace t;
    std::string strace = strace_path();
    if (strace.empty()) return t;
    testkit::temp_dir logs;
    std::string log = logs.path() + "/trace";
    std::vector<std::string> args = {
        "-f", "-qq", "-o", log, "-e", "trace=creat,open,openat,openat2", program};
    args.insert(args.end(), opts.args.begin(), opts.args.end());
    opts.args = std::move(args);
    opts.argv0.clear();
    // The leak checker cannot work under ptrace; the sanitizer builds' other checks can.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // `detect_leaks=0` goes last because a later option overrides an earlier one: "a=1" becomes
    // "a=1:detect_leaks=0".
    opts.env.emplace_back(
        "ASAN_OPTIONS",
        std::string(asan && *asan ? asan + std::string(":") : "") + "detect_leaks=0");
    t.result = testkit::run(strace, opts);
    std::istringstream lines(testkit::read_file(log));
    std::string line;
    std::string quoted = "\"" + dir + "/";
    while (std::getline(lines, line)) {
        t.traced = true;
        // The opening quote and closing slash anchor the match: for `/tmp/a`, the path "/tmp/ab/x"
        // is passed over.
        if (line.find(quoted) == std::string::npos) continue;
        bool creat =
            line.find(" creat(") != std::string::npos || line.find("\tcreat(") != std::string::npos;
        if (!creat && line.find("O_CREAT") == std::string::npos) continue;
        t.created.push_back(line);
        // creat() has no flags argument and truncates what exists, so it counts as non-exclusive.
        if (creat || line.find("O_EXCL") == std::string::npos) t.non_exclusive.push_back(line);
    }
    return t;
}

}  // namespace wholefile_testing
