// For sort's tests: the names in a directory (what a run left in its TMPDIR).
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// Names in a directory, without . and .., in order.
inline std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}
