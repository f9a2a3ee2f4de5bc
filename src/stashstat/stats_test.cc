// The statistics handle: iteration, binding and its error state.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "stashstat/stats.h"
#include "stashstat/testing/stash_chain.h"
#include "testing/run_program.h"

namespace {

// Each test writes a key record to a temporary chain file, points TALLO_CHAIN_FILE at it through
// this guard, and then creates a handle, which picks up the variable at creation. The guard must
// therefore exist before stats_create_unbound runs, and it unsets the variable when the test's
// scope ends. Entries handed out by stats_next and stats_key_copy are malloc'd, so the tests free
// each one. The last two tests need no chain file.
class chain_env {
  public:
    explicit chain_env(const std::string& path) { setenv("TALLO_CHAIN_FILE", path.c_str(), 1); }
    ~chain_env() { unsetenv("TALLO_CHAIN_FILE"); }
};

TEST(StatsHandle, IteratesOverEveryEntryThenEnds) {
    testkit::temp_dir dir;
    chain_env env(dir.write(
        "chain", stash_fixture::chain_text(
                     {{5, true, "/m5", {}}, {6, false, "/m6", {}}, {7, true, "/m7", {}}})));
    stats_t* st = stats_create_unbound("/usr/bin/stashstat");
    ASSERT_TRUE(stats_good(st));
    EXPECT_STREQ(st->st_progname, "stashstat");
    std::vector<std::string> seen;
    while (stats_key_t* k = stats_next(st)) {
        seen.push_back(std::to_string(k->tl_id) + k->tl_mountpoint + k->tl_cacheid);
        EXPECT_EQ(st->st_fsid, k->tl_id);
        EXPECT_TRUE(st->st_flags & ST_BOUND);
        std::free(k);
    }
    // The fixture numbers cache ids by position, not by mount id, so id 5 at position 0 reads
    // "5/m5cacheid0".
    EXPECT_EQ(seen, (std::vector<std::string>{"5/m5cacheid0", "6/m6cacheid1", "7/m7cacheid2"}));
    // The call that returned null cleared ST_BOUND, and running off the end records no error.
    EXPECT_FALSE(st->st_flags & ST_BOUND);
    EXPECT_FALSE(stats_inerror(st));
    stats_destroy(st);
}

TEST(StatsHandle, IterationGoesByPositionOverRepeatedIds) {
    testkit::temp_dir dir;
    chain_env env(dir.write(
        "chain",
        stash_fixture::chain_text(
            {{1, true, "/x", {}}, {1, true, "/y", {}}, {2, true, "/z", {}}, {1, true, "/w", {}}})));
    stats_t* st = stats_create_unbound("stashstat");
    std::vector<std::string> seen;
    while (stats_key_t* k = stats_next(st)) {
        seen.push_back(k->tl_mountpoint);
        std::free(k);
        if (seen.size() > 10) break;  // the old walk never ends
    }
    // Id 1 sits at positions 0, 1 and 3. The walk continues from st_index, so "/w" at position 3
    // ends it instead of leading back to "/y".
    EXPECT_EQ(seen, (std::vector<std::string>{"/x", "/y", "/z", "/w"}));
    stats_destroy(st);
}

TEST(StatsHandle, ReportsALibraryThatCannotOpen) {
    testkit::temp_dir dir;
    chain_env env(dir.path() + "/none");
    stats_t* st = stats_create_unbound("stashstat");
    ASSERT_NE(st, nullptr);
    EXPECT_TRUE(stats_inerror(st));
    EXPECT_STREQ(stats_errorstr(st), "Cannot initialize tallos");
    EXPECT_EQ(stats_errno(st), 5);
    // A handle that failed to open can still be passed to stats_next, which returns null instead
    // of asserting.
    EXPECT_EQ(stats_next(st), nullptr);
    stats_destroy(st);
}

TEST(StatsHandle, KeyStringsOutsideTheRecordAreEmpty) {
    auto data = stash_fixture::key_data({{1, true, "/m", {}}});
    // An entry's four string offsets start at byte 16, eight bytes each: mount point at 16, backfs
    // at 24.
    tallo::put_be64(data.data() + 16, 100000);           // beyond the data
    tallo::put_be64(data.data() + 24, data.size() - 1);  // the last NUL: empty
    data.back() = 'x';                                   // and now no NUL at all
    bool nomem = true;
    stats_key_t* k =
        stats_key_copy(data.data(), static_cast<std::uint32_t>(data.size()), 1, 0, &nomem);
    ASSERT_NE(k, nullptr);
    EXPECT_FALSE(nomem);
    EXPECT_STREQ(k->tl_mountpoint, "");
    EXPECT_STREQ(k->tl_backfs, "");
    EXPECT_STREQ(k->tl_cachedir, "/cache");
    std::free(k);
    // 40 bytes cannot hold one 48-byte entry.
    EXPECT_EQ(stats_key_copy(data.data(), 40, 1, 0, &nomem), nullptr) << "a short entry";
    EXPECT_EQ(stats_key_copy(data.data(), static_cast<std::uint32_t>(data.size()), 1, 1, &nomem),
              nullptr);
}

TEST(StatsHandleDeath, AssertionsNameTheExpression) {
    stats_t* st = stats_create_unbound("stashstat");
    ASSERT_NE(st, nullptr);
    // The handle was never bound by stats_next, so the ST_BOUND assertion fires before any record
    // is read.
    EXPECT_DEATH(stats_getkey(st),
                 "Assertion failed: st->st_flags & ST_BOUND, file .*stats_stats.cc, line [0-9]+");
    EXPECT_DEATH(stats_inerror(nullptr), "Assertion failed: st != NULL");
    stats_destroy(st);
}

}  // namespace
