// Building process and LWP records from Linux stat fields.
#include "platform/procfs/linux_record_fill.h"

#include <sched.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/procfs/procfs_source.h"

namespace procfs {
namespace {

// Decides in fill_lwp whether the priority comes from rt_priority or from the ordinary stat
// priority.
bool realtime_policy(uint32_t policy) {
    return policy == SCHED_FIFO || policy == SCHED_RR || policy == 6 /* SCHED_DEADLINE */;
}

}  // namespace

// A dead task ('X') counts as a zombie, and a traced one ('t') as stopped. Letters not listed,
// such as 'S', 'D' and 'I', become SSLEEP.
char state_code(char sname) {
    switch (sname) {
        case 'R':
            return SRUN;
        case 'Z':
        case 'X':
            return SZOMB;
        case 'T':
        case 't':
            return SSTOP;
        case 'W':
            return SWAIT;
        default:
            return SSLEEP;
    }
}

// The figures are taken once, so records of one object share the same base. A later change of the
// wall clock does not move the start times it computes.
record_fill::record_fill() {
    hz_ = ::sysconf(_SC_CLK_TCK);
    // hz_ is a divisor in the conversions below and must not be 0.
    if (hz_ <= 0) hz_ = 100;
    long page = ::sysconf(_SC_PAGESIZE);
    page_kb_ = page > 0 ? static_cast<uint64_t>(page) / 1024 : 4;
    long phys = ::sysconf(_SC_PHYS_PAGES);
    // 0 stands for an unknown size; mem_share tests for it before dividing.
    phys_kb_ = phys > 0 ? static_cast<uint64_t>(phys) * page_kb_ : 0;
    timespec real{}, boot{};
    ::clock_gettime(CLOCK_REALTIME, &real);
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    // The nanosecond difference may be negative and the signed sum absorbs it: 100.2 s minus 40.5
    // s is 60 s - 0.3 s = 59.7 s.
    boot_ns_ = (real.tv_sec - boot.tv_sec) * 1000000000LL + (real.tv_nsec - boot.tv_nsec);
}

uint64_t record_fill::now_ticks() const {
    timespec t{};
    ::clock_gettime(CLOCK_BOOTTIME, &t);
    // With 100 ticks a second, 12.345 s gives 1200 + 34 = 1234. The boot-time clock is used
    // because stat start times count from boot too.
    return static_cast<uint64_t>(t.tv_sec) * hz_ +
           static_cast<uint64_t>(t.tv_nsec) / (1000000000 / hz_);
}

timestruc_t record_fill::ticks(uint64_t t) const {
    timestruc_t v;
    v.tv_sec = static_cast<int64_t>(t / hz_);
    // The rest below a second is scaled on its own: at 100 ticks a second, 250 ticks are 2 s and
    // 50 * 10000000 = 500000000 ns.
    v.tv_nsec = static_cast<int64_t>(t % hz_) * (1000000000 / hz_);
    return v;
}

int64_t record_fill::tick_ns(uint64_t t) const {
    // Whole seconds are split off first, so the tick count itself is not multiplied by a billion,
    // which could overflow.
    return static_cast<int64_t>(t / hz_) * 1000000000LL +
           static_cast<int64_t>(t % hz_) * (1000000000 / hz_);
}

int64_t record_fill::start_ns(uint64_t starttime) const {
    return tick_ns(starttime);
}

timestruc_t record_fill::start_time(uint64_t starttime) const {
    int64_t ns = epoch_ns(start_ns(starttime));
    timestruc_t v;
    v.tv_sec = ns / 1000000000;
    v.tv_nsec = ns % 1000000000;
    // Division rounds toward zero, so a time before the epoch leaves a negative rest. -1 ns
    // becomes -1 s and 999999999 ns, which keeps tv_nsec in its range.
    if (v.tv_nsec < 0) {
        v.tv_nsec += 1000000000;
        --v.tv_sec;
    }
    return v;
}

uint16_t record_fill::cpu_share(uint64_t cpu, uint64_t elapsed) {
    if (elapsed == 0) return 0;
    // 400 ticks of CPU over 800 elapsed give 0x4000, or 50 %. Several threads can use more CPU
    // time than has elapsed, hence the cap.
    uint64_t share = cpu * 0x8000 / elapsed;
    return static_cast<uint16_t>(share > 0x8000 ? 0x8000 : share);
}

uint64_t record_fill::tty_device(uint32_t tty_nr) {
    if (tty_nr == 0) return PRNODEV;
    // The minor number is split around the major one: its low 8 bits are at the bottom, the rest
    // starts at bit 20. 0x108800 gives major 136 and minor 0 + 256.
    unsigned major = (tty_nr >> 8) & 0xfff;
    unsigned minor = (tty_nr & 0xff) | ((tty_nr >> 12) & 0xfff00);
    return makedev(major, minor);
}

uint16_t record_fill::mem_share(uint64_t rss_kb) const {
    if (phys_kb_ == 0) return 0;
    uint64_t m = rss_kb * 0x8000 / phys_kb_;
    return static_cast<uint16_t>(m > 0x8000 ? 0x8000 : m);
}

void record_fill::fill_psinfo(const stat_fields& st, const status_fields& sf, uint64_t rss_kb,
                              uint64_t now, psinfo_t& out) const {
    // What is not set below stays 0, and the names copied one byte short get their terminating NUL
    // from this.
    std::memset(&out, 0, sizeof out);
    bool kthread = (st.flags & PF_KTHREAD) != 0;
    // A main thread that has ended shows 'Z' while other threads still run; the thread count keeps
    // such a process from being taken for a zombie.
    bool zombie = (st.state == 'Z' || st.state == 'X') && st.num_threads <= 1;
    out.pr_flag = kthread ? SSYS : 0;
    out.pr_nlwp = zombie ? 0 : static_cast<int32_t>(st.num_threads);
    out.pr_pid = st.pid;
    out.pr_ppid = st.ppid;
    out.pr_pgid = st.pgrp;
    out.pr_sid = st.session;
    constexpr uint32_t NO_ID = static_cast<uint32_t>(-1);
    // Set beforehand, so IDs that status did not give cannot be mistaken for 0, which is root.
    out.pr_uid = out.pr_euid = out.pr_gid = out.pr_egid = NO_ID;
    if (sf.have_ids) {
        out.pr_euid = sf.euid;
        out.pr_egid = sf.egid;
        if (sf.have_real_ids) {
            out.pr_uid = sf.uid;
            out.pr_gid = sf.gid;
        }
    }
    out.pr_size = st.vsize / 1024;
    out.pr_rssize = rss_kb;
    out.pr_ttydev = tty_device(st.tty_nr);
    // The comparison guards the unsigned subtraction: a start tick later than `now` would wrap to
    // a huge lifetime.
    out.pr_pctcpu = cpu_share(st.utime + st.stime, now > st.starttime ? now - st.starttime : 0);
    out.pr_pctmem = mem_share(rss_kb);
    out.pr_start = start_time(st.starttime);
    out.pr_time = ticks(st.utime + st.stime);
    out.pr_ctime = ticks(st.cutime + st.cstime);
    std::memcpy(out.pr_fname, st.comm, sizeof out.pr_fname - 1);
    // Copies the whole comm with its NUL. live_source::read_psinfo clears this and puts the
    // arguments in its place when it reads some.
    std::memcpy(out.pr_psargs, st.comm, sizeof st.comm);
    if (zombie) out.pr_wstat = st.exit_code;
    out.pr_taskid = 0;
    out.pr_projid = kthread ? PROJID_SYSTEM : PROJID_DEFAULT;
    // The embedded LWP record is built from the process's own stat fields, so its LWP ID is the
    // process ID.
    fill_lwp(st, sf.bound_cpu, kthread, now, out.pr_lwp);
}

void record_fill::fill_lwp(const stat_fields& st, int32_t bound, bool kthread, uint64_t now,
                           lwpsinfo_t& lwp) const {
    std::memset(&lwp, 0, sizeof lwp);
    lwp.pr_lwpid = st.pid;
    lwp.pr_state = state_code(st.state);
    lwp.pr_sname = st.state;
    // Shifts -20..19 to 0..39.
    lwp.pr_nice = static_cast<int8_t>(st.nice + 20);
    bool rt = realtime_policy(st.policy);
    // Turns the scale around, so that larger is better: stat priority 20 gives 19, and 0 gives 39.
    // Real-time tasks have negative priorities there, which the limits below catch.
    int32_t ts_pri = 39 - static_cast<int32_t>(st.priority);
    if (ts_pri < 0) ts_pri = 0;
    if (ts_pri > 39) ts_pri = 39;
    const char* cls;
    if (rt) {
        // Real-time priorities lie above the other two ranges, which are 60 to 99 for kernel
        // threads and 0 to 39 for the rest.
        lwp.pr_pri = 100 + static_cast<int32_t>(st.rt_priority);
        cls = kthread ? "SYS" : "RT";
    } else if (kthread) {
        lwp.pr_pri = 60 + ts_pri;
        cls = "SYS";
    } else {
        lwp.pr_pri = ts_pri;
        // Runs the opposite way, with smaller being better: 19 becomes 80. The other two branches
        // leave it 0.
        lwp.pr_oldpri = static_cast<int8_t>(99 - ts_pri);
        cls = "TS";
    }
    std::memcpy(lwp.pr_clname, cls, std::strlen(cls) + 1);
    uint64_t life = now > st.starttime ? now - st.starttime : 0;
    lwp.pr_pctcpu = cpu_share(st.utime + st.stime, life);
    // A whole percentage over the lifetime, 400 of 800 ticks being 50. A task with no lifetime yet
    // gets 0 instead of a division by zero.
    uint64_t pct = life > 0 ? (st.utime + st.stime) * 100 / life : 0;
    lwp.pr_cpu = static_cast<uint8_t>(pct > 100 ? 100 : pct);
    lwp.pr_start = start_time(st.starttime);
    lwp.pr_time = ticks(st.utime + st.stime);
    std::memcpy(lwp.pr_name, st.comm, sizeof lwp.pr_name - 1);
    lwp.pr_onpro = st.processor;
    lwp.pr_bindpro = bound;
    lwp.pr_bindpset = -1;
}

}  // namespace procfs
