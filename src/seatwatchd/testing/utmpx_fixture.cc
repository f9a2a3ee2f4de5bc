// Writing utmpx database files and device files for tests.
#include "seatwatchd/testing/utmpx_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/handle/unique_fd.h"

namespace seatwatch_fixture {
namespace {

// Login lists become raw utmpx records here: write_utmpx builds a zeroed array in memory, fills
// its text fields through put and writes it out as one block. sample_logins and numbered_users
// supply lists for it, and touch_device makes the matching terminal files with a chosen access
// time. Failures to create, write or close a file are thrown as std::runtime_error.
template <size_t N>
void put(char (&field)[N], const std::string& text) {
    // Adds no terminator: a shorter text relies on the record having been zeroed, and one that
    // fills the field ends without a NUL.
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

}  // namespace

void write_utmpx(const std::string& path, const std::vector<login>& entries) {
    std::vector<utmpx> records(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const login& e = entries[i];
        utmpx& r = records[i];
        std::memset(&r, 0, sizeof r);
        r.ut_type = e.type;
        r.ut_pid = int(1000 + i);
        put(r.ut_user, e.user);
        put(r.ut_line, e.line);
        put(r.ut_host, e.host);
        // A unique 4-byte id, as login programs make from the line.
        uint32_t id = uint32_t(i);
        std::memcpy(r.ut_id, &id, sizeof id);
        r.ut_tv.tv_sec = e.time;
        r.ut_exit.e_exit = e.exit;
    }
    handle::unique_fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) throw std::runtime_error("cannot create " + path);
    const char* p = reinterpret_cast<const char*>(records.data());
    size_t left = records.size() * sizeof(utmpx);
    // A write may take only part of the block, so the rest is retried. With no entries the loop is
    // skipped and the file is left empty.
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n <= 0) throw std::runtime_error("cannot write " + path);
        p += n;
        left -= size_t(n);
    }
    // Closed explicitly so that an error reported only at close still reaches the caller.
    if (fd.close() != 0) throw std::runtime_error("cannot close " + path);
}

void touch_device(const std::string& path, time_t atime) {
    // Opened without O_TRUNC, so an existing file keeps its contents.
    handle::unique_fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) throw std::runtime_error("cannot create " + path);
    // The first element is the access time; UTIME_OMIT leaves the modification time alone.
    timespec times[2] = {{atime, 0}, {0, UTIME_OMIT}};
    if (futimens(fd.get(), times) != 0) throw std::runtime_error("cannot set times of " + path);
}

}  // namespace seatwatch_fixture

namespace seatwatch_fixture {

std::string long_host() {
    std::string host;
    for (int i = 0; host.size() < sizeof(utmpx::ut_host); ++i) host += char('a' + i % 26);
    return host;
}

// The units test expects the version 3 users query to return three of these, alice first, so
// changes to the entries or their order affect it. The line pts/90312345 is longer than the eight
// characters a version 2 client shows, pts/9031.
std::vector<login> sample_logins() {
    return {
        {USER_PROCESS, "alice", "pts/901", "client.example.net", sample_time, 0},
        {LOGIN_PROCESS, "LOGIN", "tty71", "", sample_time + 1, 0},
        {USER_PROCESS, "bob", "pts/902", "", sample_time + 2, 2},
        {USER_PROCESS, "carol", "", "", sample_time + 3, 0},
        {USER_PROCESS, "dave", "console", "", sample_time + 4, 0},
        {USER_PROCESS, "erin_has_a_thirty_two_char_name!", "pts/90312345", long_host(),
         sample_time + 5, 0},
        {USER_PROCESS, "", "pts/904", "", sample_time + 6, 0},
        {DEAD_PROCESS, "frank", "pts/905", "", sample_time + 7, 0},
    };
}

// Zero or a negative n gives an empty list.
std::vector<login> numbered_users(int n) {
    std::vector<login> users;
    for (int i = 0; i < n; ++i) {
        std::string k = std::to_string(i);
        users.push_back({USER_PROCESS, "user" + k, "pts/" + k, "host" + k + ".example.net",
                         sample_time + i, 0});
    }
    return users;
}

}  // namespace seatwatch_fixture
