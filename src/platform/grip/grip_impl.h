// The handle behind the process-control layer, and the helpers its parts share.
#pragma once

#include <elfutils/libdwfl.h>
#include <gelf.h>
#include <sys/user.h>

#include <string>
#include <unordered_map>
#include <vector>

#include <unistd.h>

#include "platform/grip/grip.h"
#include "platform/handle/unique_dir.h"
#include "platform/handle/unique_dwfl.h"
#include "platform/handle/unique_elf.h"
#include "platform/handle/unique_fd.h"
#include "platform/procfs/linux_proc_text.h"

namespace grip_detail {

using handle::unique_fd;

// Clock ticks (as /proc counts CPU time) as a time value.
inline procfs::timestruc_t ticks_to_time(uint64_t ticks) {
    static const int64_t hz = sysconf(_SC_CLK_TCK);
    auto t = static_cast<int64_t>(ticks);
    return procfs::timestruc_t{t / hz, (t % hz) * (1000000000LL / hz)};
}

// One thread held through ptrace.
struct tracee {
    pid_t tid;
    int pending_signal;  // signal that arrived while it was being stopped, given back at detach
};

// A thread looked at without being held: a parent in vfork, or one that was
// seized but did not stop in time (`seized`: to be let go once it stops).
struct unheld_thread {
    pid_t tid;
    bool seized;
};

// A PT_LOAD segment of a core file.
struct core_segment {
    uint64_t vaddr, memsz, offset, filesz;
};

// A file mapping named by a core's NT_FILE note (also used for live maps).
struct file_mapping {
    uint64_t start, end, file_offset;
    std::string path;
};

// One loaded object.
struct object {
    grip_map_t map;
    std::string name;
};

}  // namespace grip_detail

struct grip_handle {
    bool is_core = false;
    pid_t pid = 0;
    // A live thread of the process, for everything that reads its address space
    // (an ended main thread has none left).
    pid_t mem_pid = 0;
    int state = 0;
    std::vector<grip_detail::tracee> tracees;        // live and held
    std::vector<grip_detail::unheld_thread> unheld;  // live threads that could not be held
    uint64_t program_start = 0;    // its initial stack when held: an exec gives another
    grip_detail::unique_fd memfd;  // /proc/PID/mem, opened when first needed
    procfs::psinfo_t psinfo{};
    grip_rec::pstatus_t status{};
    std::vector<grip_auxv_t> auxv;            // ends with a type-0 entry when non-empty
    std::vector<grip_rec::lwpstatus_t> lwps;  // cores: from the notes

    // Core files.
    grip_detail::unique_fd core_fd;
    handle::unique_elf elf;
    std::vector<grip_detail::core_segment> segments;
    std::vector<grip_detail::file_mapping> core_files;

    // Loaded objects, found when first asked for.
    bool objects_loaded = false;
    bool have_linker_list = false;
    std::vector<grip_detail::object> objects;

    // Symbols and stacks.
    handle::unique_dwfl dwfl;  // declared after elf: ended first
    bool dwfl_failed = false;
    bool dwfl_attached = false;
    const uint64_t* walk_regs = nullptr;
    // Answers of grip_lookup_by_addr, by address: the threads of a process
    // share most of their frames.
    struct addr_symbol {
        bool found;
        std::string name;
        grip_sym_t sym;
    };
    std::unordered_map<uint64_t, addr_symbol> addr_symbols;
    std::unordered_map<uint64_t, bool> signal_returns;  // at_signal_return, by address

    grip_handle() = default;
    grip_handle(const grip_handle&) = delete;
    grip_handle& operator=(const grip_handle&) = delete;
    ~grip_handle() = default;
};

namespace grip_detail {

// Reads a whole (small) file; false with errno on failure.
bool read_file(const std::string& path, std::string& out);
// Fills psinfo from /proc; 0 or an errno value. The one place that knows the source.
int read_proc_psinfo(pid_t pid, procfs::psinfo_t* psinfo);
// Data model of an ELF file from its class, PR_MODEL_UNKNOWN when unreadable.
char elf_file_dmodel(const std::string& path);

// Fills an LWP status record from x86-64 registers.
void lwp_from_regs(const user_regs_struct& regs, grip_rec::lwpstatus_t* lwp);
// The C library's signal-return trampoline: "mov $15, %rax; syscall"
// (rt_sigreturn), where a signal handler returns to.
inline constexpr unsigned char SIGNAL_RETURN_CODE[] = {0x48, 0xc7, 0xc0, 0x0f, 0x00,
                                                       0x00, 0x00, 0x0f, 0x05};
inline constexpr uint64_t SIGNAL_RETURN_SIZE = sizeof SIGNAL_RETURN_CODE;
// Whether the target's code at addr is that trampoline.
bool at_signal_return(grip_handle* h, uint64_t addr);
// An LWP asleep in restart_syscall: the system call it restarts, where the
// calling code shows it.
void name_restarted_call(grip_handle* h, grip_rec::lwpstatus_t* lwp);
// The thread IDs of a live process, in order.
std::vector<pid_t> list_threads(pid_t pid);
// Whether a thread has ended (or is gone) though it may still be listed.
bool thread_ended(pid_t pid, pid_t tid);
// The process's tracer, 0 when none.
pid_t tracer_of(pid_t pid);
// Whether a thread waits in vfork for its child to execute a program or end
// (no stop reaches it before); the system call as /proc shows it, numbered
// for data model `dmodel`.
bool in_vfork(pid_t pid, pid_t tid, char dmodel);
// Holds every thread of the process (h->tracees); 0 or a grip_error.
int seize_process(grip_handle* h, pid_t pid);
// Live processes: held grab, release, LWP records.
int live_grab(grip_handle* h, pid_t pid, int gflag);
void live_release(grip_handle* h);
int live_lwp_iter(grip_handle* h, grip_lwp_fn* fn, void* datum);
void live_fill_status(grip_handle* h);
ssize_t live_read(grip_handle* h, void* buf, size_t n, uint64_t addr);
// Core files.
int core_open(grip_handle* h, const char* path);
ssize_t core_read(grip_handle* h, void* buf, size_t n, uint64_t addr);
// The live process's file mappings from /proc/PID/maps.
std::vector<file_mapping> live_file_mappings(pid_t pid);
// Sets up libdwfl for the handle; null when that failed.
Dwfl* handle_dwfl(grip_handle* h);
// Loaded objects.
void load_objects(grip_handle* h);

}  // namespace grip_detail
