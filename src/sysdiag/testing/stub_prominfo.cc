// Test stand-in for libsysdiag: prints the arguments it was called with.
#include <cstdio>
#include <cstdlib>

extern "C" int sysdiag_prominfo(int verbosity, const char* progname, int log, int print) {
    std::printf("sysdiag_prominfo(%d, \"%s\", %d, %d)\n", verbosity, progname, log, print);
    const char* s = std::getenv("SYSDIAG_STUB_STATUS");
    return s ? std::atoi(s) : 0;
}
