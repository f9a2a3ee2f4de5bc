// Fixed-record arithmetic: formatters, keys, the list fill rule, microstate values, totals.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "taskmon/entries.h"
#include "taskmon/formatters.h"
#include "taskmon/lists.h"
#include "taskmon/settings.h"

namespace taskmon {
namespace {

// Pins exact results for the column formatters, sort keys, row filling, microstate values and
// totals, on records built by hand. fmt passes the column size separately from its larger buffer,
// so the cutting done by a formatter is part of what is compared. fill makes its calls in the
// order the list needs: key and order, then rows, then sorting. The name test changes LC_CTYPE,
// which is shared by the whole process, and sets it back to "C" at its end.
template <class F, class V>
std::string fmt(F f, size_t size, V v) {
    char buf[16];
    f(buf, size, v);
    return buf;
}

TEST(Formatters, SizesTimesPercentagesCounts) {
    EXPECT_EQ(fmt(Format_size, 6, 9999), "9999K");
    // The unit changes at 10000, and the division rounds to nearest: (10000 + 512) / 1024 is 10,
    // and 123456 gives 123968 / 1024, cut to 121.
    EXPECT_EQ(fmt(Format_size, 6, 10000), "  10M");
    EXPECT_EQ(fmt(Format_size, 6, 123456), " 121M");
    EXPECT_EQ(fmt(Format_size, 6, uint64_t{10240} * 1024), "  10G");
    EXPECT_EQ(fmt(Format_size, 6, uint64_t{20} << 30), "  20T");  // not "20480" gigabytes
    EXPECT_EQ(fmt(Format_time, 10, 3 * 3600 + 7 * 60 + 5), "  3:07:05");
    EXPECT_EQ(fmt(Format_pct, 4, 9.94f), "9.9");
    // At 9.95f the format switches to no decimals, because "10.0" would need four characters and a
    // size of 4 holds three and the null byte.
    EXPECT_EQ(fmt(Format_pct, 4, 9.95f), "10");
    EXPECT_EQ(fmt(Format_pct, 4, 250.0f), "100");
    EXPECT_EQ(fmt(Format_pct, 4, -1.0f), "0.0");
    EXPECT_EQ(fmt(Format_num, 4, 999), "999");
    EXPECT_EQ(fmt(Format_num, 4, 1000), " 1K");
    EXPECT_EQ(fmt(Format_num, 4, 99999), "99K");
    // From 100000 on the digits count tenths of a million: 100000 / 100000 is 1, shown as ".1M".
    EXPECT_EQ(fmt(Format_num, 4, 100000), ".1M");
    EXPECT_EQ(fmt(Format_num, 4, 2500000), ".25");  // cut to three characters
}

TEST(Formatters, StatesAndNames) {
    char buf[8];
    Format_state(buf, sizeof buf, 'O', 3);
    EXPECT_STREQ(buf, "cpu3  ");
    Format_state(buf, sizeof buf, 'Z', 0);
    EXPECT_STREQ(buf, "zombie");
    Format_state(buf, sizeof buf, 'D', 0);
    // 'D' has no case of its own in Format_state, so it stands here for the letters that fall to
    // the default.
    EXPECT_STREQ(buf, "?");
    // stripfname decodes with the current locale, and the two bytes c3 a9 are one printable
    // character only under UTF-8. The checks below mean nothing without it, hence ASSERT rather
    // than EXPECT.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    // The literals are split because a hex escape takes in all hex digits that follow: "\x01c"
    // would be one character, not two.
    char name[16] =
        "a\tb\x01"
        "c\xc3\xa9"
        "d";
    stripfname(name);
    EXPECT_STREQ(name,
                 "abc\xc3\xa9"
                 "d");
    char bad[16] =
        "ab\xff"
        "cd";
    stripfname(bad);
    // The byte ff can't start a UTF-8 character, so the name ends there and the printable "cd"
    // after it goes too.
    EXPECT_STREQ(bad, "ab");
    std::setlocale(LC_CTYPE, "C");
}

entry with_share(uint16_t pctcpu) {
    entry e;
    e.ps.pr_lwp.pr_pctcpu = pctcpu;
    return e;
}

TEST(Keys, CpuShareScalesTo100000) {
    // 0x8000 stands for 100 %, and keys carry thousandths of a percent, so a full share is 100000.
    EXPECT_EQ(entry_key(key_kind::cpu, with_share(0x8000)), 100000u);
    EXPECT_EQ(entry_key(key_kind::cpu, with_share(0x4000)), 50000u);
    entry e;
    e.pct[USR] = 60;
    e.pct[SYS] = 40;
    EXPECT_EQ(entry_key(key_kind::cpu_microstate, e), 100000u);
    e.ps.pr_lwp.pr_pri = -5;
    // The sign is extended to 64 bits before the conversion, so -5 becomes 2^64 - 5.
    EXPECT_EQ(entry_key(key_kind::pri, e), static_cast<uint64_t>(int64_t{-5}));
}

// The keys of the rows after filling a list of `n` rows from `keys` in order;
// each member is told apart by its position in the chain.
std::vector<int> fill(int n, int order, const std::vector<uint64_t>& keys) {
    list_t l;
    settings s;
    s.order = order;
    // A null name selects key_kind::total, so the keys given here are used as they are. The order
    // must be in the settings by now, as it is copied into the list.
    list_setkeyfunc(nullptr, s, l, TOTAL_USERS);
    list_alloc(l, n);
    // Sized once and never grown, so the addresses stored in the chain stay valid.
    std::vector<agg_node> nodes(keys.size());
    std::vector<member> chain;
    for (size_t i = 0; i < keys.size(); ++i) {
        nodes[i].uid = static_cast<uint32_t>(i);
        chain.push_back(member{keys[i], nullptr, &nodes[i]});
    }
    list_sort(l, chain);
    std::vector<int> out;
    for (size_t i = 0; i < l.count; ++i) out.push_back(static_cast<int>(l.rows[i].a->uid));
    return out;
}

TEST(ListSort, TopNWithTies) {
    // In the last case 0, 10 and 5 fill the list as 10, 5, 0. The second 10 goes ahead of the
    // first and pushes 0 out, then 7 replaces 5, which leaves members 3, 1, 4.
    struct row {
        int n, order;
        std::vector<uint64_t> keys;
        std::vector<int> members;
    } rows[] = {
        {5, -1, {3, 1, 2}, {0, 2, 1}},  // fewer members than rows
        {3, -1, {5, 5, 5}, {2, 1, 0}},  // later member first among equals
        {2, -1, {9, 7, 7}, {0, 1}},     // equal to the last row of a full list: dropped
        {2, -1, {1, 2, 3, 4}, {3, 2}},  // pushed out into the spare
        {2, 1, {4, 3, 1, 2}, {2, 3}},   // ascending
        {3, -1, {0, 10, 5, 10, 7}, {3, 1, 4}},
    };
    for (const row& r : rows) EXPECT_EQ(fill(r.n, r.order, r.keys), r.members);
}

// Splits nanoseconds into whole seconds and the rest: 2500000000 becomes {2, 500000000}.
procfs::timestruc_t t(int64_t ns) {
    return {ns / 1000000000, ns % 1000000000};
}

TEST(Microstate, FirstSampleIsALifeAverageThenPerInterval) {
    entry e;
    e.acct = ACCT_ON;
    procfs::prusage_t u{};
    u.pr_create = t(0);
    u.pr_tstamp = t(10000000000);  // 10 s of life
    u.pr_utime = t(2500000000);    // 25 %
    u.pr_stime = t(500000000);     //  5 %
    u.pr_slptime = t(6000000000);  // 60 %
    u.pr_wtime = t(1000000000);    // 10 %
    u.pr_vctx = 1000;              // 100 per second
    // The divisor is 10^10 ns / 100 = 10^8, so 2.5 * 10^9 ns of user time gives 25. The count is 5
    // * 1000 / 10 s = 500.
    compute_values(e, u, false, true, 1, 5);
    EXPECT_FLOAT_EQ(e.pct[USR], 25);
    EXPECT_FLOAT_EQ(e.pct[SYS], 5);
    EXPECT_FLOAT_EQ(e.pct[SLP], 60);
    EXPECT_FLOAT_EQ(e.pct[LAT], 10);
    EXPECT_EQ(e.cnt[VCX], 500u);  // per 5-second interval

    procfs::prusage_t v = u;
    v.pr_tstamp = t(12000000000);  // 2 s later
    v.pr_utime = t(4500000000);    // +2 s: 100 %
    v.pr_vctx = 1010;
    // Works on the marks the first call left in e: 2 * 10^9 ns of new user time over 2 * 10^9 /
    // 100 gives 100. The count is now the plain difference, 1010 - 1000.
    compute_values(e, v, true, true, 1, 5);
    EXPECT_FLOAT_EQ(e.pct[USR], 100);
    EXPECT_FLOAT_EQ(e.pct[SYS], 0);
    EXPECT_EQ(e.cnt[VCX], 10u);

    // A process of 4 LWPs: the same times are a quarter of its LWP time.
    entry p;
    compute_values(p, u, false, false, 4, 5);
    EXPECT_FLOAT_EQ(p.pct[USR], 6.25f);
    // Without accounting the five unmeasured columns keep their values.
    EXPECT_FLOAT_EQ(p.pct[LAT], 0);
}

TEST(Microstate, NoTimePassedGivesZeros) {
    entry e;
    e.acct = ACCT_ON;
    procfs::prusage_t u{};
    u.pr_create = u.pr_tstamp = t(5000000000);
    u.pr_wtime = t(1000);
    u.pr_vctx = 7;
    // With equal creation and sample times the period is 0. The wait time and the count are
    // nonzero on purpose, to show that neither is divided by it.
    compute_values(e, u, false, true, 1, 5);
    EXPECT_FLOAT_EQ(e.pct[LAT], 0);
    EXPECT_EQ(e.cnt[VCX], 0u);
}

TEST(Aggregation, TotalsAddUpAndNormaliseAbove100) {
    list_t l;
    settings s;
    list_setkeyfunc(nullptr, s, l, TOTAL_USERS);
    agg_totals tot;
    auto proc = [](uint32_t uid, uint16_t cpu, uint64_t size, uint64_t key) {
        entry e;
        e.ps.pr_uid = uid;
        e.ps.pr_lwp.pr_pctcpu = cpu;
        e.ps.pr_size = size;
        // The process time is the one set, because aggregate reads the LWP's time only when its
        // lwps argument is true.
        e.ps.pr_time.tv_sec = 7;
        e.key = key;
        return e;
    };
    aggregate(l, proc(1, 0x8000, 100, 10), false, tot);  // 100 %
    aggregate(l, proc(1, 0x8000, 50, 20), false, tot);   // 100 %
    aggregate(l, proc(2, 0x8000, 10, 5), false, tot);    // 100 %
    ASSERT_EQ(l.nodes.size(), 2u);
    // Nodes are appended when an ID is first met, so user 1 is at the front and user 2 at the
    // back.
    const agg_node& a = l.nodes.front();
    EXPECT_EQ(a.count, 2u);
    EXPECT_EQ(a.size, 150u);
    EXPECT_EQ(a.key, 30u);
    EXPECT_EQ(a.time, 14u);
    EXPECT_FLOAT_EQ(tot.cpu, 300);
    EXPECT_FLOAT_EQ(normalised(a.cpu, tot.cpu), 200.0f / 3);
    EXPECT_FLOAT_EQ(normalised(l.nodes.back().cpu, tot.cpu), 100.0f / 3);
    // A total below 100 leaves the value as it is.
    EXPECT_FLOAT_EQ(normalised(40, 90), 40);
}

}  // namespace
}  // namespace taskmon
