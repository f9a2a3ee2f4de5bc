// A process for the inspection tools' tests: threads blocked in known
// functions, a library of ours loaded by the path the test gives, and an
// optional crash.
//
//   inspect_target [crash] [args ...]
//
// The library named by INSPECT_PROBE is loaded with dlopen. Threads:
// sleeper_thread in nanosleep, reader_thread in read on a pipe, and
// waiter_thread in probe_wait (a condition-variable wait inside the library).
// The main thread reads its standard input in main_wait; with "crash" as the
// first argument a byte there makes it crash in crash_here (SIGILL), else it exits.
// Prints "ready\n" once every thread is about to block.
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

sem_t started;
int block_fds[2];
using probe_fn = void();
probe_fn* probe_wait = nullptr;

extern "C" __attribute__((noinline)) void* sleeper_thread(void*) {
    sem_post(&started);
    timespec ts{100000, 0};
    for (;;) nanosleep(&ts, nullptr);
    __asm__ volatile("");
    return nullptr;
}

extern "C" __attribute__((noinline)) void* reader_thread(void*) {
    sem_post(&started);
    char c;
    while (read(block_fds[0], &c, 1) != 0) {
    }
    __asm__ volatile("");
    return nullptr;
}

extern "C" __attribute__((noinline)) void* waiter_thread(void*) {
    sem_post(&started);
    probe_wait();
    __asm__ volatile("");
    return nullptr;
}

// Ends the process with SIGILL, dumping core where core dumps are on.
extern "C" __attribute__((noinline)) void crash_here() {
    __builtin_trap();
}

// The byte count read from standard input (0 at its end).
extern "C" __attribute__((noinline)) int main_wait() {
    char c;
    ssize_t n;
    do n = read(0, &c, 1);
    while (n < 0);
    return static_cast<int>(n);
}

}  // namespace

int main(int argc, char** argv) {
    const char* probe = std::getenv("INSPECT_PROBE");
    void* lib = probe ? dlopen(probe, RTLD_NOW) : nullptr;
    if (!lib || pipe(block_fds) != 0) {
        std::printf("no probe library: %s\n", dlerror());
        return 3;
    }
    probe_wait = reinterpret_cast<probe_fn*>(dlsym(lib, "probe_wait"));
    if (!probe_wait) return 3;
    sem_init(&started, 0, 0);
    pthread_t t[3];
    pthread_create(&t[0], nullptr, sleeper_thread, nullptr);
    pthread_create(&t[1], nullptr, reader_thread, nullptr);
    pthread_create(&t[2], nullptr, waiter_thread, nullptr);
    for (int i = 0; i < 3; ++i) sem_wait(&started);
    std::printf("ready\n");
    std::fflush(stdout);
    int n = main_wait();
    if (n > 0 && argc > 1 && std::strcmp(argv[1], "crash") == 0) crash_here();
    return 0;
}
