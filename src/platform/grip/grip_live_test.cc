// Tests of the layer on live processes: holding and releasing, memory, auxv,
// objects, symbols, LWPs and stacks, a process another tracer holds.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/grip/grip.h"
#include "platform/grip/testing/grip_test_handle.h"
#include "platform/grip/testing/grip_test_stacks.h"
#include "platform/grip/testing/grip_test_target.h"
#include "platform/procfs/linux_proc_text.h"
#include "testing/eventually.h"
#include "testing/run_program.h"

using namespace std::chrono_literals;

namespace {

// Reads a word of another process's memory without the layer.
unsigned long peek(pid_t pid, uint64_t addr) {
    unsigned long v = 0;
    iovec l{&v, sizeof v}, r{reinterpret_cast<void*>(addr), sizeof v};
    // The kernel copies the word without stopping the target, so this works on a running process
    // and independently of any holder. The word stays 0 when the copy fails.
    process_vm_readv(pid, &l, 1, &r, 1, 0);
    return v;
}

std::string real_path(const std::string& p) {
    char buf[PATH_MAX];
    // A path that cannot be resolved comes back unchanged, so a comparison then fails with the
    // name itself in the message.
    return realpath(p.c_str(), buf) ? buf : p;
}

// Function names of one stack, innermost first.
std::vector<std::string> stack_names(grip_handle* h, const grip_rec::prgregset_t regs) {
    // The walker takes a plain function pointer, so its callback captures nothing and gets the
    // handle and the list through the datum pointer.
    struct ctx {
        grip_handle* h;
        std::vector<std::string> names;
    } c{h, {}};
    grip_stack_iter(
        h, regs,
        [](void* d, const grip_rec::prgregset_t r, unsigned, const long*) {
            auto* c = static_cast<ctx*>(d);
            char name[256];
            grip_sym_t sym;
            // A frame without a symbol still adds an entry, "?", so the list keeps one name per
            // frame and positions stay true to the stack.
            c->names.push_back(
                grip_lookup_by_addr(c->h, r[grip_rec::R_PC], name, sizeof name, &sym) == 0 ? name
                                                                                           : "?");
            return 0;
        },
        &c);
    return c.names;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

TEST(GripLive, HoldsTheProcessAndReleasesItUnchanged) {
    test_target t("spin");
    ASSERT_TRUE(t.ready());
    // Until it has spent a clock tick counting.
    ASSERT_TRUE(testkit::eventually([&] {
        // CPU time is counted in whole clock ticks, so the sum stays 0 until the first one.
        // Waiting for it means the counter has moved by the time the test expects it above zero.
        procfs::stat_fields st;
        return procfs::read_stat(t.pid(), 0, st) == 0 && st.utime + st.stime > 0;
    }));
    // Declared outside the block because the address is needed again after the holder has gone,
    // when only peek can read the counter.
    uint64_t progress_addr = 0;
    {
        // The holder lives until the end of this block. Leaving the block is what releases the
        // process, and the checks below the block depend on that.
        grip_holder h = grab(std::to_string(t.pid()));
        ASSERT_TRUE(h);
        EXPECT_EQ(grip_state(h.get()), GRIP_STOP);
        // Lower-case 't' is the state of a thread stopped by its tracer. Upper-case 'T', checked
        // after the release, is a stop by a signal such as SIGSTOP.
        EXPECT_EQ(testkit::process_state(t.pid()), 't');
        grip_sym_t sym{};
        ASSERT_EQ(grip_lookup_by_name(h.get(), nullptr, "grip_progress", &sym), 0);
        progress_addr = sym.st_value;
        unsigned long before = 0, after = 0;
        ASSERT_EQ(grip_read(h.get(), &before, sizeof before, progress_addr), 8);
        // The count never moves while the process is held (the check stops at the first move).
        EXPECT_FALSE(testkit::eventually(
            [&] {
                // A short read ends the check as well, so a failing grip_read makes the test fail
                // instead of passing for a counter that stood still.
                return grip_read(h.get(), &after, sizeof after, progress_addr) != 8 ||
                       after != before;
            },
            50ms))
            << "the process ran while held";
        EXPECT_GT(before, 0u);

        // The executable goes by "a.out" whatever its file is called; here the file is
        // grip_target.
        ASSERT_EQ(grip_lookup_by_name(h.get(), "a.out", "grip_marker", &sym), 0);
        char text[64];
        // The result is the length without the ending null: "grip-marker-5f1c2e" has 4 + 1 + 6 + 1
        // + 6 = 18 characters.
        EXPECT_EQ(grip_read_string(h.get(), text, sizeof text, sym.st_value), 18);
        EXPECT_STREQ(text, "grip-marker-5f1c2e");
        // A short buffer cuts the string and still ends it.
        EXPECT_EQ(grip_read_string(h.get(), text, 5, sym.st_value), 4);
        EXPECT_STREQ(text, "grip");

        const procfs::psinfo_t* ps = grip_psinfo(h.get());
        EXPECT_EQ(ps->pr_pid, t.pid());
        EXPECT_STREQ(ps->pr_fname, "grip_target");
        EXPECT_EQ(std::string(ps->pr_psargs), std::string(GRIP_TARGET) + " spin");
        // The count includes the program's own name: the path of the target and "spin" make 2.
        EXPECT_EQ(ps->pr_argc, 2);
        EXPECT_EQ(grip_status(h.get())->pr_dmodel, procfs::PR_MODEL_LP64);
        EXPECT_EQ(grip_status(h.get())->pr_nlwp, 1);
        uint64_t argv1 = 0;
        // pr_argv is an address in the target, not in the test. Its pointers are 8 bytes wide, so
        // argv[1] lies at pr_argv + 8, and its text takes a second read through the pointer found
        // there.
        ASSERT_EQ(grip_read(h.get(), &argv1, 8, ps->pr_argv + 8), 8);
        ASSERT_EQ(grip_read_string(h.get(), text, sizeof text, argv1), 4);
        EXPECT_STREQ(text, "spin");
    }
    // This first value is the baseline for the next check. Both are read by peek, since the handle
    // has been released and the layer can no longer be asked.
    unsigned long released = peek(t.pid(), progress_addr);
    EXPECT_TRUE(testkit::eventually([&] { return peek(t.pid(), progress_addr) > released; }))
        << "the process does not run on";
    EXPECT_NE(testkit::process_state(t.pid()), 't');
    EXPECT_NE(testkit::process_state(t.pid()), 'T');
}

TEST(GripLive, RewrittenArgumentsKeepTheirTrueCount) {
    // The target writes a title over its argument area and clears the rest.
    test_target t("title");
    ASSERT_TRUE(t.ready());
    // Both kinds of grab must report the same argument count and addresses. The holder ends with
    // each round, so the second grab meets a released process.
    for (int gflag : {0, GRIP_FORCE}) {
        grip_holder h = grab(std::to_string(t.pid()), gflag);
        ASSERT_TRUE(h);
        const procfs::psinfo_t* ps = grip_psinfo(h.get());
        EXPECT_EQ(ps->pr_argc, 2);
        // The argument pointers end with a null one, so two arguments take 3 words, or 24 bytes,
        // and the environment pointers start right behind them.
        EXPECT_EQ(ps->pr_envp, ps->pr_argv + 3 * 8);
        // The words start as 1 so that the zero expected in words[2] can only come from the
        // target's memory.
        uint64_t words[3] = {1, 1, 1};
        ASSERT_EQ(grip_read(h.get(), words, sizeof words, ps->pr_argv), 24);
        EXPECT_EQ(words[2], 0u);
        uint64_t env0 = 0;
        char text[256];
        ASSERT_EQ(grip_read(h.get(), &env0, 8, ps->pr_envp), 8);
        ASSERT_GT(grip_read_string(h.get(), text, sizeof text, env0), 0);
        // Environment strings have the form NAME=value, so an '=' shows that pr_envp leads to the
        // environment and not to some other text.
        EXPECT_NE(std::strchr(text, '='), nullptr) << text;
    }
}

TEST(GripLive, OperandsAndRefusals) {
    test_target t("spin");
    ASSERT_TRUE(t.ready());
    int err = 0;
    // The holder is a temporary that ends within this statement, so the process is free again
    // before the next line grabs it with a trailing slash on the path.
    EXPECT_TRUE(grab("/proc/" + std::to_string(t.pid()), 0, &err)) << grip_grab_error(err);
    EXPECT_TRUE(grab("/proc/" + std::to_string(t.pid()) + "/", 0, &err));

    testkit::temp_dir dir;
    std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The errors, and the texts the tools print for them.
    struct row {
        // The same missing path appears twice below with different oflag values: the error depends
        // on what the caller would accept, not on the operand alone.
        std::string operand;
        int oflag;
        int error;
        const char* text;
    } rows[] = {
        {std::to_string(getpid()), GRIP_ARG_ANY, G_SELF, "attempt to grab self"},
        {"2", GRIP_ARG_ANY, G_SYS, "system process"},  // kthreadd
        {"999999999", GRIP_ARG_PROCESSES, G_NOPROC, "no such process"},
        {"/nonexistent/core", GRIP_ARG_ANY, G_NOPROCORCORE, "no such process or core file"},
        {"/nonexistent/core", GRIP_ARG_CORES, G_NOCORE, "no such core file"},
        {"/etc/passwd", GRIP_ARG_ANY, G_FORMAT, "file is not a core file"},
        {fifo, GRIP_ARG_ANY, G_FORMAT, "file is not a core file"},  // no waiting for a writer
        {"/tmp", GRIP_ARG_CORES, G_FORMAT, "file is not a core file"},
        {GRIP_TARGET, GRIP_ARG_ANY, G_FORMAT, "file is not a core file"},
    };
    for (const row& r : rows) {
        // The raw call is used in place of a holder so that the null result can be checked
        // directly, next to the error it sets.
        grip_handle* h = grip_arg_grab(r.operand.c_str(), r.oflag, 0, &err);
        EXPECT_EQ(h, nullptr) << r.operand;
        EXPECT_EQ(err, r.error) << r.operand << ": " << grip_grab_error(err);
        EXPECT_STREQ(grip_grab_error(err), r.text) << r.operand;
        // Each row expects a refusal, so h is normally null here and grip_release has to accept
        // that. If a row were grabbed after all, this lets it go before the next one.
        grip_release(h, 0);
    }
    procfs::psinfo_t ps;
    // Both operands allow any kind of target, yet the errors differ: a number can only mean a
    // process, while a path that does not exist could have been either a process or a core file.
    EXPECT_EQ(grip_arg_psinfo("999999999", GRIP_ARG_ANY, &ps, &err), -1);
    EXPECT_EQ(err, G_NOPROC);
    EXPECT_EQ(grip_arg_psinfo("/no/such/core", GRIP_ARG_ANY, &ps, &err), -1);
    EXPECT_EQ(err, G_NOPROCORCORE);
    ASSERT_EQ(
        grip_arg_psinfo(("/proc/" + std::to_string(t.pid())).c_str(), GRIP_ARG_ANY, &ps, &err), 0);
    EXPECT_EQ(ps.pr_pid, t.pid());
    EXPECT_NE(testkit::process_state(t.pid()), 't') << "reading psinfo must not stop the process";
}

TEST(GripLive, ThreadsThatComeAndGoDoNotFailTheGrab) {
    test_target t("churn");
    ASSERT_TRUE(t.ready());
    std::string pid = std::to_string(t.pid());
    // A thread can start or end at any point between listing the threads and stopping them, so
    // many rounds are run to hit different moments of that race.
    for (int i = 0; i < 3000; ++i) {
        int err = 0;
        grip_holder h = grab(pid, 0, &err);
        ASSERT_TRUE(h) << "grab " << i << ": " << grip_grab_error(err);
        // Threads come and go between grabs, so only a lower bound on their number can be checked.
        EXPECT_GE(grip_status(h.get())->pr_nlwp, 5);
    }
    EXPECT_NE(testkit::process_state(t.pid()), 't');
}

TEST(GripLive, ProcessEndingOrExecutingDuringTheGrab) {
    // A process that executes itself again every 20 ms, then ends: every grab
    // holds it or finds it gone, never failing otherwise.
    std::vector<std::string> argv = {GRIP_TARGET, "churnexec", "10"};
    test_target t(argv, {});
    ASSERT_TRUE(t.ready());
    std::string pid = std::to_string(t.pid());
    // Distinct errors are gathered and judged after the loop, so a failure is reported once per
    // kind of error and not once per grab.
    std::set<int> errors;
    int held = 0;
    // An ended child stays a zombie until t.wait() below reaps it. Its state can therefore still
    // be read here, and its number is not given to another process while the loop runs.
    for (int i = 0; i < 2000 && testkit::process_state(t.pid()) != 'Z'; ++i) {
        int err = 0;
        grip_holder h = grab(pid, 0, &err);
        if (h) {
            ++held;
            EXPECT_EQ(grip_psinfo(h.get())->pr_pid, t.pid());
        } else {
            errors.insert(err);
        }
    }
    t.wait();
    // Without this the test would also pass if every single grab had failed with one of the
    // accepted errors.
    EXPECT_GT(held, 0);
    for (int e : errors)
        EXPECT_TRUE(e == G_NOPROC || e == G_ZOMB || e == G_LOST) << grip_grab_error(e);
}

TEST(GripLive, ThreadIdIsNoProcess) {
    test_target t("threads");
    ASSERT_TRUE(t.ready());
    std::vector<pid_t> tids;
    for (const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(t.pid()) + "/task"))
        tids.push_back(std::stoi(e.path().filename().string()));
    ASSERT_EQ(tids.size(), 3u);
    // The main thread's ID equals the process ID, so the highest ID is taken as that of one of the
    // other threads.
    pid_t thread = *std::max_element(tids.begin(), tids.end());
    int err = 0;
    EXPECT_FALSE(grab(std::to_string(thread), 0, &err));
    EXPECT_EQ(err, G_NOPROC);
    procfs::psinfo_t ps;
    EXPECT_EQ(grip_arg_psinfo(std::to_string(thread).c_str(), GRIP_ARG_ANY, &ps, &err), -1);
    EXPECT_EQ(err, G_NOPROC);
    // This call has no error argument and reports through errno, unlike grip_arg_psinfo above,
    // which sets err.
    EXPECT_EQ(grip_get_psinfo(thread, &ps), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(grab(std::to_string(t.pid())));
}

TEST(GripLive, ZombieIsRefused) {
    testkit::child zombie([] { _exit(3); });
    pid_t child = zombie.pid();
    siginfo_t info;
    // WNOWAIT waits for the child to end but leaves it unreaped. Without the flag the zombie would
    // be gone, and the grab would find no process at all.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    int err = 0;
    EXPECT_FALSE(grab(std::to_string(child), 0, &err));
    EXPECT_EQ(err, G_ZOMB);
    procfs::psinfo_t ps;
    // A zombie cannot be grabbed, but its record can still be read: it has no threads left and
    // keeps its exit status.
    ASSERT_EQ(grip_get_psinfo(child, &ps), 0);
    EXPECT_EQ(ps.pr_nlwp, 0);
    // A wait status holds the exit code in its second byte, so _exit(3) gives 3 << 8 = 768.
    EXPECT_EQ(ps.pr_wstat, 3 << 8);
}

TEST(GripLive, ProcessTracedByAnotherIsRefusedUnlessForced) {
    test_target t("spin");
    ASSERT_TRUE(t.ready());
    testkit::child tracer = tracer_of(t.pid());
    ASSERT_TRUE(tracer.wait_ready());
    int err = 0;
    // A thread can have only one ptrace tracer at a time, so a plain grab cannot hold this process
    // and says that it is busy.
    EXPECT_FALSE(grab(std::to_string(t.pid()), 0, &err));
    EXPECT_EQ(err, G_BUSY);
    {
        grip_holder h = grab(std::to_string(t.pid()), GRIP_FORCE, &err);
        ASSERT_TRUE(h) << grip_grab_error(err);
        // A forced grab does not hold the process: its state is GRIP_RUN where a held one has
        // GRIP_STOP. Symbols, memory and LWP records are still available, as the next checks show.
        EXPECT_EQ(grip_state(h.get()), GRIP_RUN);
        grip_sym_t sym;
        ASSERT_EQ(grip_lookup_by_name(h.get(), nullptr, "grip_marker", &sym), 0);
        char text[32];
        EXPECT_GT(grip_read_string(h.get(), text, sizeof text, sym.st_value), 0);
        EXPECT_STREQ(text, "grip-marker-5f1c2e");
        EXPECT_EQ(lwps_of(h.get()).size(), 1u);
    }
    // The forced grab and its release must leave the other tracer attached.
    EXPECT_EQ(tracer_pid(t.pid()), tracer.pid());
}

TEST(GripLive, AuxiliaryVectorAndObjects) {
    test_target t("spin");
    ASSERT_TRUE(t.ready());
    grip_holder h = grab(std::to_string(t.pid()));
    ASSERT_TRUE(h);
    EXPECT_EQ(grip_getauxval(h.get(), AT_PAGESZ), sysconf(_SC_PAGESIZE));
    EXPECT_EQ(grip_getauxval(h.get(), 12345), -1);
    const grip_auxv_t* auxv = nullptr;
    ASSERT_EQ(grip_auxv(h.get(), &auxv), 0);
    std::ifstream f("/proc/" + std::to_string(t.pid()) + "/auxv", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Counts the entries before the AT_NULL one. Each entry is a type and a value of 8 bytes each,
    // so with the ending entry the file must hold (n + 1) * 16 bytes: n = 20 would give 336.
    size_t n = 0;
    while (auxv[n].a_type != AT_NULL) ++n;
    EXPECT_EQ((n + 1) * 16, raw.size());
    EXPECT_EQ(std::memcmp(auxv, raw.data(), raw.size()), 0);

    // AT_BASE is the address at which the kernel loaded the dynamic linker. It serves below to
    // pick the linker out of the objects by address, and its name is then checked.
    long base = grip_getauxval(h.get(), AT_BASE);
    ASSERT_NE(base, -1);
    EXPECT_NE(grip_linkdb_agent(h.get()), nullptr);
    struct seen {
        std::vector<std::string> mapnames, names;
        std::vector<uint64_t> bases, sizes;
    } s;
    EXPECT_EQ(grip_object_iter(
                  h.get(),
                  [](void* d, const grip_map_t* m, const char* name) {
                      auto* s = static_cast<seen*>(d);
                      s->mapnames.push_back(m->pr_mapname);
                      s->names.push_back(name);
                      s->bases.push_back(m->pr_vaddr);
                      s->sizes.push_back(m->pr_size);
                      return 0;
                  },
                  &s),
              0);
    ASSERT_GE(s.names.size(), 3u);
    EXPECT_EQ(s.mapnames[0], "a.out");
    // Paths are compared after resolving links, because an object may be listed under a path that
    // differs from the one in the maps file.
    EXPECT_EQ(real_path(s.names[0]), real_path(GRIP_TARGET));
    bool libc = false, linker = false;
    for (size_t i = 0; i < s.names.size(); ++i) {
        libc |= s.names[i].find("/libc.so.6") != std::string::npos;
        if (s.bases[i] == static_cast<uint64_t>(base)) {
            linker = true;
            EXPECT_NE(s.names[i].find("ld-linux"), std::string::npos);
        }
    }
    EXPECT_TRUE(libc);
    EXPECT_TRUE(linker);
    // Each object's mapping spans its lowest to its highest mapping in the
    // maps file, also where the linker found it by an unresolved path.
    std::ifstream maps("/proc/" + std::to_string(t.pid()) + "/maps");
    std::map<std::string, std::pair<uint64_t, uint64_t>> span;
    for (std::string line; std::getline(maps, line);) {
        unsigned long long lo, hi;
        // Mappings without a file, such as the heap or the stack, have no slash in their line and
        // are skipped. For the others the path runs from the first slash to the end of the line.
        size_t slash = line.find('/');
        if (slash == std::string::npos || std::sscanf(line.c_str(), "%llx-%llx", &lo, &hi) != 2)
            continue;
        // try_emplace stores the range only for a path not seen before; otherwise the two lines
        // below widen the stored one. Mappings 0x1000-0x2000 and 0x3000-0x5000 of one file give
        // 0x1000-0x5000, a size of 0x4000.
        auto [it, fresh] = span.try_emplace(line.substr(slash), lo, hi);
        it->second.first = std::min<uint64_t>(it->second.first, lo);
        it->second.second = std::max<uint64_t>(it->second.second, hi);
    }
    for (size_t i = 0; i < s.names.size(); ++i) {
        auto it = span.find(real_path(s.names[i]));
        ASSERT_NE(it, span.end()) << s.names[i];
        EXPECT_EQ(s.bases[i], it->second.first) << s.names[i];
        EXPECT_EQ(s.sizes[i], it->second.second - it->second.first) << s.names[i];
    }
    // A non-zero answer stops the walk and comes back.
    EXPECT_EQ(grip_object_iter(
                  h.get(), [](void*, const grip_map_t*, const char*) { return 7; }, nullptr),
              7);
}

TEST(GripLive, SymbolsByNameAndAddress) {
    test_target t("spin");
    ASSERT_TRUE(t.ready());
    grip_holder h = grab(std::to_string(t.pid()));
    ASSERT_TRUE(h);
    struct row {
        const char* object;
        const char* name;
    } rows[] = {{nullptr, "main"},
                {"a.out", "thread_alpha"},
                {"libc.so", "nanosleep"},
                {"libc.so.6", "malloc"}};
    for (const row& r : rows) {
        grip_sym_t sym{};
        ASSERT_EQ(grip_lookup_by_name(h.get(), r.object, r.name, &sym), 0) << r.name;
        EXPECT_GT(sym.st_size, 0u) << r.name;
        char name[128];
        grip_sym_t found{};
        // One byte past the start is still inside the function, so the lookup has to match by
        // range and not by an exact address.
        ASSERT_EQ(grip_lookup_by_addr(h.get(), sym.st_value + 1, name, sizeof name, &found), 0);
        EXPECT_EQ(found.st_value, sym.st_value) << r.name << " came back as " << name;
        // A library can have several names for one address, so for libc only the start address is
        // compared. The names of the two functions in the executable must come back exactly.
        if (r.object == nullptr || std::strcmp(r.object, "a.out") == 0) {
            EXPECT_STREQ(name, r.name);
        }
    }
    grip_sym_t sym;
    EXPECT_EQ(grip_lookup_by_name(h.get(), nullptr, "no_such_symbol_here", &sym), -1);
    // "malloc" exists in libc, so this fails only because no loaded object matches the name given.
    EXPECT_EQ(grip_lookup_by_name(h.get(), "libnothing.so", "malloc", &sym), -1);
    // main lives in the executable, not in libc.
    EXPECT_EQ(grip_lookup_by_name(h.get(), "libc.so", "thread_alpha", &sym), -1);
}

// True once each of the process's `count` threads is asleep in read(2): the
// target says it is ready before its threads have all reached the call.
bool all_threads_in_read(pid_t pid, size_t count) {
    return testkit::eventually(
        [&] {
            std::vector<std::string> lines;
            // With an error code, a directory that cannot be opened gives an empty loop instead of
            // an exception. The count then does not match and the check is tried again.
            std::error_code ec;
            std::string task = "/proc/" + std::to_string(pid) + "/task";
            for (const auto& e : std::filesystem::directory_iterator(task, ec)) {
                // The kernel starts this file with the number of the system call the thread is
                // blocked in, or with the word "running" when it is not blocked.
                std::ifstream f(e.path() / "syscall");
                std::string line;
                std::getline(f, line);
                lines.push_back(line);
            }
            // The count matters as well as the contents: all_of is true for an empty list, and a
            // thread that has not started yet would otherwise go unnoticed.
            return lines.size() == count &&
                   std::all_of(lines.begin(), lines.end(), [](const std::string& l) {
                       return l.rfind(std::to_string(SYS_read) + " ", 0) == 0;
                   });
        },
        std::chrono::seconds(5));
}

TEST(GripLive, StacksOfEveryThread) {
    test_target t("threads");
    ASSERT_TRUE(t.ready());
    // The checks for PR_ASLEEP, "read" and blocked_read hold only once every thread has reached
    // the call, so the grab must not come earlier.
    ASSERT_TRUE(all_threads_in_read(t.pid(), 3));
    grip_holder h = grab(std::to_string(t.pid()));
    ASSERT_TRUE(h);
    std::vector<grip_rec::lwpstatus_t> lwps = lwps_of(h.get());
    ASSERT_EQ(lwps.size(), 3u);
    EXPECT_EQ(grip_status(h.get())->pr_nlwp, 3);
    EXPECT_EQ(grip_status(h.get())->pr_lwp.pr_lwpid, t.pid());
    std::set<std::string> outer;
    for (const grip_rec::lwpstatus_t& l : lwps) {
        EXPECT_TRUE(l.pr_flags & grip_rec::PR_ASLEEP) << l.pr_lwpid;
        char sys[32];
        EXPECT_STREQ(grip_sysname(l.pr_syscall, sys, sizeof sys), "read");
        std::vector<std::string> names = stack_names(h.get(), l.pr_reg);
        EXPECT_TRUE(contains(names, "blocked_read")) << l.pr_lwpid;
        // All three stacks pass through blocked_read, so the outer function is what tells them
        // apart. The set is complete only if each stack was walked that far.
        for (const char* fn : {"thread_alpha", "thread_beta", "main"})
            if (contains(names, fn)) outer.insert(fn);
    }
    EXPECT_EQ(outer, (std::set<std::string>{"thread_alpha", "thread_beta", "main"}));
}

TEST(GripLive, ReleaseKeepsStopsAndSignals) {
    test_target t("spin");
    ASSERT_TRUE(t.ready());
    // A stopped process stays stopped.
    kill(t.pid(), SIGSTOP);
    // The stop takes effect some time after kill returns, so the test waits for it; otherwise the
    // grab could meet a process that still runs.
    ASSERT_TRUE(testkit::eventually([&] { return testkit::process_state(t.pid()) == 'T'; }));
    uint64_t progress_addr = 0;
    {
        grip_holder h = grab(std::to_string(t.pid()));
        ASSERT_TRUE(h);
        grip_sym_t sym{};
        ASSERT_EQ(grip_lookup_by_name(h.get(), nullptr, "grip_progress", &sym), 0);
        progress_addr = sym.st_value;
    }
    // Let go, it goes back to its stop (the kernel wakes it for a moment to
    // put it there) and its count does not move (the check stops at the first move).
    ASSERT_TRUE(testkit::eventually(
        [&] { return tracer_pid(t.pid()) == 0 && testkit::process_state(t.pid()) == 'T'; }));
    unsigned long released = peek(t.pid(), progress_addr);
    EXPECT_FALSE(
        testkit::eventually([&] { return peek(t.pid(), progress_addr) != released; }, 50ms))
        << "the stopped process ran on after the release";
    EXPECT_EQ(testkit::process_state(t.pid()), 'T');
    // Ends the stop from the first half, so that the process can run on and act on the signal sent
    // in the second.
    kill(t.pid(), SIGCONT);
    // A signal sent while the process is held reaches it after the release.
    {
        grip_holder h = grab(std::to_string(t.pid()));
        ASSERT_TRUE(h);
        kill(t.pid(), SIGTERM);
        // The signal waits while the process is held: it stays in its trace stop.
        EXPECT_EQ(testkit::process_state(t.pid()), 't');
    }
    // The holder ended with the block above, which lets the waiting SIGTERM through. The wait
    // status must name that signal as the cause of death, so it was neither lost nor replaced.
    int st = t.wait();
    ASSERT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(WTERMSIG(st), SIGTERM);
}

TEST(GripLive, ThreadsOfAnEndedMainThread) {
    test_target t("leaderless");
    ASSERT_TRUE(t.ready());
    // A process whose main thread has ended shows as 'Z' while its other threads live on. The grab
    // must tell this from a true zombie, which it refuses.
    ASSERT_TRUE(testkit::eventually([&] { return testkit::process_state(t.pid()) == 'Z'; }));
    grip_holder h = grab(std::to_string(t.pid()));
    ASSERT_TRUE(h);
    std::vector<grip_rec::lwpstatus_t> lwps = lwps_of(h.get());
    // Only the two living threads have records; the ended main thread has none.
    ASSERT_EQ(lwps.size(), 2u);
    std::set<std::string> outer;
    for (const grip_rec::lwpstatus_t& l : lwps)
        for (const std::string& fn : stack_names(h.get(), l.pr_reg)) outer.insert(fn);
    EXPECT_TRUE(outer.count("thread_alpha"));
    EXPECT_TRUE(outer.count("thread_beta"));
}

TEST(GripLive, StacksAgreeWithEuStack) {
    test_target t("threads");
    ASSERT_TRUE(t.ready());
    // eu-stack has to attach to the process too, so it runs to its end before the grab: two
    // tracers cannot hold the same threads at once.
    stack_pcs peer = eu_stack_pcs({"-p", std::to_string(t.pid())});
    ASSERT_EQ(peer.size(), 3u);
    grip_holder h = grab(std::to_string(t.pid()));
    ASSERT_TRUE(h);
    EXPECT_EQ(grip_stack_pcs(h.get()), peer);
}

TEST(GripLive, StaticExecutable) {
    test_target t("", "", false, GRIP_STATIC_TARGET);
    ASSERT_TRUE(t.ready());
    // 'S' is an interruptible sleep. Waiting for it makes sure that the stack read below is the
    // one inside wait_here.
    ASSERT_TRUE(testkit::eventually([&] { return testkit::process_state(t.pid()) == 'S'; }))
        << "never reached its pause()";
    grip_holder h = grab(std::to_string(t.pid()));
    ASSERT_TRUE(h);
    // A static program has no dynamic linker, so there is no base address for one and no linker
    // agent. The entry point is present all the same.
    EXPECT_EQ(grip_getauxval(h.get(), AT_BASE), -1);
    EXPECT_NE(grip_getauxval(h.get(), AT_ENTRY), -1);
    EXPECT_EQ(grip_linkdb_agent(h.get()), nullptr);
    std::vector<std::string> objects;
    grip_object_iter(
        h.get(),
        [](void* d, const grip_map_t* m, const char* name) {
            static_cast<std::vector<std::string>*>(d)->push_back(std::string(m->pr_mapname) + " " +
                                                                 real_path(name));
            return 0;
        },
        &objects);
    // The whole list is compared, so any object besides the executable itself would fail the test.
    EXPECT_EQ(objects, std::vector<std::string>{"a.out " + real_path(GRIP_STATIC_TARGET)});
    grip_sym_t sym;
    ASSERT_EQ(grip_lookup_by_name(h.get(), nullptr, "grip_marker", &sym), 0);
    char text[32];
    EXPECT_GT(grip_read_string(h.get(), text, sizeof text, sym.st_value), 0);
    EXPECT_STREQ(text, "static-marker-91ab");
    // The process has a single thread, so the stack is taken from the LWP record inside the status
    // and not by going through all LWPs.
    std::vector<std::string> names = stack_names(h.get(), grip_status(h.get())->pr_lwp.pr_reg);
    EXPECT_TRUE(contains(names, "wait_here"));
    EXPECT_TRUE(contains(names, "main"));
}
