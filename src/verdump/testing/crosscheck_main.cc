// verdump-crosscheck: compares verdump with readelf over the files named on
// the command line (or one per line on standard input); prints each
// disagreement and a count, and exits 1 when any file disagrees.
#include <cstdio>
#include <iostream>
#include <string>

#include "verdump/testing/crosscheck.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: verdump-crosscheck verdump [file ...]\n");
        return 2;
    }
    std::string verdump = argv[1];
    long files = 0, bad = 0;
    auto check = [&](const std::string& file) {
        ++files;
        auto v = verdump_check::crosscheck(verdump, file);
        if (!v.agree) {
            ++bad;
            std::printf("DISAGREE %s\n", v.detail.c_str());
        }
    };
    if (argc > 2) {
        for (int i = 2; i < argc; ++i) check(argv[i]);
    } else {
        for (std::string line; std::getline(std::cin, line);) {
            if (!line.empty()) check(line);
        }
    }
    std::printf("%ld files compared with readelf, %ld disagree\n", files, bad);
    return bad == 0 ? 0 : 1;
}
