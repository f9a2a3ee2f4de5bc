// Terminal lookup by device number through a search of /dev.
#include "ttyname_dev.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace procfs {
namespace {

// Looks for `dev` among the character devices directly in `dir`.
bool search(const char* dir, dev_t dev, char* buf, size_t size) {
    DIR* d = ::opendir(dir);
    if (!d) return false;
    bool found = false;
    std::string path;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        if (e->d_type != DT_CHR && e->d_type != DT_UNKNOWN) continue;
        path.assign(dir).append("/").append(e->d_name);
        struct stat sb;
        if (::lstat(path.c_str(), &sb) != 0 || !S_ISCHR(sb.st_mode) || sb.st_rdev != dev) continue;
        if (path.size() + 1 > size) break;
        std::memcpy(buf, path.c_str(), path.size() + 1);
        found = true;
        break;
    }
    ::closedir(d);
    return found;
}

}  // namespace

char* _ttyname_dev(dev_t dev, char* buf, size_t size) {
    unsigned maj = major(dev);
    if (maj >= 136 && maj <= 143) {
        // The usual numbering first: /dev/pts/N with N the unit number.
        char guess[32];
        std::snprintf(guess, sizeof guess, "/dev/pts/%u", (maj - 136) * 256 + minor(dev));
        struct stat sb;
        if (::lstat(guess, &sb) == 0 && S_ISCHR(sb.st_mode) && sb.st_rdev == dev &&
            std::strlen(guess) + 1 <= size) {
            std::memcpy(buf, guess, std::strlen(guess) + 1);
            return buf;
        }
        if (search("/dev/pts", dev, buf, size)) return buf;
    }
    if (search("/dev", dev, buf, size)) return buf;
    if (maj < 136 || maj > 143) {
        if (search("/dev/pts", dev, buf, size)) return buf;
    }
    return nullptr;
}

}  // namespace procfs
