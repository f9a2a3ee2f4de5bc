// Reading the utmpx database and keeping what was read while the file is unchanged.
#include "seatwatchd/login_snapshot.h"

#include <sys/stat.h>

#include <utility>

namespace seatwatchd {
namespace {

// A file last changed at least this long ago cannot change again without its times
// moving on (file times follow a clock coarser than this).
constexpr time_t settled_seconds = 1;

bool settled(const timespec& t, const timespec& now) {
    return now.tv_sec - t.tv_sec > settled_seconds;
}

const char* database_path(const std::string& file) {
    return file.empty() ? UTMPX_FILE : file.c_str();
}

}  // namespace

std::vector<utmpx> read_logins(const std::string& file) {
    std::vector<utmpx> out;
    utmpxname(database_path(file));
    setutxent();
    while (const utmpx* e = getutxent()) out.push_back(*e);
    endutxent();
    return out;
}

bool login_snapshot::stamp::operator==(const stamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
}

bool login_snapshot::stamp_of(const std::string& path, stamp* out) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    *out = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    return true;
}

const std::vector<utmpx>& login_snapshot::entries(const std::string& file) {
    std::string path = database_path(file);
    stamp before;
    bool known = stamp_of(path, &before);
    if (kept_ && known && file == file_ && before == kept_stamp_) return entries_;

    entries_ = reader_(file);
    file_ = file;
    stamp after;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    kept_ = known && stamp_of(path, &after) && after == before && settled(before.mtime, now) &&
            settled(before.ctime, now);
    kept_stamp_ = before;
    return entries_;
}

}  // namespace seatwatchd
