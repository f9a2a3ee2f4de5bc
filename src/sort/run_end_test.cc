// The end of a run when an input shrinks under its mapping while every thread reads it:
// each thread takes its own fault at the same moment, and still the run ends once, with
// one message, every temporary removed and the guarded output given back its content.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sort/options.h"
#include "sort/parallel.h"
#include "sort/settings.h"
#include "sort/stream.h"
#include "sort/tempfile.h"
#include "sort/testing/sort_test_entries.h"
#include "testing/child.h"
#include "testing/run_program.h"

using namespace std::chrono_literals;

namespace {

// Limits the calling process to its first `count` processors (0: all of them).
void limit_processors(int count) {
    if (count == 0) return;
    cpu_set_t set, mine;
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) return;
    CPU_ZERO(&set);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; cpu++)
        if (CPU_ISSET(cpu, &mine)) CPU_SET(cpu, &set), taken++;
    sched_setaffinity(0, sizeof set, &set);
}

// The run in the child: input f mapped, three temporaries on disk, output g guarded and
// truncated; then f shrinks and every thread reads past its new end at once.
[[noreturn]] void shrink_under_all_threads(const std::string& f, const std::string& g,
                                           const std::string& tmp, int processors) {
    limit_processors(processors);
    setenv("LC_ALL", "C", 1);
    setenv("TMPDIR", tmp.c_str(), 1);
    static sort_t settings;
    initialize_pre(&settings);
    std::string out = g;
    char* argv[] = {const_cast<char*>("sort"),
                    const_cast<char*>("-o"),
                    out.data(),
                    const_cast<char*>(f.c_str()),
                    out.data(),
                    nullptr};
    options(&settings, 5, argv);
    initialize_post(&settings);
    set_cleanup_chain(&settings.temporaries);
    for (int i = 0; i < 3; i++)
        if (stream_push_to_temporary(&settings.temporaries, nullptr, 0) == nullptr) _exit(3);
    stream_t* in = settings.inputs;
    if (stream_open_for_read(&settings, in) != 1 || !(in->flags & STREAM_MMAP)) _exit(4);
    note_output_opening(true);
    int fd = open(g.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) _exit(5);
    if (truncate(f.c_str(), 0) != 0) _exit(6);
    unsigned pieces = workers_at_once();
    std::atomic<unsigned> arrived{0};
    run_workers(pieces, [&](unsigned piece) {
        arrived++;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (arrived.load() < pieces && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        // Each piece reads a page of its own, past the new end.
        volatile const char* p = in->buffer + 4096 * (1 + piece % 64);
        (void)*p;
    });
    _exit(7);  // the reads must have ended the run
}

class SortShrinkUnderThreads : public testing::TestWithParam<int> {};

TEST_P(SortShrinkUnderThreads, EndsOnceWithEverythingPutRight) {
    testkit::temp_dir dir, tmp;
    std::string lines;
    while (lines.size() < (1u << 20)) lines += "line " + std::to_string(lines.size()) + "\n";
    auto f = dir.write("f", lines);
    auto g = dir.write("g", "kept\ncontent\n");
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    testkit::child run([&] {
        dup2(err[1], 2);
        close(err[0]);
        shrink_under_all_threads(f, g, tmp.path(), GetParam());
    });
    close(err[1]);
    std::string messages;
    char buf[4096];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) messages.append(buf, size_t(n));
    close(err[0]);
    std::optional<int> ended = run.wait(60s);
    ASSERT_TRUE(ended.has_value());
    int st = *ended;
    ASSERT_TRUE(WIFEXITED(st)) << "signal " << WTERMSIG(st);
    EXPECT_EQ(WEXITSTATUS(st), 2);
    EXPECT_EQ(messages, "sort: can't read " + f + ": Input/output error\n");
    EXPECT_EQ(testkit::read_file(g), "kept\ncontent\n");
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{});
}

// One processor, two, and all the test may use.
INSTANTIATE_TEST_SUITE_P(Processors, SortShrinkUnderThreads, testing::Values(1, 2, 0));

}  // namespace
