// certvault: the one-line messages to standard error.
#include <libintl.h>

#include <cstdio>

#include "certvault/certvault.h"

void say(const char* text) {
    std::fprintf(stderr, "%s\n", gettext(text));
}
