// Test helper for tasktime: uses CPU for the given number of milliseconds, then exits 0.
#include <time.h>

#include <cstdlib>

int main(int argc, char** argv) {
    long ms = argc > 1 ? std::atol(argv[1]) : 100;
    timespec t0, t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
    volatile unsigned long sink = 0;
    do {
        for (unsigned long i = 0; i < 2000000; ++i) sink = sink + i;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    } while ((t.tv_sec - t0.tv_sec) * 1000 + (t.tv_nsec - t0.tv_nsec) / 1000000 < ms);
    return 0;
}
