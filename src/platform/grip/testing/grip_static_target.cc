// A statically linked process for the layer's tests: a marker, then it waits.
#include <unistd.h>

#include <cstdio>

extern "C" {
char grip_marker[] = "static-marker-91ab";
}

extern "C" __attribute__((noinline)) void wait_here() {
    pause();
    __asm__ volatile("");
}

int main() {
    std::printf("ready\n");
    std::fflush(stdout);
    wait_here();
    return 0;
}
