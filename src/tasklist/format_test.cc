// End-to-end tests of the standard and -o output formats over fixture trees.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "tasklist/testing/tree_fixture.h"

namespace tasklist::testing {
namespace {

// printf into a string; "%P" stands for a process-ID column ("%*d" in the
// process-ID width plus one), "%Q" for its header ("%*s").
std::string fmt(const char* f, ...) {
    std::string pattern;
    // The extra one is the blank that separates the column from the one before it: with a
    // process-ID width of 5, "%P" becomes "%6d" and "%Q" becomes "%6s".
    int p = pid_width() + 1;
    for (const char* c = f; *c; ++c) {
        if (c[0] == '%' && (c[1] == 'P' || c[1] == 'Q')) {
            pattern += "%" + std::to_string(p) + (c[1] == 'P' ? "d" : "s");
            // Skips the letter after the percent sign. Other conversions are copied as they stand,
            // so "%*d" still takes its width from the arguments.
            ++c;
        } else {
            pattern += *c;
        }
    }
    va_list ap;
    va_start(ap, f);
    char buf[2048];
    std::vsnprintf(buf, sizeof buf, pattern.c_str(), ap);
    va_end(ap);
    return buf;
}

// Formats a time in UTC, so the comparisons hold only while the tool under test shows its times in
// UTC too.
std::string utc(time_t t, const char* form) {
    struct tm tm;
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, form, &tm);
    return buf;
}

// Gives each test a fresh tree with a live process 1234 and a zombie 1300. Tests that need other
// values copy ps, change the copy's process ID and add it, which leaves the two basic records as
// they were.
class Formats : public ::testing::Test {
  protected:
    void SetUp() override {
        // The expected lines name the terminal tty1, which cannot be shown without device files to
        // take the name from.
        if (fixture_dev_dir().empty()) GTEST_SKIP() << "no terminal device files to name";
        now = std::time(nullptr);
        ps = record({1234, 1, 1234, 1234, 0, 0, 0, "tty1", 1, 'S', "bash", "-bash --login"});
        // The digits tell how much of the value a column shows: a width of 2 gives 10, a width of
        // 5 gives 45610, and a wider one gives all eight.
        ps.pr_flag = 0x12345610;
        ps.pr_size = 20000;
        ps.pr_rssize = 5000;
        ps.pr_pctcpu = 0x8000;
        ps.pr_pctmem = 0;
        // Two days, three hours, four minutes and five seconds back: old enough for the start to
        // appear as a date, with a different number in each part of the elapsed time.
        started = now - (2 * 86400 + 3 * 3600 + 4 * 60 + 5);
        ps.pr_start = {started, 0};
        ps.pr_time = {3724, 600000000};  // rounds to 62:05
        ps.pr_lwp.pr_cpu = 5;
        // Differs from the process time so that the tests can tell them apart: lines per LWP show
        // 0:07 where the process line shows 62:05.
        ps.pr_lwp.pr_time = {7, 0};
        ps.pr_lwp.pr_start = {started, 0};
        ps.pr_projid = 3;
        ps.pr_nlwp = 2;
        // Two LWPs, matching pr_nlwp, so that -L and the lwp column give two lines for this
        // process.
        t.add(ps, 2);

        zombie = record({1300, 1234, 1234, 1234, 0, 0, 0, "", 0, 'Z', "gone", ""});
        zombie.pr_lwp.pr_oldpri = 0;
        zombie.pr_lwp.pr_pri = 0;
        zombie.pr_time = {65, 0};
        t.add(zombie);
    }

    // Runs the tool on both basic records and returns its output. Error text or a non-zero status
    // fails the calling test here, so the callers need only look at the lines.
    std::string out(std::vector<std::string> args) {
        args.insert(args.begin(), {"-p", "1234,1300"});
        auto r = t.run(args);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        return r.out;
    }

    tree t;
    time_t now, started;
    procfs::psinfo_t ps, zombie;
};

// Lines come in directory order: compare as sets of lines.
std::multiset<std::string> lines(const std::string& s) {
    std::multiset<std::string> m;
    size_t at = 0;
    while (at < s.size()) {
        size_t nl = s.find('\n', at);
        // For a last line without a newline nl is npos, and the length is then large enough to
        // take the rest of the text. A final newline adds no empty line, as the position after it
        // is the end.
        m.insert(s.substr(at, nl - at));
        at = nl == std::string::npos ? s.size() : nl + 1;
    }
    return m;
}

// Runs each standard layout over both processes. The zombie's lines leave the terminal, address
// and size columns blank and show <defunct> as the command.
TEST_F(Formats, Standard) {
    std::string day = utc(started, "%b %d");
    std::string p = fmt("%P", 1234), z = fmt("%P", 1300), one = fmt("%P", 1);
    // With -l the SZ column is expected to show 5000, the value of pr_rssize; with -ly that value
    // moves to RSS and SZ shows 20000, the value of pr_size.
    struct row {
        std::vector<std::string> args;
        std::string header, line, zombie_line;
    } rows[] = {
        {{},
         fmt("%Q TTY      TIME CMD", "PID"),
         p + " tty1    62:05 bash",
         z + "          1:05 <defunct>"},
        {{"-f"},
         fmt("     UID%Q%Q  C    STIME TTY      TIME CMD", "PID", "PPID"),
         "    root" + p + one + "  5" + fmt("%9s", day.c_str()) + " tty1    62:05 -bash --login",
         "    root" + z + p + "  0" + std::string(9, ' ') + "          1:05 <defunct>"},
        {{"-l"},
         fmt(" F S   UID%Q%Q  C PRI NI     ADDR     SZ    WCHAN TTY      TIME CMD", "PID", "PPID"),
         "10 S     0" + p + one + "  5  80 20        ?   5000        ? tty1    62:05 bash",
         " 0 Z     0" + z + p + "  0   0" + std::string(28, ' ') + "          1:05 <defunct>"},
        {{"-ly"},
         fmt(" S   UID%Q%Q  C PRI NI   RSS     SZ    WCHAN TTY      TIME CMD", "PID", "PPID"),
         " S     0" + p + one + "  5  80 20  5000  20000        ? tty1    62:05 bash",
         " Z     0" + z + p + "  0   0" + std::string(25, ' ') + "          1:05 <defunct>"},
        {{"-lc"},
         fmt(" F S   UID%Q%Q  CLS PRI     ADDR     SZ    WCHAN TTY      TIME CMD", "PID", "PPID"),
         "10 S     0" + p + one + "   TS  19        ?   5000        ? tty1    62:05 bash",
         " 0 Z     0" + z + p + "        0   " + std::string(28, ' ') + "          1:05 <defunct>"},
        {{"-j"},
         fmt("%Q%Q%Q TTY      TIME CMD", "PID", "PGID", "SID"),
         p + fmt("%P%P", 1234, 1234) + " tty1    62:05 bash",
         z + fmt("%P%P", 1234, 1234) + "          1:05 <defunct>"},
        {{"-P"},
         fmt("%Q PSR TTY      TIME CMD", "PID"),
         p + "   - tty1    62:05 bash",
         z + "   -          1:05 <defunct>"},
        {{"-fL"},
         fmt("     UID%Q%Q   LWP  NLWP  C    STIME TTY     LTIME CMD", "PID", "PPID"),
         "",
         "    root" + z + p + "           0  0" + std::string(9, ' ') + "          1:05 <defunct>"},
    };
    for (const auto& r : rows) {
        std::string got = out(r.args);
        std::multiset<std::string> want{r.header, r.zombie_line};
        // An empty line marks the -fL row, whose live process needs two lines that differ only in
        // the LWP number.
        if (r.line.empty()) {  // -L: one line per LWP
            for (int lwp : {1, 2})
                want.insert("    root" + p + one + fmt("%6d%6d", lwp, 2) + "  5" +
                            fmt("%9s", day.c_str()) + " tty1     0:07 -bash --login");
        } else {
            want.insert(r.line);
        }
        EXPECT_EQ(lines(got), want) << r.args.size();
    }
}

TEST_F(Formats, TimeOfDayForRecentStarts) {
    procfs::psinfo_t recent = ps;
    recent.pr_pid = 1500;
    // One hour old, so the start is shown as a time of day, where the record from two days ago
    // shows month and day.
    recent.pr_start = {now - 3600, 0};
    t.add(recent);
    auto r = t.run({"-p", "1500", "-f"});
    std::string want = utc(now - 3600, "%H:%M:%S");
    EXPECT_NE(r.out.find(" " + want + " tty1 "), std::string::npos) << r.out;
    auto o = t.run({"-p", "1500", "-o", "stime"});
    EXPECT_EQ(o.out, "   STIME\n" + want + "\n");
    // The -o form joins month and day with an underscore, so the value stays one word; -f puts a
    // space there.
    auto old = t.run({"-p", "1234", "-o", "stime"});
    EXPECT_EQ(old.out, "   STIME\n" + fmt("%8s", utc(started, "%b_%d").c_str()) + "\n");
}

TEST_F(Formats, ColumnsHeadersAndWidths) {
    // The first -o column has no separating blank before it, so the width here is pid_width()
    // itself and not the one more that "%P" gives.
    std::string pid5 = fmt("%*d", pid_width(), 1234);
    std::string pidh = fmt("%*s", pid_width(), "PID");
    // Each row is the exact output for process 1234. Columns are padded to their width, but args
    // in last place is not: "pid,args" ends right after the text, while "args,pid" fills 80
    // characters. When all headers are empty, no header line is printed.
    struct row {
        std::vector<std::string> args;
        std::string want;
    } rows[] = {
        {{"-o", "pid,args"}, pidh + " COMMAND\n" + pid5 + " -bash --login\n"},
        {{"-o", "args,pid"},
         fmt("%-80s ", "COMMAND") + pidh + "\n" + fmt("%-80s ", "-bash --login") + pid5 + "\n"},
        {{"-o", "pid=", "-o", "args="}, pid5 + " -bash --login\n"},
        {{"-o", "pid=PROCESS"}, "PROCESS\n" + fmt("%7d", 1234) + "\n"},
        {{"-o", "pid= ,args"}, " ,args\n " + pid5 + "\n"},  // the rest is the header
        {{"-o", "f"}, " F\n10\n"},
        {{"-o", "f=FLAGS"}, "FLAGS\n45610\n"},
        {{"-o", "f=FLAGS_AND_MORE"}, "FLAGS_AND_MORE\n" + fmt("%14s", "12345610") + "\n"},
        {{"-o", "pcpu,pmem"}, "%CPU %MEM\n99.9  0.0\n"},
        {{"-o", "time"}, "       TIME\n   01:02:05\n"},
        {{"-o", "user,ruser,group,rgroup"},
         "    USER    RUSER    GROUP   RGROUP\n    root     root     root     root\n"},
        {{"-o", "uid ruid gid rgid"}, "  UID  RUID   GID  RGID\n    0     0     0     0\n"},
        {{"-o", "s,c,nice,class,pri,opri"}, "S  C NI  CLS PRI PRI\nS  5 20   TS  19  80\n"},
        {{"-o", "psr,pset,lwp,nlwp"},
         "PSR PSET    LWP NLWP\n  -   -      1    2\n  -   -      2    2\n"},
        {{"-o", "osz,vsz,rss"}, "  SZ  VSZ  RSS\n5000 20000 5000\n"},
        {{"-o", "tty,addr,wchan"},
         "TT                  ADDR            WCHAN\ntty1                   0                -\n"},
        {{"-o", "fname,comm"}, "COMMAND  COMMAND\nbash     -bash\n"},
        {{"-o", "taskid,projid,project"}, "TASKID PROJID  PROJECT\n    0     3  default\n"},
    };
    for (const auto& r : rows) {
        // The selection comes first and the row's options follow, so a row can hold several -o
        // arguments.
        std::vector<std::string> args = {"-p", "1234"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        auto res = t.run(args);
        EXPECT_EQ(res.out, r.want) << r.args.back();
        EXPECT_EQ(res.status, 0);
    }
}

TEST_F(Formats, ElapsedTimeAndZombieColumns) {
    auto r = t.run({"-p", "1234", "-o", "etime="});
    // Two days, three hours, four minutes and five seconds ago (or a second more).
    EXPECT_THAT(r.out, ::testing::AnyOf(" 2-03:04:05\n", " 2-03:04:06\n"));
    // The terminal is a question mark padded to 7 characters plus the separating blank, and the
    // arguments are empty: <defunct> belongs to the standard layouts, not to -o args.
    auto z = t.run({"-p", "1300", "-o", "pid=", "-o", "s=", "-o", "tty=", "-o", "args="});
    EXPECT_EQ(z.out, fmt("%*d Z ?       ", pid_width(), 1300) + "\n");
}

TEST_F(Formats, RealTimeAndSystemRecords) {
    procfs::psinfo_t rt = ps;
    rt.pr_pid = 1600;
    rt.pr_lwp.pr_oldpri = 0;
    // The two priorities differ so that the output shows which one is used: -l prints the 0 from
    // pr_oldpri, not 110.
    rt.pr_lwp.pr_pri = 110;
    std::strcpy(rt.pr_lwp.pr_clname, "RT");
    rt.pr_lwp.pr_bindpro = 3;
    // Project 77 is expected as ---, where project 3 of the basic record shows as default.
    rt.pr_projid = 77;
    t.add(rt);
    procfs::psinfo_t sys = ps;
    sys.pr_pid = 1700;
    // Records 1700 and 1800 both have zero sizes. With the SSYS flag they print as 0, without it
    // as question marks.
    sys.pr_flag = procfs::SSYS;
    sys.pr_size = sys.pr_rssize = 0;
    t.add(sys);
    procfs::psinfo_t empty = ps;
    empty.pr_pid = 1800;
    empty.pr_flag = 0;
    empty.pr_size = empty.pr_rssize = 0;
    // A running process waits for nothing, so its WCHAN is expected to be blank, not the question
    // mark of the sleeping one.
    empty.pr_lwp.pr_sname = 'R';
    t.add(empty);

    std::string p = fmt("%P", 1600), one = fmt("%P", 1);
    EXPECT_EQ(t.run({"-p", "1600", "-o", "nice,class,psr,project"}).out,
              "NI  CLS PSR  PROJECT\nRT   RT   3      ---\n");
    EXPECT_EQ(t.run({"-p", "1600", "-lP"}).out,
              fmt(" F S   UID%Q%Q PSR  C PRI NI     ADDR     SZ    WCHAN TTY      TIME CMD\n",
                  "PID", "PPID") +
                  "10 S     0" + p + one +
                  "   3  5   0 RT        ?   5000        ? tty1    62:05 bash\n");
    // The -o list replaces the -ly layout: only the process ID is printed, and the empty header
    // leaves no header line.
    EXPECT_EQ(t.run({"-p", "1700", "-ly", "-o", "pid="}).out, fmt("%*d\n", pid_width(), 1700));
    auto sysl = t.run({"-p", "1700,1800", "-ly"});
    EXPECT_NE(sysl.out.find(fmt("%P", 1700) + one + "  5  80 20     0      0        ? tty1"),
              std::string::npos)
        << sysl.out;
    EXPECT_NE(sysl.out.find(fmt("%P", 1800) + one + "  5  80 20     ?      ?          tty1"),
              std::string::npos)
        << sysl.out;
}

TEST_F(Formats, ArgumentsAreCleanedAndCut) {
    procfs::psinfo_t odd = ps;
    odd.pr_pid = 1900;
    std::memset(odd.pr_psargs, 0, sizeof odd.pr_psargs);
    // The literal is split because a hex escape takes as many hex digits as follow: unsplit, the d
    // after \x01 would become part of the character.
    std::strcpy(odd.pr_psargs,
                "ab\tc\x01"
                "d e");
    std::memcpy(odd.pr_fname, "0123456789abcdef", 16);  // no terminator in the field
    t.add(odd);
    // comm stops at the tab and gives ab, while args drops the tab and the control character and
    // joins the rest to abcd e. fname takes eight characters of the unterminated field.
    EXPECT_EQ(t.run({"-p", "1900", "-o", "comm=", "-o", "args=", "-o", "fname="}).out,
              fmt("%-80s %-80s %s\n", "ab", "abcd e", "01234567"));
    procfs::psinfo_t full = ps;
    full.pr_pid = 1901;
    std::memset(full.pr_psargs, 'x', sizeof full.pr_psargs);  // no terminator at all
    t.add(full);
    // Even a completely filled field yields only 79 characters, so nothing beyond its end is
    // shown.
    EXPECT_EQ(t.run({"-p", "1901", "-o", "args="}).out, std::string(79, 'x') + "\n");
    EXPECT_EQ(t.run({"-p", "1901", "-lf"}).out.substr(0, 3), " F ");
    auto lf = t.run({"-p", "1901", "-lf"});
    // In the -lf layout the arguments are cut to 35 characters; the blank before and the newline
    // after make the count exact.
    EXPECT_NE(lf.out.find(" " + std::string(35, 'x') + "\n"), std::string::npos) << lf.out;

    // A process chooses its own name: terminal controls in it never reach the output.
    procfs::psinfo_t named = ps;
    named.pr_pid = 1902;
    std::memset(named.pr_fname, 0, sizeof named.pr_fname);
    std::strcpy(named.pr_fname, "a\x1b[7mXY\x07");
    t.add(named);
    // The escape and bell characters are dropped before padding: eight bytes become the six
    // characters a[7mXY, and two blanks fill the column up to 8.
    EXPECT_EQ(t.run({"-p", "1902", "-o", "fname=", "-o", "pid="}).out, fmt("a[7mXY  %P\n", 1902));
    EXPECT_EQ(t.run({"-p", "1902", "-o", "fname="}).out, "a[7mXY\n");
    auto plain = t.run({"-p", "1902"});
    EXPECT_NE(plain.out.find(" a[7mXY\n"), std::string::npos) << plain.out;
}

}  // namespace
}  // namespace tasklist::testing
