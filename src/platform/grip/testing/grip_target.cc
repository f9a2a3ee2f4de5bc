// A process for the layer's tests to grab: a marker in memory, a progress
// counter, named threads blocked in named functions, and an optional crash.
//
//   grip_target spin           count in main, for ever
//   grip_target title          the same, after writing a title over its arguments
//   grip_target threads        two threads blocked in thread_alpha / thread_beta
//   grip_target threadcrash    the same, but a third thread, thread_gamma, crashes
//   grip_target leaderless     the same threads; the main thread exits
//   grip_target crash          the same threads, then a SIGSEGV in main once a
//                              byte arrives on standard input
//   grip_target handler        blocked in a SIGUSR1 handler (on_signal, in
//                              blocked_read) that before_signal raised
//   grip_target churn          threads that start and end all the time
//   grip_target churnexec N    the same, executing itself again N times (20 ms
//                              apart), then exiting
//   grip_target churnfast N    the same, 2 ms apart
//   grip_target deep           blocked in read below 3,000 calls of deep_call
//   grip_target looped         blocked in read in looped_frame, whose saved frame
//                              pointer and return address lead back to itself
//   grip_target cyclic         blocked in read with its run-time linker's list
//                              made to go round (run it with LD_BIND_NOW=1)
//   grip_target vfork          a parent in vfork (in_vfork) whose child waits
//                              for a byte on standard input, then ends
//   grip_target vforkthreads   the same, with the threads of "threads"
// Prints "ready\n" on standard output once set up.
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
char grip_marker[] = "grip-marker-5f1c2e";
volatile unsigned long grip_progress = 0;
}

namespace {

int block_fds[2];

extern "C" __attribute__((noinline)) void blocked_read() {
    char c;
    while (read(block_fds[0], &c, 1) < 0) {
    }
    __asm__ volatile("");
}

extern "C" __attribute__((noinline)) void* thread_alpha(void*) {
    blocked_read();
    __asm__ volatile("");
    return nullptr;
}

extern "C" __attribute__((noinline)) void* thread_beta(void*) {
    blocked_read();
    __asm__ volatile("");
    return nullptr;
}

extern "C" __attribute__((noinline)) void crash_now() {
    volatile int* p = nullptr;
    *p = 1;
    __asm__ volatile("");
}

extern "C" __attribute__((noinline)) void* thread_gamma(void*) {
    char c;
    while (read(0, &c, 1) < 0) {
    }
    crash_now();
    __asm__ volatile("");
    return nullptr;
}

extern "C" void* short_lived(void*) {
    return nullptr;
}

// Threads that start and end without pause, from four starters.
extern "C" void* churn_starter(void*) {
    for (;;) {
        pthread_t t;
        if (pthread_create(&t, nullptr, short_lived, nullptr) == 0) pthread_join(t, nullptr);
    }
    return nullptr;
}

// Only the first image says it is ready: later ones find no reader.
void churn(const char* mode, int execs_left, bool say_ready, char* self) {
    for (int i = 0; i < 4; ++i) {
        pthread_t t;
        pthread_create(&t, nullptr, churn_starter, nullptr);
    }
    if (say_ready) {
        std::printf("ready\n");
        std::fflush(stdout);
    }
    if (execs_left < 0) return;
    usleep(std::strcmp(mode, "churnfast") == 0 ? 2000 : 20000);
    if (execs_left == 0) _exit(0);
    char count[16];
    std::snprintf(count, sizeof count, "%d", execs_left - 1);
    execl(self, self, mode, count, "again", static_cast<char*>(nullptr));
    _exit(4);
}

// The child says it is ready and waits: its parent stays in vfork meanwhile.
extern "C" __attribute__((noinline)) void in_vfork() {
    pid_t child = vfork();
    if (child == 0) {
        (void)!write(1, "ready\n", 6);
        char c;
        (void)!read(0, &c, 1);
        _exit(0);
    }
    __asm__ volatile("");
}

extern "C" __attribute__((noinline)) void on_signal(int, siginfo_t*, void*) {
    std::printf("ready\n");
    std::fflush(stdout);
    blocked_read();
    __asm__ volatile("");
}

extern "C" __attribute__((noinline)) void before_signal() {
    raise(SIGUSR1);
    __asm__ volatile("");
}

void start_threads() {
    if (pipe(block_fds) != 0) _exit(3);
    pthread_t a, b;
    pthread_create(&a, nullptr, thread_alpha, nullptr);
    pthread_create(&b, nullptr, thread_beta, nullptr);
    usleep(100000);  // let both reach their read
}

}  // namespace

extern "C" __attribute__((noinline)) int deep_call(int depth) {
    if (depth == 0) {
        char c;
        while (read(0, &c, 1) < 0) {
        }
        return 0;
    }
    int r = deep_call(depth - 1);
    __asm__ volatile("");
    return r + 1;
}

// A damaged stack: the caller of this frame is this frame again.
extern "C" __attribute__((noinline)) void looped_frame() {
    auto** fp = static_cast<void**>(__builtin_frame_address(0));
    fp[0] = fp;
    fp[1] = &&inside;
inside:
    std::printf("ready\n");
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) < 0) {
    }
    for (;;) pause();
}

// The last object of the run-time linker's list leads back to the second.
void make_linker_list_cyclic() {
    link_map* first = _r_debug.r_map;
    link_map* last = first;
    while (last->l_next) last = last->l_next;
    last->l_next = first->l_next;
}

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "spin";
    if (std::strcmp(mode, "deep") == 0) {
        std::printf("ready\n");
        std::fflush(stdout);
        return deep_call(3000) == 3000 ? 0 : 1;
    }
    if (std::strcmp(mode, "looped") == 0) looped_frame();
    if (std::strcmp(mode, "cyclic") == 0) {
        make_linker_list_cyclic();
        std::printf("ready\n");
        std::fflush(stdout);
        char c;
        while (read(0, &c, 1) < 0) {
        }
        return 0;
    }
    if (std::strncmp(mode, "churn", 5) == 0) {
        churn(mode, argc > 2 ? std::atoi(argv[2]) : -1, argc < 4, argv[0]);
        for (;;) pause();
    }
    if (std::strcmp(mode, "handler") == 0) {
        if (pipe(block_fds) != 0) return 3;
        struct sigaction sa {};
        sa.sa_sigaction = on_signal;
        sa.sa_flags = SA_SIGINFO;
        sigaction(SIGUSR1, &sa, nullptr);
        before_signal();
        return 0;
    }
    if (std::strncmp(mode, "vfork", 5) == 0) {
        if (std::strcmp(mode, "vforkthreads") == 0) start_threads();
        in_vfork();
        for (;;) pause();
    }
    bool threads = std::strcmp(mode, "spin") != 0 && std::strcmp(mode, "title") != 0;
    if (threads) start_threads();
    if (std::strcmp(mode, "title") == 0) {
        // A process title over the whole argument area, the rest of it cleared.
        char* end = argv[argc - 1] + std::strlen(argv[argc - 1]);
        std::memset(argv[0], 0, static_cast<size_t>(end - argv[0]));
        std::strcpy(argv[0], "grip: title");
    }
    std::printf("ready\n");
    std::fflush(stdout);
    if (std::strcmp(mode, "crash") == 0) {
        char c;
        while (read(0, &c, 1) < 0) {
        }
        crash_now();
    }
    if (std::strcmp(mode, "threads") == 0) blocked_read();
    if (std::strcmp(mode, "leaderless") == 0) pthread_exit(nullptr);
    if (std::strcmp(mode, "threadcrash") == 0) {
        pthread_t g;
        pthread_create(&g, nullptr, thread_gamma, nullptr);
        blocked_read();
    }
    for (;;) {
        grip_progress = grip_progress + 1;
        for (int i = 0; i < 1000; ++i) __asm__ volatile("");
        if ((grip_progress & 0xff) == 0) usleep(100);
    }
}
