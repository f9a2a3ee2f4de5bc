/* A process that changes its environment: it sets CHANGED=new over the value
 * it was given, removes DROPPED and adds ADDED=yes (which moves the
 * environment out of the initial block), or with "clear" as its argument
 * clears it; then prints "ready\n" and reads its standard input; a byte there
 * makes it abort (dumping core where core dumps are on). Built with COPY_ENVIRON it also reads
 * `environ` itself, so that the executable holds the variable as a copy relocation. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifdef COPY_ENVIRON
extern char** environ;
#endif

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "clear") == 0) {
        if (clearenv() != 0) return 3;
    } else if (setenv("CHANGED", "new", 1) != 0 || unsetenv("DROPPED") != 0 ||
               setenv("ADDED", "yes", 0) != 0)
        return 3;
#ifdef COPY_ENVIRON
    if (argc == 1 && !environ[0]) return 3;
#endif
    printf("ready\n");
    fflush(stdout);
    char c;
    while (read(0, &c, 1) < 0) {
    }
    abort();
}
