// The report's headers, process rows, total rows and Total line.
#include "taskmon/report.h"

#include <libintl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/command/command.h"
#include "taskmon/formatters.h"
#include "taskmon/id_lists.h"
#include "taskmon/messages.h"

namespace taskmon {
namespace {

// CPU shares are stored as fractions of 32768, so a value of 8192 times this unit times 100 gives
// 25 percent.
constexpr float PCT_UNIT = 1.0f / 32768;

// The columns line up only while these texts agree with the printf widths in print_process and
// print_total. With -L just the count column or the end of the process column differs.
const char* header(const settings& s, int type) {
    bool L = s.lwps;
    switch (type) {
        case LIST_PROCESSES:
            if (s.kind == report_kind::microstate)
                return L ? "   PID USERNAME USR SYS TRP TFL DFL LCK SLP LAT VCX ICX SCL SIG "
                           "PROCESS/LWPID "
                         : "   PID USERNAME USR SYS TRP TFL DFL LCK SLP LAT VCX ICX SCL SIG "
                           "PROCESS/NLWP  ";
            return L ? "   PID USERNAME  SIZE   RSS STATE  PRI NICE      TIME  CPU PROCESS/LWPID "
                       "     "
                     : "   PID USERNAME  SIZE   RSS STATE  PRI NICE      TIME  CPU PROCESS/NLWP  "
                       "     ";
        case TOTAL_USERS:
            return L ? "  NLWP USERNAME  SIZE   RSS MEMORY      TIME  CPU                          "
                       "   "
                     : " NPROC USERNAME  SIZE   RSS MEMORY      TIME  CPU                          "
                       "   ";
        case TOTAL_TASKS:
            return L ? "TASKID     NLWP  SIZE   RSS MEMORY      TIME  CPU PROJECT                  "
                       "   "
                     : "TASKID    NPROC  SIZE   RSS MEMORY      TIME  CPU PROJECT                  "
                       "   ";
        default:
            return L ? "PROJID     NLWP  SIZE   RSS MEMORY      TIME  CPU PROJECT                  "
                       "   "
                     : "PROJID    NPROC  SIZE   RSS MEMORY      TIME  CPU PROJECT                  "
                       "   ";
    }
}

void cr(const settings& s) {
    if (s.interactive) std::fputs("\r", stdout);
}

void print_process(const settings& s, const entry& e) {
    const procfs::psinfo_t& ps = e.ps;
    const procfs::lwpsinfo_t& lwp = ps.pr_lwp;
    char name[16];
    // stripfname gets a copy because the entry is const. All 16 bytes are copied, whether or not
    // the name ends before that.
    std::memcpy(name, ps.pr_fname, sizeof name);
    int32_t tail = s.lwps ? lwp.pr_lwpid : ps.pr_nlwp;
    const char* user = pwd_getname(ps.pr_uid);
    if (s.kind == report_kind::microstate) {
        char pct[NPCT][4];
        char cnt[NCNT][4];
        for (int i = 0; i < NPCT; ++i) {
            // USR, SYS and SLP are shown for every entry; the other states need ACCT_ON and
            // otherwise show a dash, so that a missing figure is not read as zero.
            bool measured = i == USR || i == SYS || i == SLP || (e.acct & ACCT_ON);
            if (measured)
                Format_pct(pct[i], sizeof pct[i], e.pct[i]);
            else
                std::snprintf(pct[i], sizeof pct[i], " - ");
        }
        for (int i = 0; i < NCNT; ++i)
            Format_num(cnt[i], sizeof cnt[i], static_cast<int32_t>(e.cnt[i]));
        cr(s);
        stripfname(name);
        // "%3.3s" both pads and cuts to three characters, so no value can shift the columns after
        // it. The name gets 12 characters here, against 16 in the normal report.
        std::printf(
            "%6d %-8s %3.3s %3.3s %3.3s %3.3s %3.3s %3.3s %3.3s %3.3s %3.3s %3.3s %3.3s %3.3s "
            "%-.12s/%d",
            ps.pr_pid, user, pct[USR], pct[SYS], pct[TRP], pct[TFL], pct[DFL], pct[LCK], pct[SLP],
            pct[LAT], cnt[VCX], cnt[ICX], cnt[SCL], cnt[SIG], name, tail);
        return;
    }
    char size[6], rss[6], state[7], pri[4], nice[4], time[10], cpu[4];
    Format_size(size, sizeof size, ps.pr_size);
    Format_size(rss, sizeof rss, ps.pr_rssize);
    Format_state(state, sizeof state, lwp.pr_sname, lwp.pr_onpro);
    Format_num(pri, sizeof pri, lwp.pr_pri);
    // Real time and system LWPs and zombies show a dash for nice. For the rest the stored value is
    // 20 too high: 20 is shown as 0 and 39 as 19.
    if (std::strcmp(lwp.pr_clname, "RT") == 0 || std::strcmp(lwp.pr_clname, "SYS") == 0 ||
        lwp.pr_sname == 'Z')
        std::snprintf(nice, sizeof nice, "  -");
    else
        Format_num(nice, sizeof nice, lwp.pr_nice - 20);
    Format_time(time, sizeof time,
                static_cast<uint64_t>(s.lwps ? lwp.pr_time.tv_sec : ps.pr_time.tv_sec));
    Format_pct(cpu, sizeof cpu, lwp.pr_pctcpu * PCT_UNIT * 100);
    cr(s);
    stripfname(name);
    std::printf("%6d %-8s %5s %5s %-6s %3s  %3s %9s %3.3s%% %-.16s/%d", ps.pr_pid, user, size, rss,
                state, pri, nice, time, cpu, name, tail);
}

void print_total(const monitor& m, const settings& s, int type, const agg_node& a) {
    // The shares are scaled by the sums of the whole cycle, so aggregation has to be complete
    // before the first total is printed.
    float cpu = normalised(a.cpu, m.totals.cpu);
    float mem = normalised(a.mem, m.totals.mem);
    char size[6], rss[6], memory[4], time[10], pcpu[4];
    Format_size(size, sizeof size, a.size);
    Format_size(rss, sizeof rss, a.rss);
    Format_pct(memory, sizeof memory, mem);
    Format_pct(pcpu, sizeof pcpu, cpu);
    Format_time(time, sizeof time, a.time);
    cr(s);
    // User rows end here because they have no project column.
    if (type == TOTAL_USERS) {
        std::printf("%6d %-8s %5.5s %5.5s   %3.3s%% %9s %3.3s%%", static_cast<int>(a.count),
                    pwd_getname(a.uid), size, rss, memory, time, pcpu);
        return;
    }
    char project[64];
    getprojname(project, sizeof project, a.projid);
    // Tasks and projects share one format and differ only in the id in the first column.
    std::printf("%6ld %8d %5s %5s   %3.3s%% %9s %3.3s%% %28s",
                static_cast<long>(type == TOTAL_TASKS ? a.taskid : a.projid),
                static_cast<int>(a.count), size, rss, memory, time, pcpu, project);
}

}  // namespace

void load_averages(const settings& s, double (&avg)[3]) {
    avg[0] = avg[1] = avg[2] = 0;
    if (s.psets.empty()) {
        // getloadavg may deliver fewer than three values; the report then shows zeros, not a
        // partly filled set.
        if (::getloadavg(avg, 3) != 3) avg[0] = avg[1] = avg[2] = 0;
        return;
    }
    // Linux has no processor sets: LWPs not bound to one (-1) are the system's.
    for (int64_t set : s.psets.items()) {
        double one[3];
        // Only the set -1 adds the system's load, so a list with just set 1 shows 0.00 three
        // times.
        if (set != -1 || ::getloadavg(one, 3) != 3) continue;
        for (int i = 0; i < 3; ++i) avg[i] += one[i];
    }
}

void print_list(const monitor& m, const settings& s, const terminal& t, const list_t& l) {
    double avg[3];
    load_averages(s, avg);
    cr(s);
    send(t.smul);
    std::fputs(header(s, l.type), stdout);
    send(t.rmul);
    // Clearing to the end of the line removes what a longer line of the previous report left
    // there.
    send(t.el);
    std::fputs("\n", stdout);
    // The loop runs to count, not to the size of rows, which includes unfilled slots and the spare
    // one.
    for (size_t i = 0; i < l.count; ++i) {
        const member& row = l.rows[i];
        if (row.e)
            print_process(s, *row.e);
        else
            print_total(m, s, l.type, *row.a);
        send(t.el);
        std::fputs("\n", stdout);
    }
    cr(s);
    // On a screen each list keeps a fixed height: with 15 rows allowed and 12 filled, 3 blank
    // lines wipe old rows and keep what follows in its place.
    if (s.screen) {
        int n = l.type == LIST_PROCESSES ? s.proc_rows : s.total_rows;
        for (int i = static_cast<int>(l.count); i < n; ++i) {
            send(t.el);
            std::fputs("\n", stdout);
        }
    }
    cr(s);
    // When a total list is shown too, the process list stops here, and the Total line and the
    // flush are left to the call for that list.
    if (l.type == LIST_PROCESSES && s.total_type() != 0) return;
    std::printf(gettext("Total: %d processes, %d lwps, load averages: %3.2f, %3.2f, %3.2f"),
                m.nproc, m.nlwp, avg[0], avg[1], avg[2]);
    send(t.el);
    std::fputs("\n", stdout);
    cr(s);
    send(t.el);
    // Flushing once the Total line is written sends the lists of a report out together.
    command::flush_output();
}

}  // namespace taskmon
