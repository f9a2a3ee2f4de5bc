/* A process whose stacks hold calls that end their functions (calls to
 * functions that never return), built optimised: the return address of such
 * a call is past its caller's last byte.
 *
 *   inspect_noreturn
 *
 * Threads: worker -> mid -> leaf, asleep in pause; closer -> finish -> exit,
 * asleep in an exit handler (hang_at_exit). The main thread runs
 * parse -> fatal -> abort, and the SIGABRT handler (on_abort) reads its
 * standard input: a byte there lets abort go on and dump core. Prints
 * "ready\n" once both threads are about to block. */
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static sem_t started;

__attribute__((noinline, noreturn)) void leaf(void) {
    sem_post(&started);
    for (;;) pause();
}

__attribute__((noinline, noreturn)) void mid(void) {
    leaf();
}

__attribute__((noinline)) void* worker(void* arg) {
    (void)arg;
    mid();
}

__attribute__((noinline)) void hang_at_exit(void) {
    sem_post(&started);
    for (;;) pause();
}

__attribute__((noinline, noreturn)) void finish(int status) {
    atexit(hang_at_exit);
    exit(status);
}

__attribute__((noinline)) void* closer(void* arg) {
    finish(arg != NULL);
}

static void on_abort(int sig) {
    char c;
    (void)sig;
    while (read(0, &c, 1) < 0) {
    }
}

__attribute__((noinline, noreturn)) void fatal(const char* message) {
    fputs(message, stderr);
    abort();
}

__attribute__((noinline)) int parse(const char* text) {
    if (text[0] != '=') fatal("parse: no '='\n");
    return text[1];
}

int main(int argc, char** argv) {
    pthread_t t[2];
    sem_init(&started, 0, 0);
    signal(SIGABRT, on_abort);
    if (pthread_create(&t[0], NULL, worker, NULL) != 0) return 3;
    sem_wait(&started);
    if (pthread_create(&t[1], NULL, closer, NULL) != 0) return 3;
    sem_wait(&started);
    printf("ready\n");
    fflush(stdout);
    return parse(argc > 1 ? argv[1] : "");
}
