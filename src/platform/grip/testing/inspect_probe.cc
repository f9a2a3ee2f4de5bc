// The inspection tests' shared library: a wait on a condition variable that
// nothing signals, in a C++ function (its name is shown demangled).
#include <pthread.h>

namespace {
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t never = PTHREAD_COND_INITIALIZER;
}  // namespace

namespace probe {

__attribute__((noinline, visibility("default"))) void wait_on(int) {
    pthread_mutex_lock(&lock);
    for (;;) pthread_cond_wait(&never, &lock);
}

}  // namespace probe

extern "C" __attribute__((noinline, visibility("default"))) void probe_wait() {
    probe::wait_on(0);
    __asm__ volatile("");
}
