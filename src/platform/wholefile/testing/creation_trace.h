// Test support: which files a program creates in a directory, and how (traced by strace),
// and what the directory holds afterwards.
#pragma once

#include <string>
#include <vector>

#include "testing/run_program.h"

namespace wholefile_testing {

// What a traced run created in the watched directory.
struct creation_trace {
    bool traced = false;                     // strace ran and its log was read
    testkit::run_result result;              // the program's own outcome
    std::vector<std::string> created;        // every open with O_CREAT there (the strace line)
    std::vector<std::string> non_exclusive;  // those without O_EXCL, and any creat()
};

// The names in `dir` (no "." or ".."), sorted: what a run left behind.
std::vector<std::string> names_in(const std::string& dir);

// The strace program, or empty when it is not installed.
std::string strace_path();

// Runs `program` with `opts` under strace (following children) and sorts out the
// creations of files directly or indirectly below `dir`.
creation_trace trace_creations(const std::string& program, testkit::run_options opts,
                               const std::string& dir);

}  // namespace wholefile_testing
