// Turning the fields of Linux stat and status text into process and LWP records.
#pragma once

#include <cstdint>

#include "platform/procfs/linux_proc_text.h"
#include "platform/procfs/procfs_records.h"

namespace procfs {

// The clock and memory figures of this system that records are built with:
// clock ticks per second, page size, physical memory, and the boot time.
class record_fill {
  public:
    record_fill();

    // Clock ticks since boot, now.
    uint64_t now_ticks() const;
    // A tick count as a time value.
    timestruc_t ticks(uint64_t t) const;
    // The time since the epoch of a stat start time (ticks after boot).
    timestruc_t start_time(uint64_t starttime) const;
    // Nanoseconds since boot of a stat start time.
    int64_t start_ns(uint64_t starttime) const;
    // Nanoseconds since the epoch of a time since boot.
    int64_t epoch_ns(int64_t boot_ns) const { return boot_ns_ + boot_ns; }
    // Nanoseconds of a tick count.
    int64_t tick_ns(uint64_t t) const;
    uint64_t page_kb() const { return page_kb_; }
    uint64_t phys_kb() const { return phys_kb_; }

    // CPU time `cpu` over `elapsed` (both in the same unit) as a share of one
    // processor: 0x8000 is 100 %, never more.
    static uint16_t cpu_share(uint64_t cpu, uint64_t elapsed);
    // stat's tty_nr as this system's dev_t; PRNODEV when there is none.
    static uint64_t tty_device(uint32_t tty_nr);
    // The memory share of a resident size in kilobytes (0x8000 is 100 %).
    uint16_t mem_share(uint64_t rss_kb) const;

    // The psinfo record of a process from its stat and status fields, with
    // `rss_kb` as its resident size and `now` the ticks since boot. IDs that
    // status did not give (have_ids, have_real_ids) are (uint32_t)-1;
    // pr_psargs holds the comm; arguments and data model are left 0.
    void fill_psinfo(const stat_fields& st, const status_fields& sf, uint64_t rss_kb, uint64_t now,
                     psinfo_t& out) const;

    // The LWP record of one task's stat fields; `bound` is its one bound
    // processor or -1, `kthread` whether the process is a kernel thread,
    // `now` the ticks since boot (for the lifetime CPU shares).
    void fill_lwp(const stat_fields& st, int32_t bound, bool kthread, uint64_t now,
                  lwpsinfo_t& lwp) const;

  private:
    long hz_;
    uint64_t page_kb_;
    uint64_t phys_kb_;
    int64_t boot_ns_;
};

// The state code of pr_state for Linux's state letter.
char state_code(char sname);

}  // namespace procfs
