// The inspection tests' shared library: a wait on a condition variable that
// nothing signals.
#include <pthread.h>

namespace {
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t never = PTHREAD_COND_INITIALIZER;
}  // namespace

extern "C" __attribute__((noinline, visibility("default"))) void probe_wait() {
    pthread_mutex_lock(&lock);
    for (;;) pthread_cond_wait(&never, &lock);
}
