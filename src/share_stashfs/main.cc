// share_stashfs: stashfs file systems cannot be shared.
#include <libintl.h>

#include <cstdio>

#include "platform/command/command.h"

int main(int argc, char** argv) {
    command::set_name_from(argc > 0 ? argv[0] : nullptr, "share_stashfs");
    // No locale or text domain is set, so the text normally stays as it is.
    std::fputs(gettext("stashfs share is not supported.\n"), stderr);
    return command::end_output(1);
}
