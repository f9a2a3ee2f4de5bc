// libgrip: the process-control layer over live processes and core files.
//
// A handle stands for one grabbed process or one core file. On Linux:
//
// * A live process is held with ptrace: every thread is seized and
//   interrupted (PTRACE_SEIZE, PTRACE_INTERRUPT), and grip_release detaches
//   them, handing back any signal that arrived meanwhile, so the process runs
//   on unchanged. Linux allows one tracer per process: a process that a
//   debugger already traces is refused (G_BUSY) unless GRIP_FORCE is given; it
//   is then examined without being held. Such a handle reads memory through
//   process_vm_readv or /proc/PID/mem, and its LWP registers are only the
//   stack pointer and program counter that /proc/PID/task/TID/syscall shows
//   for a blocked thread (all 0 for a running one), so its stacks may be
//   short or empty. The psinfo of a grabbed process takes pr_argc and pr_envp
//   from its initial stack (argc, and the null that ends argv), which stay
//   true when the process writes a title over its argument strings.
// * A core file (ELF ET_CORE) answers GRIP_DEAD from grip_state. Its psinfo,
//   status and LWP records come from the NT_PRPSINFO and NT_PRSTATUS notes,
//   the auxiliary vector from NT_AUXV, memory from its PT_LOAD segments and,
//   for the parts the kernel did not dump, from the mapped files NT_FILE names.
//   A core that names something other than a regular file where one of its
//   files should be (a FIFO would block the reader) gives no symbols or stacks.
// * Loaded objects come from the run-time linker's list (r_debug through the
//   executable's DT_DEBUG entry), else from the process's mappings; the
//   executable's mapping name is "a.out". A damaged list (one that goes
//   round, or runs past 4,096 objects) counts as none: grip_linkdb_agent
//   gives null and the objects come from the mappings. Symbols and stack
//   walks use elfutils libdwfl.
//
// * Operands name processes: the ID of a thread that is not its process's
//   main thread is answered as "no such process" (G_NOPROC; grip_get_psinfo:
//   ENOENT), although /proc shows a directory for it.
// * Threads that start and end during a grab are held if they are there when
//   the grab is done, and left out if they end first; a process that ends
//   during a grab gives G_NOPROC or G_ZOMB, one that keeps executing new
//   programs during it G_LOST. No wait of a grab is without bound.
// * A thread that waits in vfork for its child to execute a program or end
//   cannot be stopped: the grab leaves it running and holds the others. Its
//   LWP record is that of a thread not held (flags PR_VFORKP and PR_ASLEEP,
//   the system call and its arguments, and only the stack pointer and program
//   counter that /proc shows). A process whose threads all wait so is
//   examined running (GRIP_RUN). A thread that has not stopped a second after
//   it was interrupted (asleep where no stop reaches it) is shown the same
//   way; the release lets it go if it has stopped by then (a thread still
//   running cannot be detached: the kernel lets it go when the caller ends).
// * Holding and releasing a process interrupts its blocked system calls, as
//   any ptrace tracer (a debugger) does: most restart unseen, but
//   epoll_wait, epoll_pwait, sigtimedwait, sigwaitinfo, semop, semtimedop
//   and socket calls with a time-out return EINTR in the target. A sleep so interrupted goes on as
//   the kernel's restart_syscall; the LWP records name the call it restarts (read from the calling
//   code) where the call was made the usual way.
// What Linux cannot give:
// * Frame arguments: x86-64 passes arguments in registers that the callee
//   does not keep, so grip_stack_iter reports argc 0 for every frame but one:
//   the frame of the signal-return trampoline (__restore_rt, where a signal
//   handler returns to) gets the signal's number as its one argument, when it
//   is known: the kernel blocks the signal while its handler runs, so the
//   signals blocked in the handler (the LWP's mask, or the next handler's
//   saved one) but not before it (the mask the signal frame saved) name it;
//   where that leaves several (a handler's own sa_mask), the signal frame's
//   siginfo settles it when the handler was installed with SA_SIGINFO (only
//   then does the kernel write it). Otherwise there is no argument.
//   grip_lookup_by_name answers "sigacthandler" in the C library with that
//   trampoline, found by its code, and grip_lookup_by_addr names it.
// * Registers: the x86-64 general registers in the slots of grip_rec::grip_reg;
//   R_NPC is R_PC + 4 and R_RA is described there. No floating-point state.
// * LWP status: only flags, LWP ID, stop reason, current and pending signals
//   (cores), CPU times, system call number and arguments of an LWP asleep in
//   a system call, and the registers; the other fields are 0.
// * Process status: see grip_records.h; the data model comes from the
//   executable's ELF class.
// * 32-bit processes: memory, registers, symbols, the auxiliary vector (read
//   in their layout) and stack walks work, and their LWPs' system calls are
//   numbered in the 32-bit table (grip_sysname_model), and their run-time
//   linker's list is read in its 32-bit layout; a sleep of theirs that a
//   stop interrupted shows as restart_syscall. Their core files (i386, of
//   either kind) are read alike, their notes, vectors and words in the 32-bit
//   layout; a core of any other machine is refused (G_ISAINVAL).
// * In a core's psinfo, the effective IDs equal the real ones (a 32-bit
//   program's core records them in 16 bits, so larger IDs come out cut); pr_time and
//   pr_ctime are the main thread's note's process times; pr_start, pr_wstat
//   and pr_ttydev are not recorded (0, 0, PRNODEV); pr_size is the sum of
//   the core's segment sizes and pr_rssize of the dumped bytes; pr_argc,
//   pr_argv and pr_envp are found on the dumped initial stack (0 when it is
//   not there), and pr_psargs is rebuilt from the argument strings there.
//
// The layer never prints and never exits; failures come back as codes with
// texts (grip_grab_error) or as -1 with errno set.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/grip/grip_records.h"
#include "platform/procfs/procfs_records.h"

struct grip_handle;

// Grab flags.
inline constexpr int GRIP_RETAIN = 1;  // accepted; the layer keeps no tracing state to retain
inline constexpr int GRIP_FORCE = 2;   // examine a process another tracer holds, without holding it

// What grip_arg_grab and grip_arg_psinfo accept.
inline constexpr int GRIP_ARG_PROCESSES = 1;
inline constexpr int GRIP_ARG_CORES = 2;
inline constexpr int GRIP_ARG_ANY = 3;

// Handle states (grip_state).
inline constexpr int GRIP_RUN = 1;     // live, not held (forced examination)
inline constexpr int GRIP_STOP = 2;    // live and held stopped
inline constexpr int GRIP_LOST = 3;    // the process went away while grabbed
inline constexpr int GRIP_UNDEAD = 4;  // zombie
inline constexpr int GRIP_DEAD = 5;    // a core file

// Grab errors (grip_grab_error gives their texts).
enum grip_error : int {
    G_STRANGE = 1,   // unanticipated system error
    G_NOPROC,        // no such process
    G_NOCORE,        // no such core file
    G_NOPROCORCORE,  // no such process or core file
    G_NOEXEC,        // cannot find the executable
    G_ZOMB,          // zombie process
    G_PERM,          // permission denied
    G_BUSY,          // already traced by another process
    G_SYS,           // system process
    G_SELF,          // attempt to grab self
    G_INTR,          // interrupted
    G_FORMAT,        // not a core file
    G_ELF,           // the ELF reader failed
    G_NOTE,          // core file without the process notes
    G_ISAINVAL,      // core file of another machine or data model
    G_LOST,          // the process went away while being grabbed
};

// A loaded object's mapping: its lowest address and mapping name.
struct grip_map_t {
    uint64_t pr_vaddr;    // base: lowest address mapped from the object
    uint64_t pr_size;     // bytes from pr_vaddr to the end of its highest mapping
    uint64_t pr_offset;   // file offset of the lowest mapping
    char pr_mapname[64];  // "a.out" for the executable, else the file's last component
};

// A symbol found: its address in the target and its size.
struct grip_sym_t {
    uint64_t st_value;
    uint64_t st_size;
};

// One auxiliary vector entry.
struct grip_auxv_t {
    int64_t a_type;
    uint64_t a_val;
};

using grip_object_fn = int(void* datum, const grip_map_t* map, const char* object_name);
using grip_lwp_fn = int(void* datum, const grip_rec::lwpstatus_t* lwp);
using grip_frame_fn = int(void* datum, const grip_rec::prgregset_t regs, unsigned argc,
                          const long* argv);

// Grabs a process ID, /proc/PID path or core file (as `oflag` permits).
// Null on failure with *perr set to a grip_error.
grip_handle* grip_arg_grab(const char* arg, int oflag, int gflag, int* perr);
// Text of a grip_error.
const char* grip_grab_error(int error);
// Fills *psinfo for the operand without grabbing it; -1 with *perr on failure.
int grip_arg_psinfo(const char* arg, int oflag, procfs::psinfo_t* psinfo, int* perr);
// Fills *psinfo for a live process; -1 (errno set) on failure.
int grip_get_psinfo(pid_t pid, procfs::psinfo_t* psinfo);
// Lets the target run on as it was and frees the handle. `flags` is 0.
void grip_release(grip_handle* handle, int flags);
// GRIP_STOP, GRIP_RUN, GRIP_LOST or GRIP_DEAD.
int grip_state(const grip_handle* handle);
// The target's psinfo and status records, owned by the handle.
const procfs::psinfo_t* grip_psinfo(grip_handle* handle);
const grip_rec::pstatus_t* grip_status(grip_handle* handle);
// The title line of an operand: "core 'OPERAND' of PID:\tSUMMARY\n" for a core
// file, else "PID:\tSUMMARY\n", in buf (cut to size); its length as snprintf gives it.
int grip_title(grip_handle* handle, const char* operand, const char* summary, char* buf,
               size_t size);
// Replaces unprintable bytes of pr_fname and pr_psargs with blanks; returns pr_psargs.
char* grip_unctrl_psinfo(procfs::psinfo_t* psinfo);
// Value of the auxiliary vector entry `type`, -1 when absent. AT_BASE (7) of
// 0, which Linux gives a process without a run-time linker, counts as absent.
long grip_getauxval(grip_handle* handle, int type);
// 0 and *out pointing at the vector (ended by type 0), -1 when there is none.
int grip_auxv(grip_handle* handle, const grip_auxv_t** out);
// Non-null once the run-time linker's list of objects could be read.
const void* grip_linkdb_agent(grip_handle* handle);
// Calls fn per loaded object (executable first) until it returns non-zero,
// and returns that value; 0 when all were visited (also when none was found).
int grip_object_iter(grip_handle* handle, grip_object_fn* fn, void* datum);
// The path `name` (an object's) with every symbolic link and "." and ".."
// component resolved as the target sees it: a live process's under its own
// root directory and mounts, a core's under ours. 0 and the path in buf (cut
// to size - 1); -1 (errno set) when a component is missing or the links go round.
int grip_resolve_path(grip_handle* handle, const char* name, char* buf, size_t size);
// Looks `name` up in `object` (null or "a.out": the executable; else a path,
// a file name or its prefix up to a ".", such as "libc.so"). 0 when found.
int grip_lookup_by_name(grip_handle* handle, const char* object, const char* name, grip_sym_t* sym);
// The symbol containing `addr`: 0, its name in buf (truncated to size) and
// *sym with its start; -1 when none.
int grip_lookup_by_addr(grip_handle* handle, uint64_t addr, char* buf, size_t size,
                        grip_sym_t* sym);
// Calls fn per LWP, in LWP ID order, until it returns non-zero; returns that or 0.
int grip_lwp_iter(grip_handle* handle, grip_lwp_fn* fn, void* datum);
// Walks the stack that starts at `regs`, innermost frame first, calling fn per
// frame until it returns non-zero; returns that, 0 at the end, -1 on failure.
// A frame's R_PC is its program counter (a caller's return address) and
// R_NAME_PC the address to name it by (grip_records.h). `held`, the LWP's
// blocked signals (its pr_lwphold), tells which signal each signal handler on
// the stack is running for (see the frame arguments above); without it only a
// handler installed with SA_SIGINFO is named.
// No depth is cut: the walk ends at the outermost frame, or where a damaged
// stack would go round (a caller's stack pointer not above its callee's,
// other than across a signal handler's frame).
int grip_stack_iter(grip_handle* handle, const grip_rec::prgregset_t regs, grip_frame_fn* fn,
                    void* datum, const grip_rec::grip_set_t* held = nullptr);
// Reads up to n bytes at addr; the count read, -1 (errno set) when none.
ssize_t grip_read(grip_handle* handle, void* buf, size_t n, uint64_t addr);
// Reads a NUL-terminated string into buf (cut to size - 1); its length, or -1.
ssize_t grip_read_string(grip_handle* handle, char* buf, size_t size, uint64_t addr);
// "SIGKILL", "SIGRTMIN+3", or "SIG%d" for numbers this machine does not name.
char* grip_signame(int sig, char* buf, size_t size);
// "read", "nanosleep", ..., or "SYS_%d" for numbers this machine does not name.
char* grip_sysname(int sysnum, char* buf, size_t size);
// The same in the numbering of programs of data model `dmodel` (pr_dmodel):
// 32-bit programs number their system calls in a table of their own.
char* grip_sysname_model(char dmodel, int sysnum, char* buf, size_t size);

// Fills the usage record of a live process or zombie; -1 (errno set) on failure.
// User and system time of an ended, unreaped child of the caller are the
// kernel's own figures at reaping (waitid with WNOWAIT); otherwise they come
// from /proc/PID/stat. The creation time comes from the kernel's task
// statistics (microseconds) or /proc/PID/stat (clock ticks). Linux records no
// termination time: for an ended process pr_term is the time of reading.
int grip_get_usage(pid_t pid, grip_rec::prusage_t* usage);
