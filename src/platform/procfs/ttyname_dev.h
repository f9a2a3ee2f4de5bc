// Terminal lookup by device number: the path under /dev of a terminal device.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace procfs {

// The environment variable that names another device directory than /dev, for
// fixtures whose terminals this machine does not have.
inline constexpr const char* PROCFS_DEV_DIR_ENV = "PROCFS_DEV_DIR";

// The device directory: PROCFS_DEV_DIR when set and not empty, else "/dev".
const char* device_dir();

// Finds the character device `dev` under the device directory and stores its
// path ("/dev/pts/3", "/dev/tty1", "/dev/console") in buf, of `size` bytes.
// Pseudo-terminals are looked for in pts/ first, then every other character
// device directly in the directory (symbolic links are not followed).
// Returns buf, or nullptr when no device file has that number or the path
// does not fit.
char* _ttyname_dev(dev_t dev, char* buf, size_t size);

}  // namespace procfs
