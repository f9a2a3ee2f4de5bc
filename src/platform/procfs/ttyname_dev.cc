// Terminal lookup by device number through a search of /dev.
#include "platform/procfs/ttyname_dev.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/handle/unique_dir.h"

namespace procfs {
namespace {

// Looks for `dev` among the character devices directly in `dir`.
bool search(const char* dir, dev_t dev, char* buf, size_t size) {
    handle::unique_dir d(::opendir(dir));
    if (!d) return false;
    bool found = false;
    std::string path;
    while (dirent* e = ::readdir(d.get())) {
        if (e->d_name[0] == '.') continue;
        // Some file systems report DT_UNKNOWN, so those entries go on to the lstat check rather
        // than being dropped.
        if (e->d_type != DT_CHR && e->d_type != DT_UNKNOWN) continue;
        path.assign(dir).append("/").append(e->d_name);
        struct stat sb;
        if (::lstat(path.c_str(), &sb) != 0 || !S_ISCHR(sb.st_mode) || sb.st_rdev != dev) continue;
        // The terminating NUL needs a byte too: "/dev/pts/3" takes 11, and a smaller buffer ends
        // this search with nothing written.
        if (path.size() + 1 > size) break;
        std::memcpy(buf, path.c_str(), path.size() + 1);
        found = true;
        break;
    }
    return found;
}

}  // namespace

const char* device_dir() {
    const char* d = std::getenv(PROCFS_DEV_DIR_ENV);
    return d && *d ? d : "/dev";
}

char* _ttyname_dev(dev_t dev, char* buf, size_t size) {
    unsigned maj = major(dev);
    const std::string top = device_dir();
    const std::string pts = top + "/pts";
    // Linux gives majors 136 to 143 to pseudo-terminal slaves, numbered here with 256 units to a
    // major: major 137, minor 5 is unit 261, so pts/261 is tried.
    if (maj >= 136 && maj <= 143) {
        // The usual numbering first: pts/N with N the unit number.
        std::string guess = pts + "/" + std::to_string((maj - 136) * 256 + minor(dev));
        struct stat sb;
        // The guess counts only if the file carries this very device number; otherwise the
        // directory is searched.
        if (::lstat(guess.c_str(), &sb) == 0 && S_ISCHR(sb.st_mode) && sb.st_rdev == dev &&
            guess.size() + 1 <= size) {
            std::memcpy(buf, guess.c_str(), guess.size() + 1);
            return buf;
        }
        if (search(pts.c_str(), dev, buf, size)) return buf;
    }
    if (search(top.c_str(), dev, buf, size)) return buf;
    // For majors 136 to 143 pts was already searched above, so only the others search it here.
    if (maj < 136 || maj > 143) {
        if (search(pts.c_str(), dev, buf, size)) return buf;
    }
    return nullptr;
}

}  // namespace procfs
