// Tests of the layer on core files: one written by gcore from a live target,
// one written by the kernel for a crashing target; both against the live process.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/grip/grip.h"
#include "platform/grip/grip_holder.h"
#include "platform/grip/testing/grip_test_stacks.h"
#include "platform/grip/testing/grip_test_target.h"
#include "testing/run_program.h"

namespace {

// Records a non-fatal failure with the error's text when the grab fails, but still returns the
// empty holder. Callers must check it themselves before using get(). GRIP_ARG_ANY lets the same
// helper take a pid in decimal or the path of a core file.
grip_holder grab(const std::string& operand) {
    int e = 0;
    grip_holder h = grip_hold(operand.c_str(), GRIP_ARG_ANY, 0, &e);
    EXPECT_TRUE(h) << operand << ": " << grip_grab_error(e);
    return h;
}

// Flattens the object walk into values that own their strings, so a list taken from a live process
// can be compared with == after that handle is gone. The comparison covers order as well as map
// name, object name and address.
std::vector<std::pair<std::string, uint64_t>> objects_of(grip_handle* h) {
    std::vector<std::pair<std::string, uint64_t>> v;
    grip_object_iter(
        h,
        [](void* d, const grip_map_t* m, const char* name) {
            static_cast<std::vector<std::pair<std::string, uint64_t>>*>(d)->push_back(
                {std::string(m->pr_mapname) + " " + name, m->pr_vaddr});
            return 0;
        },
        &v);
    return v;
}

// The function names on the stacks of all LWPs, one set per LWP.
std::vector<std::vector<std::string>> all_stacks(grip_handle* h) {
    // The callbacks are plain function pointers and cannot capture, so the handle and the result
    // travel together through the void pointer.
    struct ctx {
        grip_handle* h;
        std::vector<std::vector<std::string>> stacks;
    } c{h, {}};
    grip_lwp_iter(
        h,
        [](void* d, const grip_rec::lwpstatus_t* l) {
            auto* c = static_cast<ctx*>(d);
            // The entry is added before the frames are walked, so an LWP with no frame that can be
            // named still counts and stacks.size() is the number of LWPs.
            c->stacks.emplace_back();
            grip_stack_iter(
                c->h, l->pr_reg,
                [](void* d2, const grip_rec::prgregset_t r, unsigned, const long*) {
                    auto* c = static_cast<ctx*>(d2);
                    char name[256];
                    grip_sym_t sym;
                    // A frame whose pc has no symbol is left out, so neighbours in the list need
                    // not be neighbours on the stack.
                    if (grip_lookup_by_addr(c->h, r[grip_rec::R_PC], name, sizeof name, &sym) == 0)
                        c->stacks.back().push_back(name);
                    return 0;
                },
                c);
            return 0;
        },
        &c);
    return c.stacks;
}

bool on_some_stack(const std::vector<std::vector<std::string>>& stacks, const char* fn) {
    for (const auto& s : stacks)
        if (std::find(s.begin(), s.end(), fn) != s.end()) return true;
    return false;
}

// Looks the symbol up without naming an object, then reads the string at its value, which is used
// directly as an address in the target. Failures come back as text in brackets, so a failed
// comparison shows which of the two steps went wrong.
std::string marker_of(grip_handle* h) {
    grip_sym_t sym;
    if (grip_lookup_by_name(h, nullptr, "grip_marker", &sym) != 0) return "(no symbol)";
    char text[64];
    if (grip_read_string(h, text, sizeof text, sym.st_value) < 0) return "(unreadable)";
    return text;
}

// Follows two pointers: pr_argv is the target's address of the argv array, whose first 8 bytes are
// the address of the string. The fixed 8 suits 64-bit targets only. The string is read only after
// a full pointer has arrived; any failure gives an empty result.
std::string argv0_of(grip_handle* h) {
    const procfs::psinfo_t* ps = grip_psinfo(h);
    uint64_t p = 0;
    char text[PATH_MAX];
    if (grip_read(h, &p, 8, ps->pr_argv) != 8 || grip_read_string(h, text, sizeof text, p) < 0)
        return "";
    return text;
}

}  // namespace

TEST(GripCore, GcoreMatchesTheLiveProcess) {
    test_target t("threads");
    ASSERT_TRUE(t.ready());
    testkit::temp_dir dir;
    std::string prefix = dir.path() + "/core";
    procfs::psinfo_t live_ps;
    std::vector<std::pair<std::string, uint64_t>> live_objects;
    {
        // The live hold must end with this scope, before gcore starts: gcore attaches with ptrace,
        // and a process can have only one tracer. What the later comparisons need is therefore
        // copied out of the handle here.
        grip_holder live = grab(std::to_string(t.pid()));
        ASSERT_TRUE(live);
        live_ps = *grip_psinfo(live.get());
        live_objects = objects_of(live.get());
    }
    testkit::run_options o;
    o.args = {"-o", prefix, std::to_string(t.pid())};
    o.timeout = std::chrono::seconds(60);
    testkit::run_result r = testkit::run("/usr/bin/gcore", o);
    ASSERT_EQ(r.status, 0) << r.err;
    // gcore appends the pid to the prefix given with -o: prefix "/tmp/x/core" and pid 1234 give
    // "/tmp/x/core.1234".
    std::string core = prefix + "." + std::to_string(t.pid());

    grip_holder h = grab(core);
    ASSERT_TRUE(h);
    EXPECT_EQ(grip_state(h.get()), GRIP_DEAD);
    const procfs::psinfo_t* ps = grip_psinfo(h.get());
    EXPECT_EQ(ps->pr_pid, live_ps.pr_pid);
    EXPECT_EQ(ps->pr_ppid, live_ps.pr_ppid);
    EXPECT_EQ(ps->pr_uid, live_ps.pr_uid);
    EXPECT_EQ(ps->pr_gid, live_ps.pr_gid);
    EXPECT_STREQ(ps->pr_fname, live_ps.pr_fname);
    EXPECT_STREQ(ps->pr_psargs, live_ps.pr_psargs);
    // The main thread plus the two whose functions are looked for below, thread_alpha and
    // thread_beta.
    EXPECT_EQ(ps->pr_nlwp, 3);
    EXPECT_EQ(ps->pr_argc, live_ps.pr_argc);
    EXPECT_EQ(ps->pr_argv, live_ps.pr_argv);
    EXPECT_EQ(ps->pr_envp, live_ps.pr_envp);
    EXPECT_EQ(grip_status(h.get())->pr_dmodel, procfs::PR_MODEL_LP64);
    EXPECT_EQ(argv0_of(h.get()), GRIP_TARGET);
    EXPECT_EQ(marker_of(h.get()), "grip-marker-5f1c2e");
    EXPECT_EQ(objects_of(h.get()), live_objects);
    EXPECT_NE(grip_getauxval(h.get(), AT_BASE), -1);

    auto stacks = all_stacks(h.get());
    ASSERT_EQ(stacks.size(), 3u);
    for (const char* fn : {"thread_alpha", "thread_beta", "main", "blocked_read"})
        EXPECT_TRUE(on_some_stack(stacks, fn)) << fn;
    stack_pcs peer = eu_stack_pcs({"--core=" + core});
    // Checked before the comparison, because two empty results would also be equal and prove
    // nothing.
    EXPECT_EQ(peer.size(), 3u);
    EXPECT_EQ(grip_stack_pcs(h.get()), peer);
    // The same core is also asked for its process information directly by path, without a handle.
    procfs::psinfo_t quick;
    int err = 0;
    ASSERT_EQ(grip_arg_psinfo(core.c_str(), GRIP_ARG_ANY, &quick, &err), 0);
    EXPECT_EQ(quick.pr_pid, live_ps.pr_pid);
}

TEST(GripCore, KernelCoreOfACrash) {
    std::ifstream pattern_file("/proc/sys/kernel/core_pattern");
    std::string pattern;
    std::getline(pattern_file, pattern);
    // The kernel must write plain "core" files into the working directory.
    if (pattern != "core") GTEST_SKIP() << "core pattern " << pattern;
    testkit::temp_dir dir;
    test_target t("crash", dir.path(), true);
    ASSERT_TRUE(t.ready());
    procfs::psinfo_t live_ps;
    std::vector<std::pair<std::string, uint64_t>> live_objects;
    {
        // Everything wanted from the live process has to be read before the poke below, since the
        // process does not survive it.
        grip_holder live = grab(std::to_string(t.pid()));
        ASSERT_TRUE(live);
        live_ps = *grip_psinfo(live.get());
        live_objects = objects_of(live.get());
    }
    t.poke();
    int st = t.wait();
    // Each check guards the next: the signal number means something only for a signalled process,
    // and without the core dump flag there is no file to open.
    ASSERT_TRUE(WIFSIGNALED(st));
    ASSERT_EQ(WTERMSIG(st), SIGSEGV);
    ASSERT_TRUE(WCOREDUMP(st));
    std::string core = dir.path() + "/core";
    if (access(core.c_str(), F_OK) != 0) core += "." + std::to_string(t.pid());  // core_uses_pid

    grip_holder h = grab(core);
    ASSERT_TRUE(h);
    EXPECT_EQ(grip_state(h.get()), GRIP_DEAD);
    const procfs::psinfo_t* ps = grip_psinfo(h.get());
    EXPECT_EQ(ps->pr_pid, t.pid());
    // The target is a child of this test process, so the expected parent is known without asking
    // the live handle.
    EXPECT_EQ(ps->pr_ppid, getpid());
    EXPECT_STREQ(ps->pr_fname, "grip_target");
    EXPECT_EQ(std::string(ps->pr_psargs), std::string(GRIP_TARGET) + " crash");
    EXPECT_EQ(ps->pr_nlwp, 3);
    EXPECT_EQ(ps->pr_uid, live_ps.pr_uid);
    EXPECT_EQ(ps->pr_gid, live_ps.pr_gid);
    EXPECT_EQ(ps->pr_pgid, live_ps.pr_pgid);
    EXPECT_EQ(ps->pr_sid, live_ps.pr_sid);
    EXPECT_STREQ(ps->pr_psargs, live_ps.pr_psargs);
    EXPECT_EQ(ps->pr_argc, live_ps.pr_argc);
    EXPECT_EQ(ps->pr_argv, live_ps.pr_argv);
    EXPECT_EQ(ps->pr_envp, live_ps.pr_envp);
    EXPECT_EQ(argv0_of(h.get()), GRIP_TARGET);
    EXPECT_EQ(objects_of(h.get()), live_objects);
    const grip_rec::pstatus_t* s = grip_status(h.get());
    // Here the main thread itself crashes, so the LWP that represents the process also carries the
    // signal. When another thread crashes the two differ, as KernelCoreOfACrashInAThread checks.
    EXPECT_EQ(s->pr_lwp.pr_lwpid, t.pid());
    EXPECT_EQ(s->pr_lwp.pr_cursig, SIGSEGV);
    // Text pages are not in a kernel core: they come from the files it names.
    EXPECT_EQ(marker_of(h.get()), "grip-marker-5f1c2e");
    auto objects = objects_of(h.get());
    ASSERT_FALSE(objects.empty());
    // objects_of joins the map name and the object name with a space, so six characters including
    // that space match the map name "a.out" exactly and not a longer one. The executable must come
    // first in the list.
    EXPECT_EQ(objects[0].first.substr(0, 6), "a.out ");
    bool libc = false;
    for (const auto& o : objects) libc |= o.first.find("/libc.so.6") != std::string::npos;
    EXPECT_TRUE(libc);
    grip_sym_t sym;
    // The object is named "libc.so" although the mapped file is libc.so.6, so the lookup has to
    // accept the name without its version suffix.
    EXPECT_EQ(grip_lookup_by_name(h.get(), "libc.so", "malloc", &sym), 0);

    std::vector<std::string> crashed;
    // Only the representative LWP is walked here, with the order kept, since all_stacks does not
    // say which thread a stack belongs to.
    std::pair<grip_handle*, std::vector<std::string>*> walk_ctx(h.get(), &crashed);
    grip_stack_iter(
        h.get(), s->pr_lwp.pr_reg,
        [](void* d, const grip_rec::prgregset_t r, unsigned argc, const long*) {
            auto* v = static_cast<std::pair<grip_handle*, std::vector<std::string>*>*>(d);
            char name[256];
            grip_sym_t sym;
            EXPECT_EQ(argc, 0u);
            if (grip_lookup_by_addr(v->first, r[grip_rec::R_PC], name, sizeof name, &sym) == 0)
                v->second->push_back(name);
            return 0;
        },
        &walk_ctx);
    // Must stop the test when it fails, because the next lines index the first two entries. Frames
    // arrive innermost first, so the crashing function precedes its caller.
    ASSERT_GE(crashed.size(), 2u);
    EXPECT_EQ(crashed[0], "crash_now");
    EXPECT_EQ(crashed[1], "main");
    auto stacks = all_stacks(h.get());
    EXPECT_TRUE(on_some_stack(stacks, "thread_alpha"));
    EXPECT_TRUE(on_some_stack(stacks, "thread_beta"));
}

TEST(GripCore, KernelCoreOfACrashInAThread) {
    std::ifstream pattern_file("/proc/sys/kernel/core_pattern");
    std::string pattern;
    std::getline(pattern_file, pattern);
    if (pattern != "core") GTEST_SKIP() << "core pattern " << pattern;
    testkit::temp_dir dir;
    test_target t("threadcrash", dir.path(), true);
    ASSERT_TRUE(t.ready());
    t.poke();
    int st = t.wait();
    ASSERT_TRUE(WIFSIGNALED(st) && WCOREDUMP(st));
    std::string core = dir.path() + "/core";
    if (access(core.c_str(), F_OK) != 0) core += "." + std::to_string(t.pid());
    grip_holder h = grab(core);
    ASSERT_TRUE(h);
    EXPECT_EQ(grip_psinfo(h.get())->pr_pid, t.pid());
    EXPECT_EQ(grip_psinfo(h.get())->pr_nlwp, 4);
    const grip_rec::pstatus_t* s = grip_status(h.get());
    EXPECT_EQ(s->pr_pid, t.pid());
    EXPECT_EQ(s->pr_lwp.pr_lwpid, t.pid()) << "the main thread represents the process";
    // The crashed thread: its signal and its stack.
    struct found {
        // Zero stands for no thread found, which works because no thread has the id 0.
        int lwps = 0, crashed = 0;
    } f;
    grip_lwp_iter(
        h.get(),
        [](void* d, const grip_rec::lwpstatus_t* l) {
            auto* f = static_cast<found*>(d);
            ++f->lwps;
            // The signal is looked for on each LWP, since the one representing the process is not
            // the one that crashed.
            if (l->pr_cursig == SIGSEGV) f->crashed = l->pr_lwpid;
            return 0;
        },
        &f);
    EXPECT_EQ(f.lwps, 4);
    ASSERT_NE(f.crashed, 0);
    EXPECT_NE(f.crashed, t.pid());
    auto stacks = all_stacks(h.get());
    EXPECT_TRUE(on_some_stack(stacks, "thread_gamma"));
    EXPECT_TRUE(on_some_stack(stacks, "crash_now"));
}

TEST(GripCore, FifoInPlaceOfANamedFileDoesNotBlock) {
    // A core of a program run from a copy; the copy is then replaced by a FIFO.
    testkit::temp_dir dir;
    std::string program = dir.path() + "/target";
    {
        // Both streams close at the end of this scope. Linux refuses to execute a file that is
        // still open for writing, so the copy must be closed before the target starts from it.
        std::ifstream in(GRIP_TARGET, std::ios::binary);
        std::ofstream out(program, std::ios::binary);
        out << in.rdbuf();
    }
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    std::string core;
    {
        // The target lives only in this scope: it has to run while gcore dumps it, and it is gone
        // before its program file is replaced.
        test_target t("spin", "", false, program.c_str());
        ASSERT_TRUE(t.ready());
        testkit::run_options o;
        o.args = {"-o", dir.path() + "/core", std::to_string(t.pid())};
        o.timeout = std::chrono::seconds(60);
        testkit::run_result r = testkit::run("/usr/bin/gcore", o);
        ASSERT_EQ(r.status, 0) << r.err;
        core = dir.path() + "/core." + std::to_string(t.pid());
    }
    // mkfifo fails if the path exists, so the copy goes first. Opening a FIFO for reading normally
    // blocks until a writer opens it, and here none ever does.
    ASSERT_EQ(unlink(program.c_str()), 0);
    ASSERT_EQ(mkfifo(program.c_str(), 0600), 0);
    // In a child with an alarm, so that a blocked open ends the test.
    testkit::child walker([&] {
        // The default action of SIGALRM ends the child after 20 seconds, well inside the parent's
        // 30 second wait, so a hang shows up as death by a signal. Exit status 2 means the grab
        // failed and 3 that no objects were listed.
        alarm(20);
        int e = 0;
        grip_handle* h = grip_arg_grab(core.c_str(), GRIP_ARG_ANY, 0, &e);
        if (!h) _exit(2);
        grip_sym_t sym;
        char name[64];
        // The results of these lookups and of the walk are ignored on purpose: they are made
        // because they may need the named files, and what counts is that they return.
        grip_lookup_by_name(h, nullptr, "grip_marker", &sym);
        grip_lookup_by_addr(h, grip_status(h)->pr_lwp.pr_reg[grip_rec::R_PC], name, sizeof name,
                            &sym);
        grip_stack_iter(
            h, grip_status(h)->pr_lwp.pr_reg,
            [](void*, const grip_rec::prgregset_t, unsigned, const long*) { return 0; }, nullptr);
        bool listed = !objects_of(h).empty();
        // Released by hand because _exit runs no destructors.
        grip_release(h, 0);
        _exit(listed ? 0 : 3);
    });
    std::optional<int> st = walker.wait(std::chrono::seconds(30));
    ASSERT_TRUE(st) << "still running after its alarm";
    EXPECT_TRUE(WIFEXITED(*st)) << "ended by signal " << WTERMSIG(*st);
    EXPECT_EQ(WEXITSTATUS(*st), 0);
}

TEST(GripCore, CoreWithoutObjectsIsAWalkOverNothing) {
    // A kernel core with notes only, its file note renamed: no object can be found.
    std::ifstream in(GRIP_CORPUS "/grip_core/kernel-core-notes-only", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The type is the last field of a note header and the name follows it, so the two are
    // adjacent. NT_FILE is 0x46494c45, stored as the bytes 45 4c 49 46, or "ELIF"; including the
    // name makes a chance match less likely.
    const std::string file_note = std::string("ELIF") + "CORE";  // NT_FILE, little-endian
    size_t at = bytes.find(file_note);
    ASSERT_NE(at, std::string::npos);
    // Only the four type bytes change and the length stays the same, so the file's offsets remain
    // valid.
    bytes.replace(at, 4, "\x01\x02\x03\x04", 4);
    testkit::temp_dir dir;
    grip_holder h = grab(dir.write("core", bytes));
    ASSERT_TRUE(h);
    EXPECT_TRUE(objects_of(h.get()).empty());
    // The callback returns 7 so that a walk which called it can be told from a walk over nothing,
    // which must give 0.
    EXPECT_EQ(grip_object_iter(
                  h.get(), [](void*, const grip_map_t*, const char*) { return 7; }, nullptr),
              0);
}

namespace {

// The kernel core of the corpus with `patch` applied to its bytes.
std::string corpus_core(void (*patch)(std::string&)) {
    std::ifstream in(GRIP_CORPUS "/grip_core/kernel-core-notes-only", std::ios::binary);
    // istreambuf_iterator copies raw bytes; a formatted istream_iterator would skip those that
    // look like white space.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    patch(bytes);
    return bytes;
}

// Overwrites in the host's byte order. At least 8 bytes must remain from `at`: with fewer the
// string would grow, and past the end replace throws.
void put64(std::string& bytes, size_t at, uint64_t v) {
    bytes.replace(at, 8, reinterpret_cast<const char*>(&v), 8);
}

}  // namespace

TEST(GripCore, TimesOutOfRangeAreNormalised) {
    // Every thread note's user and system times: seconds near the largest and
    // microseconds far beyond a second.
    std::string bytes = corpus_core([](std::string& b) {
        // A note header with name size 5, descriptor size 0x150 (336) and type 1, then "CORE"
        // padded to 8 bytes: 12 + 8 = 20. The length is passed explicitly because the literal
        // contains zero bytes.
        const std::string prstatus_note =
            std::string("\x05\0\0\0\x50\x01\0\0\x01\0\0\0CORE\0\0\0\0", 20);
        for (size_t at = b.find(prstatus_note); at != std::string::npos;
             at = b.find(prstatus_note, at + 1)) {
            size_t desc = at + prstatus_note.size();
            // Four pairs of 16 bytes, at 48, 64, 80 and 96 in the descriptor, each with seconds
            // first and microseconds 8 bytes later.
            for (size_t t = 48; t < 112; t += 16) {
                // One below the largest value, so the carry must overflow unless it is limited:
                // the microseconds alone are worth about 9.2 trillion seconds. A wrapped sum would
                // turn negative, which the tv_sec check below catches.
                put64(b, desc + t, INT64_MAX - 1);
                put64(b, desc + t + 8, 0x7fffffffffffffffULL);
            }
        }
    });
    testkit::temp_dir dir;
    grip_holder h = grab(dir.write("core", bytes));
    ASSERT_TRUE(h);
    for (const procfs::timestruc_t& t :
         {grip_psinfo(h.get())->pr_time, grip_psinfo(h.get())->pr_ctime,
          grip_status(h.get())->pr_utime, grip_status(h.get())->pr_lwp.pr_stime}) {
        EXPECT_GE(t.tv_nsec, 0);
        EXPECT_LT(t.tv_nsec, 1000000000);
        EXPECT_GT(t.tv_sec, 0);
    }
}

TEST(GripCore, SegmentOffsetsBeyondTheFileAreNotRead) {
    // The first load segment claims a page dumped 8 bytes before the end of
    // the 64-bit offsets: its bytes must not wrap round to the file's start.
    uint64_t vaddr = 0;
    std::string bytes = corpus_core([](std::string& b) {
        Elf64_Ehdr eh;
        std::memcpy(&eh, b.data(), sizeof eh);
        for (size_t i = 0; i < eh.e_phnum; ++i) {
            size_t at = eh.e_phoff + i * sizeof(Elf64_Phdr);
            Elf64_Phdr ph;
            std::memcpy(&ph, b.data() + at, sizeof ph);
            if (ph.p_type != PT_LOAD) continue;
            // This is 2^64 - 8, so the byte at vaddr + 8 would have file offset 2^64, which wraps
            // to 0.
            ph.p_offset = ~uint64_t{0} - 7;
            // Makes the whole segment count as present in the file, so the read below falls within
            // its claimed bytes.
            ph.p_filesz = ph.p_memsz;
            b.replace(at, sizeof ph, reinterpret_cast<const char*>(&ph), sizeof ph);
            return;
        }
    });
    // corpus_core takes a plain function pointer, so the patch cannot capture vaddr. A second pass
    // over the headers finds the same first load segment.
    Elf64_Ehdr eh;
    std::memcpy(&eh, bytes.data(), sizeof eh);
    for (size_t i = 0; i < eh.e_phnum && vaddr == 0; ++i) {
        Elf64_Phdr ph;
        std::memcpy(&ph, bytes.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
        if (ph.p_type == PT_LOAD) vaddr = ph.p_vaddr;
    }
    testkit::temp_dir dir;
    grip_holder h = grab(dir.write("core", bytes));
    ASSERT_TRUE(h);
    char buf[4] = {};
    // The result is ignored because a failed read is acceptable. The buffer starts zeroed, so it
    // can match the ELF magic only if the file's start was really read.
    grip_read(h.get(), buf, sizeof buf, vaddr + 8);
    // The literal is split because E is a hexadecimal digit and would otherwise become part of the
    // \x7f escape.
    EXPECT_NE(std::string(buf, 4), std::string("\x7f"
                                               "ELF"));
}

// The stack-walk fuzz seeds are real cores of both kinds, 64-bit and 32-bit,
// that walk and name their frames (where their program is beside them).
TEST(GripCore, StackFuzzSeedsWalkTheirFrames) {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The working directory belongs to the whole process, so it is saved above and restored at the
    // end for the tests that follow.
    ASSERT_EQ(chdir(GRIP_FUZZ_PROGRAMS), 0);
    for (const char* seed : {"kernel-64", "gcore-64", "kernel-32", "gcore-32"}) {
        SCOPED_TRACE(seed);
        grip_holder h = grab(std::string(GRIP_CORPUS) + "/grip_stack/" + seed);
        // grab has already recorded the failure. Going on to the next seed, where an ASSERT would
        // return, also makes sure the directory is restored.
        if (!h) continue;
        // The second last character tells the kinds apart: "kernel-64" has '6' there and is LP64,
        // "gcore-32" has '3' and is ILP32.
        EXPECT_EQ(grip_psinfo(h.get())->pr_dmodel, seed[std::strlen(seed) - 2] == '6'
                                                       ? procfs::PR_MODEL_LP64
                                                       : procfs::PR_MODEL_ILP32);
        struct walk {
            grip_handle* h;
            std::vector<std::string> names;
        } w{h.get(), {}};
        grip_stack_iter(
            h.get(), grip_status(h.get())->pr_lwp.pr_reg,
            [](void* d, const grip_rec::prgregset_t regs, unsigned, const long*) {
                auto* w = static_cast<walk*>(d);
                char name[64];
                grip_sym_t sym;
                if (grip_lookup_by_addr(w->h, regs[grip_rec::R_NAME_PC], name, sizeof name, &sym) ==
                    0)
                    w->names.push_back(name);
                return 0;
            },
            &w);
        // The whole list is compared, so the three recursive calls of middle must each appear, and
        // an extra or lost named frame fails the test.
        EXPECT_EQ(w.names, (std::vector<std::string>{"inner", "middle", "middle", "middle", "outer",
                                                     "_start"}));
    }
    ASSERT_EQ(chdir(cwd), 0);
}
