/* A process with N threads (default 200), each asleep in a call of its own
 * kind: nanosleep, read on a pipe, a condition-variable wait. Prints "ready"
 * when all are started, then waits on its standard input: with "crash" as
 * its second argument a byte there makes it abort (dumping core where core
 * dumps are on); it ends at the input's end. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int fds[2];
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t never = PTHREAD_COND_INITIALIZER;

static void* sleeper(void* arg) {
    struct timespec ts = {100000, 0};
    (void)arg;
    for (;;) nanosleep(&ts, NULL);
    return NULL;
}

static void* reader(void* arg) {
    char c;
    (void)arg;
    while (read(fds[0], &c, 1) != 0) {
    }
    return NULL;
}

static void* waiter(void* arg) {
    (void)arg;
    pthread_mutex_lock(&lock);
    for (;;) pthread_cond_wait(&never, &lock);
    return NULL;
}

int main(int argc, char** argv) {
    int n = argc > 1 ? atoi(argv[1]) : 200;
    void* (*kinds[3])(void*) = {sleeper, reader, waiter};
    char c;
    if (pipe(fds) != 0) return 1;
    for (int i = 1; i < n; ++i) {
        pthread_t t;
        pthread_attr_t a;
        pthread_attr_init(&a);
        pthread_attr_setstacksize(&a, 64 * 1024);
        if (pthread_create(&t, &a, kinds[i % 3], NULL) != 0) return 1;
    }
    printf("ready\n");
    fflush(stdout);
    while (read(0, &c, 1) > 0)
        if (argc > 2 && strcmp(argv[2], "crash") == 0) abort();
    return 0;
}
