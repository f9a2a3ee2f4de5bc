// The kept reading of the login database: read again whenever the file may have
// changed, and only then.
#include "seatwatchd/login_snapshot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "seatwatchd/testing/utmpx_fixture.h"
#include "testing/eventually.h"
#include "testing/run_program.h"

namespace {

using seatwatch_fixture::login;
using seatwatch_fixture::numbered_users;
using seatwatch_fixture::write_utmpx;

class LoginSnapshotTest : public ::testing::Test {
  protected:
    void SetUp() override { db = dir.path() + "/utmp"; }
    // Dates the database's last change an hour back (its change time stays now, so
    // the reading after this one is still fresh).
    void age(const std::string& path) {
        time_t then = time(nullptr) - 3600;
        timespec times[2] = {{then, 0}, {then, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    std::vector<std::string> users(const std::vector<utmpx>& v) {
        std::vector<std::string> out;
        // A user name may fill the whole field with no terminator, so its length is bounded by the
        // field size.
        for (const utmpx& e : v) out.emplace_back(e.ut_user, strnlen(e.ut_user, sizeof e.ut_user));
        return out;
    }

    testkit::temp_dir dir;
    std::string db;
    // Calls of the reader below. A kept reading and a new one can hold equal entries, so only this
    // count tells them apart.
    int readings = 0;
    seatwatchd::login_snapshot snapshot{[this](const std::string& file) {
        ++readings;
        return seatwatchd::read_logins(file);
    }};
};

// Both file times are only moments old here, so the snapshot does not keep its first reading and
// the second call goes to the reader again.
TEST_F(LoginSnapshotTest, AFileThatJustChangedIsReadForEveryRequest) {
    write_utmpx(db, numbered_users(3));
    EXPECT_EQ(users(snapshot.entries(db)), (std::vector<std::string>{"user0", "user1", "user2"}));
    EXPECT_EQ(snapshot.entries(db).size(), 3u);
    EXPECT_EQ(readings, 2);
}

TEST_F(LoginSnapshotTest, ASettledFileIsReadOnceUntilItChanges) {
    write_utmpx(db, numbered_users(3));
    // Settled only once its change time too lies back: wait for the clock to pass it.
    struct stat st;
    // Taken before age(), which moves the change time once more, perhaps into the next second. The
    // wait allows for that: written at second 100 and aged at 101, it ends at 103, and 103 - 101 =
    // 2 exceeds the one second the snapshot asks for.
    ASSERT_EQ(stat(db.c_str(), &st), 0);
    age(db);
    ASSERT_TRUE(testkit::eventually([&] { return time(nullptr) > st.st_ctime + 2; },
                                    std::chrono::seconds(5), std::chrono::milliseconds(50)));
    // The first call reads and keeps the entries; the other four find the stamp unchanged and are
    // served from them.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(snapshot.entries(db).size(), 3u);
    EXPECT_EQ(readings, 1);

    struct change {
        const char* what;
        void (*make)(const std::string& path, const std::string& dir);
        std::vector<std::string> expect;
    } changes[] = {
        {"rewritten in place, same size",
         [](const std::string& p, const std::string&) {
             // Still three records, so the size cannot give the change away; the file times in the
             // stamp have to.
             std::vector<login> v = numbered_users(3);
             v[1].user = "mallory";
             write_utmpx(p, v);
         },
         {"user0", "mallory", "user2"}},
        {"replaced by another file",
         [](const std::string& p, const std::string& d) {
             // Both files exist until the rename, so the new one has an inode number of its own.
             write_utmpx(d + "/next", numbered_users(2));
             // A failure here leaves only this lambda, and the loop goes on to its checks.
             ASSERT_EQ(std::rename((d + "/next").c_str(), p.c_str()), 0);
         },
         {"user0", "user1"}},
        {"removed", [](const std::string& p, const std::string&) { unlink(p.c_str()); }, {}},
    };
    // The steps build on each other and must run in this order. The first meets the reading kept
    // above; the file is then freshly changed, so that step's reading is not kept for the next.
    for (const change& c : changes) {
        SCOPED_TRACE(c.what);
        int before = readings;
        c.make(db, dir.path());
        EXPECT_EQ(users(snapshot.entries(db)), c.expect);
        EXPECT_EQ(readings, before + 1);
    }
}

TEST_F(LoginSnapshotTest, AnotherFileIsReadAtOnce) {
    write_utmpx(db, numbered_users(3));
    std::string other = dir.path() + "/other";
    write_utmpx(other, numbered_users(1));
    // Each call may refill the vector behind the returned reference, so the size is taken at once.
    // A missing database yields no entries rather than an error.
    EXPECT_EQ(snapshot.entries(db).size(), 3u);
    EXPECT_EQ(snapshot.entries(other).size(), 1u);
    EXPECT_EQ(snapshot.entries(dir.path() + "/missing").size(), 0u);
}

}  // namespace
