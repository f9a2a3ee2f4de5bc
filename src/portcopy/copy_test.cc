// Tests of the copy loop with an injected status function, the status byte mappings and
// the time-out arithmetic.
#include "portcopy/copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "portcopy/settings.h"
#include "portcopy/speed.h"
#include "portcopy/status.h"
#include "testing/run_program.h"

using namespace portcopy;

namespace {

// The injected printer: a script of answers, one per query, then ready; it notes how much
// of the job had reached the port at each query.
std::vector<int> answers;
// Index of the next scripted answer. It stops at the end of the script, so the number of calls is
// the size of written_at_query and not this.
size_t queries = 0;
// The size of the port file at each status call, in call order.
std::vector<off_t> written_at_query;
int port_fd = -1;

// Stands in for the device query. errno is set after fstat, so that fstat cannot disturb it; the
// copy loop saves errno straight after the call, and ST_QUERY_FAILED turns it into "No such
// device".
int scripted_status(int) {
    struct stat st;
    fstat(port_fd, &st);
    written_at_query.push_back(st.st_size);
    errno = ENODEV;
    return queries < answers.size() ? answers[queries++] : ST_READY;
}

struct job_result {
    std::string port, log;
};

// Runs one copy over plain files and returns what reached the port and the log. The script state
// is global, so it is reset here and runs do not affect each other. The pause is cut from 15
// seconds to 1 ms, and with no time-out set no alarm is armed.
job_result run_job(const std::string& job, std::vector<int> script) {
    testkit::temp_dir dir;
    std::string in = dir.write("job", job);
    answers = std::move(script);
    queries = 0;
    written_at_query.clear();
    copy_settings s;
    s.in = open(in.c_str(), O_RDONLY);
    s.out = port_fd = open((dir.path() + "/port").c_str(), O_WRONLY | O_CREAT, 0600);
    s.log = open((dir.path() + "/log").c_str(), O_WRONLY | O_CREAT, 0600);
    s.pause = std::chrono::milliseconds(1);
    s.status = scripted_status;
    EXPECT_EQ(copy_job(s), 0);
    close(s.in);
    close(s.out);
    close(s.log);
    return {testkit::read_file(dir.path() + "/port"), testkit::read_file(dir.path() + "/log")};
}

// Letters in steps of 7, beginning a, h, o, v, c. The pattern repeats after 26 characters and 1024
// is not a multiple of 26, so neighbouring blocks differ and a swapped or repeated one shows up in
// the comparison.
std::string job_text(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i * 7 % 26);
    return s;
}

}  // namespace

// 5000 bytes make four blocks of 1024 and one of 904. The status is asked before each write:
// queries 0 and 1 let two blocks out, 2 to 4 report no paper, 5 releases the third block at 2048
// bytes, and 6 finds 3072.
TEST(CopyLoop, WaitsOutAProblemAndGoesOnWhereItStopped) {
    std::string job = job_text(5000);
    // Blocks 1 and 2 go out; before block 3 the paper runs out for three queries.
    job_result r = run_job(job, {ST_READY, ST_READY, ST_PAPER_OUT, ST_PAPER_OUT, ST_PAPER_OUT});
    EXPECT_EQ(r.port, job);
    EXPECT_EQ(r.log, "out of paper\nout of paper\nout of paper\nprinter ok\n");
    ASSERT_EQ(written_at_query.size(), 8u);  // 5 blocks + 3 repeated queries
    EXPECT_EQ(written_at_query[2], 2048);
    EXPECT_EQ(written_at_query[5], 2048);
    EXPECT_EQ(written_at_query[6], 3072);
}

// All eight problems hold up the same single block, and "printer ok" follows once, after the ninth
// query. 42 is no known status and gets the fallback text.
TEST(CopyLoop, ReportsEachProblemByItsText) {
    job_result r = run_job(job_text(100), {ST_OFFLINE, ST_BUSY, ST_ERROR, ST_POWER_OFF, ST_UNKNOWN,
                                           ST_TIMEOUT, ST_QUERY_FAILED, 42});
    EXPECT_EQ(r.port, job_text(100));
    EXPECT_EQ(r.log,
              "offline\nbusy\nprinter error\nprinter powered off or disconnected\n"
              "unknown error\ncommunications timeout\nioctl(): No such device\n"
              "get_status() failed\nprinter ok\n");
    // No problem, no report; an empty job writes nothing.
    EXPECT_EQ(run_job(job_text(3000), {}).log, "");
    // The end of the job is seen before the printer is asked, so the scripted paper-out is never
    // reported.
    EXPECT_EQ(run_job("", {ST_PAPER_OUT}).log, "");
}

// Extra bits must not pass as ready: 0x18 is ready, but 0x19, 0x58 and 0x98, each with one more
// bit, are unknown. Likewise 0x38 means paper out and 0xB8 power off.
TEST(StatusBytes, Ieee1284) {
    struct row {
        uint8_t s;
        int status;
    } rows[] = {
        {0x18, ST_READY},     {0x98, ST_UNKNOWN},   {0x20, ST_PAPER_OUT}, {0xA0, ST_PAPER_OUT},
        {0x38, ST_PAPER_OUT}, {0xB8, ST_POWER_OFF}, {0x08, ST_OFFLINE},   {0x00, ST_OFFLINE},
        {0x10, ST_ERROR},     {0x30, ST_ERROR},     {0x58, ST_UNKNOWN},   {0x19, ST_UNKNOWN},
    };
    // Without the conversion to int, the uint8_t would be printed as a character in a failure
    // message.
    for (const row& r : rows) EXPECT_EQ(map_1284_status(r.s), r.status) << int(r.s);
}

// Combined values have to be recognised before single bits: 7 is paper out although 1, 2 and 4
// alone mean other things, and so is 0x0B against 1, 2 and 8.
TEST(StatusBytes, BppAndSpif) {
    EXPECT_EQ(map_bpp_pins(7), ST_PAPER_OUT);
    EXPECT_EQ(map_bpp_pins(0x40), ST_BUSY);
    EXPECT_EQ(map_bpp_pins(0x02), ST_OFFLINE);
    EXPECT_EQ(map_bpp_pins(0x01), ST_ERROR);
    EXPECT_EQ(map_bpp_pins(4), ST_POWER_OFF);
    EXPECT_EQ(map_bpp_pins(0), ST_READY);
    EXPECT_EQ(map_bpp_pins(0x08), ST_UNKNOWN);
    EXPECT_EQ(map_spif_state(0x0B), ST_PAPER_OUT);
    EXPECT_EQ(map_spif_state(0x04), ST_BUSY);
    EXPECT_EQ(map_spif_state(0x08), ST_OFFLINE);
    EXPECT_EQ(map_spif_state(0x02), ST_ERROR);
    EXPECT_EQ(map_spif_state(1), ST_POWER_OFF);
    EXPECT_EQ(map_spif_state(0), ST_READY);
    EXPECT_EQ(map_spif_state(0x10), ST_UNKNOWN);
    // No such ports on Linux: a regular file has the always-ready status.
    testkit::temp_dir dir;
    int fd = open(dir.write("f", "").c_str(), O_RDONLY);
    EXPECT_EQ(choose_status_fn(fd), always_ready);
    close(fd);
}

// The expected rate is a tenth of the speed, lowered by the cps value or the operand when either
// is smaller and not negative. The time-outs agree with 2048 divided by that rate, rounded: 960
// gives 2, 120 gives 17, 5 gives 410. 46080 rounds to 0, which means no time-out.
TEST(WriteTimeout, FromSpeedAndCaps) {
    struct row {
        long speed;
        int cps;
        long arg;
        long chars;
        unsigned timeout;
    } rows[] = {
        {9600, -1, -1, 960, 2},    {9600, 120, -1, 120, 17}, {9600, 2000, -1, 960, 2},
        {9600, -1, 0, 0, 0},       {9600, -1, -5, 960, 2},   {9600, -1, 100, 100, 20},
        {9600, 120, 500, 120, 17}, {1200, -1, -1, 120, 17},  {460800, -1, -1, 46080, 0},
        {50, -1, -1, 5, 410},      {9600, 0, -1, 0, 0},
    };
    for (const row& r : rows) {
        long c = chars_per_second(r.speed, r.cps, r.arg);
        EXPECT_EQ(c, r.chars) << r.speed << " " << r.cps << " " << r.arg;
        EXPECT_EQ(write_timeout(c), r.timeout) << c;
    }
    EXPECT_EQ(speed_of(B9600), 9600);
    // B134 stands for 134.5 baud, rounded up here. Speeds that are not known, such as B921600
    // below, give 0.
    EXPECT_EQ(speed_of(B134), 135);
    EXPECT_EQ(speed_of(B460800), 460800);
    EXPECT_EQ(speed_of(B0), 0);
    EXPECT_EQ(speed_of(B921600), 0);
    testkit::temp_dir dir;
    int fd = open(dir.write("f", "").c_str(), O_RDONLY);
    EXPECT_EQ(line_speed(fd), 1200);  // no terminal settings
    close(fd);
}
