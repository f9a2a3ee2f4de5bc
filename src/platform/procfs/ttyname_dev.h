// Terminal lookup by device number: the path under /dev of a terminal device.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace procfs {

// Finds the character device `dev` under /dev and stores its path
// ("/dev/pts/3", "/dev/tty1", "/dev/console") in buf, of `size` bytes.
// Pseudo-terminals are looked for in /dev/pts first, then every other
// character device directly in /dev (symbolic links are not followed).
// Returns buf, or nullptr when no device file has that number or the path
// does not fit.
char* _ttyname_dev(dev_t dev, char* buf, size_t size);

}  // namespace procfs
