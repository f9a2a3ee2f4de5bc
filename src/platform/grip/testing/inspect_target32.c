/* The 32-bit test process: a thread asleep in nanosleep and the main thread
 * reading its standard input in wait32, with the arguments and environment
 * the test gives. Prints "ready\n" once the thread is started. With "crash"
 * as its first argument, a byte on standard input makes it abort (dumping
 * core where core dumps are on). */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void* sleeper32(void* arg) {
    struct timespec ts = {100000, 0};
    (void)arg;
    for (;;) nanosleep(&ts, NULL);
    return NULL;
}

__attribute__((noinline)) int wait32(void) {
    char c;
    ssize_t n;
    do n = read(0, &c, 1);
    while (n < 0);
    return (int)n;
}

int main(int argc, char** argv) {
    pthread_t t;
    if (pthread_create(&t, NULL, sleeper32, NULL) != 0) return 3;
    printf("ready\n");
    fflush(stdout);
    int n = wait32();
    if (n > 0 && argc > 1 && strcmp(argv[1], "crash") == 0) abort();
    return n < 0;
}
