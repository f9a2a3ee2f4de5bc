/* The program behind the stack-walk fuzz seeds: no C library, a few frames
 * deep, asleep in pause until a signal ends it. */
__attribute__((noinline)) static void inner(void) {
    for (;;) {
#if defined(__x86_64__)
        long nr = 34; /* pause */
        __asm__ volatile("syscall" : "+a"(nr) : : "rcx", "r11", "memory");
#else
        long nr = 29; /* pause */
        __asm__ volatile("int $0x80" : "+a"(nr) : : "memory");
#endif
    }
}

__attribute__((noinline)) static void middle(int depth) {
    if (depth > 0) middle(depth - 1);
    inner();
}

__attribute__((noinline, noreturn)) void outer(void) {
    middle(2);
    for (;;) {
    }
}

void _start(void) {
    outer();
}
