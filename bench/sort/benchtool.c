/* Benchmark helper for sort: generates the inputs with a fixed seed, and measures a
 * command's peak private (anonymous) memory and peak resident size. */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Either writes pseudo-random test lines to standard output or runs a command and reports its
   memory use, as the first argument selects. The gen path takes its randomness from one shared
   generator state, so the same kind, size and seed give the same bytes as long as the order of the
   draws stays the same. The peak path forks the command, samples its status file until it exits
   and prints two figures. */
static uint64_t state = 0x9E3779B97F4A7C15ull;
/* A xorshift step: a non-zero state never becomes zero, while a zero state would stay zero for
   good. */
static uint64_t next(void) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}
/* Takes a remainder, so the result is 0 to n - 1 and n must not be zero. */
static unsigned below(unsigned n) {
    return (unsigned)(next() % n);
}

static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
/* The utf8 kind picks with below(18), so that number must follow the length of this list. */
static const char* multibyte[] = {"é",  "è",  "à",  "ü",  "ö",  "ß",  "ñ", "ç", "Å",
                                  "日", "本", "語", "か", "な", "ア", "Ж", "ж", "Ω"};

static void word(FILE* out, int min, int max) {
    int n = min + (int)below((unsigned)(max - min + 1));
    for (int i = 0; i < n; i++) putc('a' + (int)below(26), out);
}

static int gen(const char* kind, uint64_t bytes, uint64_t seed) {
    state ^= seed * 0x2545F4914F6CDD1Dull;
    for (int i = 0; i < 8; i++) next();
    char line[512];
    FILE* out = stdout;
    static char buf[1 << 16];
    /* The buffer is static because stdout still uses it after gen returns, and it has to be set
       before the first output. */
    setvbuf(out, buf, _IOFBF, sizeof buf);
    uint64_t written = 0;
    /* A pool of lines for the duplicates. */
    static char pool[1000][82];
    if (strcmp(kind, "dups") == 0)
        for (int p = 0; p < 1000; p++) {
            /* At most 80 characters and the terminating zero, which fits the 82 bytes of a pool
               row. */
            int n = 1 + (int)below(80);
            for (int i = 0; i < n; i++) pool[p][i] = (char)(' ' + below(95));
            pool[p][n] = 0;
        }
    while (written < bytes) {
        int len = 0;
        if (strcmp(kind, "random") == 0) {
            int n = 1 + (int)below(80);
            for (int i = 0; i < n; i++) line[len++] = (char)(' ' + below(95));
        } else if (strcmp(kind, "dups") == 0) {
            const char* p = pool[below(1000)];
            len = (int)strlen(p);
            memcpy(line, p, (size_t)len);
        } else if (strcmp(kind, "records") == 0) {
            /* A memory stream lets the record be built with stdio calls. Its length is taken with
               ftell before fclose, which flushes the text into line. */
            FILE* m = fmemopen(line, sizeof line, "w");
            word(m, 3, 10);
            fprintf(m, " %ld %s ", (long)below(2000001) - 1000000, months[below(12)]);
            word(m, 3, 12);
            fprintf(m, " %u", below(100000));
            len = (int)ftell(m);
            fclose(m);
        } else if (strcmp(kind, "utf8") == 0) {
            int n = 1 + (int)below(60);
            for (int i = 0; i < n; i++) {
                /* Out of 100 draws about 30 give a multibyte character, 8 a space and 62 an ASCII
                   character from '0' to 'z'. */
                unsigned r = below(100);
                if (r < 30) {
                    const char* mb = multibyte[below(18)];
                    memcpy(line + len, mb, strlen(mb));
                    len += (int)strlen(mb);
                } else if (r < 38) {
                    line[len++] = ' ';
                } else {
                    line[len++] = (char)('0' + below(75));
                }
            }
        } else {
            fprintf(stderr, "benchtool: unknown kind %s\n", kind);
            return 2;
        }
        line[len++] = '\n';
        fwrite(line, 1, (size_t)len, out);
        written += (uint64_t)len;
    }
    return fflush(out) == 0 ? 0 : 1;
}

/* A field of /proc/PID/status in kB, 0 when absent. */
static long status_kb(pid_t pid, const char* field) {
    char path[64], text[4096];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* f = fopen(path, "r");
    if (f == NULL) return 0;
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = 0;
    char* p = strstr(text, field);
    return p ? strtol(p + strlen(field), NULL, 10) : 0;
}

static int peak(char** argv) {
    pid_t pid = fork();
    if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        execvp(argv[0], argv);
        _exit(127);
    }
    long anon = 0;
    int status;
    struct rusage ru;
    for (;;) {
        /* Sampled before wait4 reaps the child, while the process ID still belongs to it. Growth
           and release between two samples, 5 ms apart, does not show here. */
        long a = status_kb(pid, "RssAnon:");
        if (a > anon) anon = a;
        pid_t r = wait4(pid, &status, WNOHANG, &ru);
        if (r == pid) break;
        struct timespec ts = {0, 5000000};
        nanosleep(&ts, NULL);
    }
    printf("%ld %ld\n", anon, ru.ru_maxrss);
    /* Passes on the command's exit status, or 1 when a signal ended it. */
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int main(int argc, char** argv) {
    if (argc == 5 && strcmp(argv[1], "gen") == 0)
        return gen(argv[2], strtoull(argv[3], NULL, 10), strtoull(argv[4], NULL, 10));
    if (argc >= 3 && strcmp(argv[1], "peak") == 0) return peak(argv + 2);
    fprintf(stderr, "usage: benchtool gen KIND BYTES SEED | benchtool peak COMMAND...\n");
    return 2;
}
