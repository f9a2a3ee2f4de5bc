// The database walk, its two selections and the records it fills, and the idle times
// of lines and of the console, on a database and device files made by the test.
#include "seatwatchd/entries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "seatwatchd/idle.h"
#include "seatwatchd/testing/utmpx_fixture.h"
#include "testing/eventually.h"
#include "testing/run_program.h"

namespace {

using namespace seatwatchd;
using seatwatch_fixture::sample_logins;

// Runs the walk and the idle functions against a temporary directory holding a sample database and
// a device tree. SetUp writes the database and the directories but no device files, so a line's
// idle time is unknown until a test touches its file. Each test gets its own settings and
// directory, which keeps devices touched in one from showing up in another.
class EntriesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        s.utmpx_file = dir.path() + "/utmp";
        s.device_prefix = dir.path() + "/dev/";
        s.console_devices = {dir.path() + "/mice", dir.path() + "/tty0"};
        mkdir((dir.path() + "/dev").c_str(), 0755);
        mkdir((dir.path() + "/dev/pts").c_str(), 0755);
        seatwatch_fixture::write_utmpx(s.utmpx_file, sample_logins());
    }
    std::string dev(const std::string& line) { return s.device_prefix + line; }

    testkit::temp_dir dir;
    settings s;
};

TEST_F(EntriesTest, SelectionsCountUsersAndAllEntries) {
    EXPECT_EQ(getutmpx_3(s, false, fill_kind::count, 0), 3u);  // alice, dave, erin
    EXPECT_EQ(getutmpx_3(s, true, fill_kind::count, 0), 6u);   // and LOGIN, bob, frank
    EXPECT_EQ(getutmpx_3(s, true, fill_kind::count, 2), 2u);
    // With no database file the walk ends at its first read and returns 0 instead of failing.
    settings missing = s;
    missing.utmpx_file = dir.path() + "/none";
    EXPECT_EQ(getutmpx_3(missing, true, fill_kind::count, 0), 0u);
}

TEST_F(EntriesTest, VersionTwoRecordsAreCutToTheirFields) {
    // The walk reads the clock itself, later than this line. 3600 s rounds to 60 minutes, and up
    // to 29 s of delay still gives 60.
    seatwatch_fixture::touch_device(dev("pts/901"), time(nullptr) - 3600);
    // The slots start out null, so the check of slots[3] below shows that the walk wrote no fourth
    // record.
    utmpidle* slots[max_v2_entries] = {};
    utmpidlearr arr{slots, 0};
    fill_target to;
    to.v2 = &arr;
    ASSERT_EQ(getutmpx_3(s, false, fill_kind::version2, max_v2_entries, to), 3u);
    EXPECT_STREQ(slots[0]->ui_utmp.ut_line, "pts/901");
    EXPECT_STREQ(slots[0]->ui_utmp.ut_name, "alice");
    // These 16 characters fill the field and leave no room for a terminator, hence the string
    // built with an explicit length.
    EXPECT_EQ(std::string(slots[0]->ui_utmp.ut_host, 16), "client.example.n");
    EXPECT_EQ(slots[0]->ui_utmp.ut_time, seatwatch_fixture::sample_time);
    EXPECT_EQ(slots[0]->ui_idle, 60u);
    // Fields of 8, 8 and 16 characters, full and not terminated.
    const ru_utmp& erin = slots[2]->ui_utmp;
    EXPECT_EQ(std::string(erin.ut_line, 8), "pts/9031");
    EXPECT_EQ(std::string(erin.ut_name, 8), "erin_has");
    EXPECT_EQ(std::string(erin.ut_host, 16), seatwatch_fixture::long_host().substr(0, 16));
    EXPECT_EQ(slots[2]->ui_idle, idle_unknown);  // no device file
    EXPECT_EQ(slots[3], nullptr);
    // Going over all slots is fine because free accepts the unused null ones.
    for (utmpidle* p : slots) std::free(p);
}

TEST_F(EntriesTest, VersionThreeRecordsKeepWholeTexts) {
    rusers_utmp records[6] = {};
    utmp_array arr{6, records};
    fill_target to;
    to.v3 = &arr;
    ASSERT_EQ(getutmpx_3(s, true, fill_kind::version3, 6, to), 6u);
    // The expected users and types stand in database order, since the walk fills records in the
    // order it reads them.
    const char* users[] = {"alice", "LOGIN", "bob", "dave", "erin_has_a_thirty_two_char_name!",
                           "frank"};
    const int types[] = {USER_PROCESS, LOGIN_PROCESS, USER_PROCESS,
                         USER_PROCESS, USER_PROCESS,  DEAD_PROCESS};
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(records[i].ut_user, users[i]);
        EXPECT_EQ(records[i].ut_type, types[i]);
    }
    // The version-2 test sees this same line cut to "pts/9031".
    EXPECT_STREQ(records[4].ut_line, "pts/90312345");
    EXPECT_EQ(records[4].ut_host, seatwatch_fixture::long_host());
    EXPECT_EQ(records[4].ut_time, seatwatch_fixture::sample_time + 5);
    // An empty host becomes an allocated empty string, not null, as null would mean that memory
    // ran out.
    EXPECT_STREQ(records[1].ut_host, "");
    for (rusers_utmp& r : records) free_ua_entry(&r);
}

TEST_F(EntriesTest, IdleMinutesRoundToNearest) {
    // A fixed time passed to both the device and the idle function makes the ages exact, so the
    // rounding limits can be tested to the second.
    const time_t now = 1800000000;
    struct row {
        const char* line;
        long age;  // seconds since the last access; negative: in the future
        unsigned idle;
    } rows[] = {
        {"pts/0", 0, 0},  {"pts/1", 29, 0},   {"pts/2", 30, 1},     {"pts/3", 89, 1},
        {"pts/4", 90, 2}, {"pts/5", -600, 0}, {"pts/6", 7200, 120},
    };
    for (const row& r : rows) {
        seatwatch_fixture::touch_device(dev(r.line), now - r.age);
        EXPECT_EQ(findidle(s, r.line, 32, now), r.idle) << r.line;
    }
    EXPECT_EQ(findidle(s, "pts/missing", 32, now), idle_unknown);
    // Only the first `length` characters name the device.
    EXPECT_EQ(findidle(s, "pts/4XYZ", 5, now), 2u);
}

TEST_F(EntriesTest, ConsoleLinesTakeTheConsoleDevicesIdleTime) {
    const time_t now = 1800000000;
    // Neither console device exists yet, and the minimum of two unknown times is still unknown.
    EXPECT_EQ(console_idle(s, now), idle_unknown);
    seatwatch_fixture::touch_device(s.console_devices[0], now - 600);
    seatwatch_fixture::touch_device(s.console_devices[1], now - 120);
    // The devices give 10 and 2 minutes, and the more recently used one decides.
    EXPECT_EQ(console_idle(s, now), 2u);
    // No device of its own: the console's time wins.
    EXPECT_EQ(line_idle(s, "console", 32, now), 2u);
    // The line's own minute now beats the console's 2.
    seatwatch_fixture::touch_device(dev("console"), now - 60);
    EXPECT_EQ(line_idle(s, "console", 32, now), 1u);
    // Other lines keep their own time, even when missing.
    EXPECT_EQ(line_idle(s, "pts/7", 32, now), idle_unknown);
    // One character short of the console line's name, so the console's 2 minutes do not apply.
    EXPECT_EQ(line_idle(s, "consol", 32, now), idle_unknown);
}

TEST_F(EntriesTest, DeviceTimesAreReadOnceASecond) {
    device_times times;
    std::string tty = dev("pts/8");
    time_t now = time(nullptr);
    // Within one second the first reading serves; a second later the device is read
    // again.  Tried until both lookups fall in one second.
    bool same_second = false;
    for (int attempt = 0; attempt < 5 && !same_second; ++attempt) {
        seatwatch_fixture::touch_device(tty, now - 3600);
        device_times fresh;
        time_t second = time(nullptr);
        unsigned first = fresh.idle_of(tty, now);
        seatwatch_fixture::touch_device(tty, now);
        unsigned again = fresh.idle_of(tty, now);
        if (time(nullptr) != second) continue;
        same_second = true;
        EXPECT_EQ(first, 60u);
        EXPECT_EQ(again, 60u);
        EXPECT_TRUE(testkit::eventually([&] { return fresh.idle_of(tty, now) == 0; },
                                        std::chrono::seconds(3), std::chrono::milliseconds(50)));
    }
    EXPECT_TRUE(same_second);
    // A device that cannot be examined, and one that appears later.
    std::string later = dev("pts/9");
    EXPECT_EQ(times.idle_of(later, now), idle_unknown);
    seatwatch_fixture::touch_device(later, now - 120);
    EXPECT_TRUE(testkit::eventually([&] { return times.idle_of(later, now) == 2; },
                                    std::chrono::seconds(3), std::chrono::milliseconds(50)));
}

TEST(MalodupTest, CopiesAtMostLengthAndTerminates) {
    // No terminator follows the d, so the copy must stop by length alone.
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    char* p = s_malodup(unterminated, 4);
    EXPECT_STREQ(p, "abcd");
    std::free(p);
    // A length beyond the text reserves 11 bytes, but the copy ends after the two characters
    // present.
    p = s_malodup("ab", 10);
    EXPECT_STREQ(p, "ab");
    std::free(p);
}

}  // namespace
