/* Benchmark helper for portcopy: runs a command with standard input on a file and
 * standard output on a raw pseudo-terminal at 460800 baud, reads everything the command
 * writes, checks it against the file (size and FNV-1a hash) and prints the wall time. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pty.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static uint64_t fnv(uint64_t h, const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: ptybench file command [args...]\n");
        return 2;
    }
    static unsigned char buf[1 << 16];
    uint64_t want = 0xcbf29ce484222325ull, got = want;
    size_t want_n = 0, got_n = 0;
    int f = open(argv[1], O_RDONLY);
    if (f < 0) {
        perror(argv[1]);
        return 2;
    }
    ssize_t n;
    while ((n = read(f, buf, sizeof buf)) > 0) {
        want = fnv(want, buf, (size_t)n);
        want_n += (size_t)n;
    }
    lseek(f, 0, SEEK_SET);

    int master, slave;
    if (openpty(&master, &slave, NULL, NULL, NULL) != 0) {
        perror("openpty");
        return 2;
    }
    struct termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    cfsetospeed(&t, B460800);
    cfsetispeed(&t, B460800);
    tcsetattr(slave, TCSANOW, &t);

    double t0 = now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(f, 0);
        dup2(slave, 1);
        close(master);
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    close(slave);
    close(f);
    while ((n = read(master, buf, sizeof buf)) > 0) {
        got = fnv(got, buf, (size_t)n);
        got_n += (size_t)n;
    }
    int st;
    waitpid(pid, &st, 0);
    double secs = now() - t0;
    int ok = WIFEXITED(st) && WEXITSTATUS(st) == 0 && got_n == want_n && got == want;
    printf("%.6f %zu %s\n", secs, got_n, ok ? "intact" : "DAMAGED");
    return ok ? 0 : 1;
}
