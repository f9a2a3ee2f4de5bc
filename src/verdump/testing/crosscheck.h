// The comparison of verdump's report with what the system's readelf (run as
// a black box) shows for the same file: version names, inheritance, weak
// flags, dependencies, and the dynamic symbols of each version.
#pragma once

#include <string>

namespace verdump_check {

struct verdict {
    bool agree = true;
    std::string detail;  // what differed, when they do not agree
};

// Runs `verdump` (a path) and readelf on `file` and compares the two.
verdict crosscheck(const std::string& verdump, const std::string& file);

}  // namespace verdump_check
