// share_stashfs: stashfs file systems cannot be shared.
#include <libintl.h>

#include <cstdio>

int main() {
    // No locale or text domain is set, so the text normally stays as it is.
    std::fputs(gettext("stashfs share is not supported.\n"), stderr);
    return 1;
}
