// The login entries of the utmpx database, read in database order through the C
// library (and so under its locking), once per request at most and not again while
// the database file is unchanged.
#pragma once

#include <sys/types.h>
#include <utmpx.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace seatwatchd {

// Reads every entry of the database `file` (empty: the system's) from its start.
using login_reader = std::function<std::vector<utmpx>(const std::string& file)>;

// The C library's reader: setutxent, getutxent to the end, endutxent.
std::vector<utmpx> read_logins(const std::string& file);

// The database's entries, kept between requests.  A reading is kept only when the file
// did not change while it was read and had last changed a while before (file times
// are coarse, so a change just after a recent one may leave them as they were); a
// file that changes all the time is therefore read for every request.
class login_snapshot {
  public:
    explicit login_snapshot(login_reader reader = read_logins) : reader_(std::move(reader)) {}

    // The entries of `file` (empty: the system's database) as they are now.
    const std::vector<utmpx>& entries(const std::string& file);

  private:
    // What tells one state of the file from another.
    struct stamp {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        timespec mtime{}, ctime{};
        bool operator==(const stamp& o) const;
    };
    static bool stamp_of(const std::string& path, stamp* out);

    login_reader reader_;
    std::vector<utmpx> entries_;
    std::string file_;
    bool kept_ = false;  // entries_ may serve again while the file's stamp is kept_stamp_
    stamp kept_stamp_;
};

}  // namespace seatwatchd
