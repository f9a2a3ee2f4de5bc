// plenv_qdb end to end: its three commands run by qdb on target images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/run_program.h"

namespace {

// The driver's variables at their sizes and one sensor record, all big-endian.
const char* const full_image = R"(# a running plenv driver
var plenv_max_mbox_wait_time s32:30
var plenv_debug              u32:0x1f
var env_cache_updated        u32:1
var env_writer_count         s32:2
var env_cache_snapshot_size  u64:4096
var board_cache_updated      u32:0
var board_writer_count       s32:0
var board_count              s32:6
var board_count_snapshot     s32:5
var plenv_mbox_error_count   s32:3
# sd_id, sd_value, sd_lo, sd_hi, sd_lo_warn, sd_hi_warn, 12 unprinted, sd_status, 4 unprinted
mem 30001000 u64:0x1122334455667788 s32:-12 s32:-40 s32:85 s32:-30 s32:70
mem 3000101c x:0102030405060708090a0b0c u32:0x80000001 x:ffffffff
)";

// What one qdb process left behind. The two streams stay apart because the tests tell them by
// source: a failed read is reported by the command itself on standard output, while usage errors
// arrive on standard error with the "qdb: " prefix.
struct qdb_run {
    std::string out, err;
    int status;
};

// Runs qdb once over a target image. Each command becomes its own -e option in the order given,
// and the image path goes last as the operand. The image is written into `dir`, which has to
// outlive the run, so the results are copied out before it is destroyed.
qdb_run run_qdb(const std::string& image_text, const std::vector<std::string>& commands) {
    testkit::temp_dir dir;
    testkit::run_options o;
    o.args = {"-m", testkit::lib_path("plenv_qdb.so")};
    for (const auto& c : commands) {
        o.args.push_back("-e");
        o.args.push_back(c);
    }
    o.args.push_back(dir.write("target.img", image_text));
    auto r = testkit::run(testkit::bin_path("qdb"), o);
    return {r.out, r.err, r.status};
}

// `text` right-aligned in `width` columns.
std::string right(size_t width, const std::string& text) {
    // The comparison comes before the subtraction because size_t would wrap round for a text
    // longer than the column; such a text comes back unpadded. right(26, "-12") gives 23 spaces
    // and then the three characters.
    return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

// Kept apart from the values because the heading is expected even when neither parameter can be
// read.
const std::string parameters_heading =
    "PLENV tunable parameters:\n"
    "=========================\n";

TEST(PlenvParameters, PrintsBothParameters) {
    auto r = run_qdb(full_image, {"::plenv_parameters"});
    EXPECT_EQ(r.out, parameters_heading +
                         "plenv_max_mbox_wait_time    = 30 seconds\n"
                         "plenv_debug                 = 0x1f\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// Covers both ways a size can be wrong for plenv_parameters: eight bytes for a four-byte parameter
// drop the line, while a single byte is accepted. plenv_variables is stricter and wants the exact
// size.
TEST(PlenvParameters, LeavesOutWhatCannotBeRead) {
    // plenv_debug is too wide for its four bytes; the wait time is missing.
    auto r = run_qdb("var plenv_debug u64:1\n", {"::plenv_parameters"});
    EXPECT_EQ(r.out, parameters_heading);
    EXPECT_EQ(r.status, 0);
    // A shorter variable fills the leading bytes.
    r = run_qdb("var plenv_debug x:ab\nvar plenv_max_mbox_wait_time s32:-1\n",
                {"::plenv_parameters"});
    // The one byte ab lands in the most significant place and the other three count as zero, hence
    // 0xab000000. The wait time is signed, so -1 must not come out as a large positive number.
    EXPECT_EQ(r.out, parameters_heading +
                         "plenv_max_mbox_wait_time    = -1 seconds\n"
                         "plenv_debug                 = 0xab000000\n");
}

// The labels are followed by two or three tabs so that every "=" stands at column 32 with 8-column
// tabs: board_count has 11 characters and needs three, the longer names two. The last label is
// shorter than the variable it reads, plenv_mbox_error_count.
const std::string variables_full =
    "\nPLENV module variables:\n"
    "=======================\n"
    "\nEnvironmental variables:\n"
    "------------------------\n"
    "env_cache_updated\t\t= TRUE\n"
    "env_writer_count\t\t= 2\n"
    "env_cache_snapshot_size\t\t= 4096\n"
    "\nBoard info variables:\n"
    "---------------------\n"
    "board_cache_updated\t\t= FALSE\n"
    "board_writer_count\t\t= 0\n"
    "board_count\t\t\t= 6\n"
    "board_count_snapshot\t\t= 5\n"
    "\nError variables:\n"
    "----------------\n"
    "mbox_error_count\t\t= 3\n"
    "\n";

TEST(PlenvVariables, PrintsEveryVariable) {
    auto r = run_qdb(full_image, {"::plenv_variables"});
    EXPECT_EQ(r.out, variables_full);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// The flag value 0x100 is stored as 00 00 01 00, so TRUE is printed only if all four bytes are
// looked at; a test of the last byte alone would say FALSE. Every variable that is absent or of
// another size loses its whole line, label included.
TEST(PlenvVariables, MissingOrMisSizedVariablesLeaveTheirLinesOut) {
    // env_writer_count two bytes, the snapshot size four, board_count missing: the
    // headings stay.
    auto r = run_qdb(
        "var env_cache_updated u32:0x100\n"
        "var env_writer_count u16:2\n"
        "var env_cache_snapshot_size u32:4096\n"
        "var board_count_snapshot s32:-7\n",
        {"::plenv_variables"});
    EXPECT_EQ(r.out,
              "\nPLENV module variables:\n"
              "=======================\n"
              "\nEnvironmental variables:\n"
              "------------------------\n"
              "env_cache_updated\t\t= TRUE\n"
              "\nBoard info variables:\n"
              "---------------------\n"
              "board_count_snapshot\t\t= -7\n"
              "\nError variables:\n"
              "----------------\n"
              "\n");
    EXPECT_EQ(r.status, 0);
}

// 0x100000005 is 4294967296 + 5. Cut to 32 bits it would print as 5, so the value shows that all
// eight bytes are used. Only this line is searched for, as the headings are covered elsewhere.
TEST(PlenvVariables, SnapshotSizePrintedWhole) {
    auto r = run_qdb("var env_cache_snapshot_size u64:0x100000005\n", {"::plenv_variables"});
    EXPECT_NE(r.out.find("env_cache_snapshot_size\t\t= 4294967301\n"), std::string::npos) << r.out;
}

// The record is 48 bytes: 8 for sd_id, five 4-byte numbers up to offset 0x1c, 12 skipped,
// sd_status at 0x28 and 4 more. The image gives it as two adjoining pieces, the second from
// 0x3000101c. Label and padding together always make 36 columns, for example 7 + 29 for sd_id and
// 12 + 24 for sd_lo_warn.
TEST(PlenvEnvSensor, PrintsTheRecord) {
    auto r = run_qdb(full_image, {"30001000::plenv_env_sensor"});
    EXPECT_EQ(r.out,
              "---------- struct_env_sensor @ 0x30001000 ----------\n"
              "sd_id: " +
                  right(29, "0x1122334455667788") + "\n" + "sd_value: " + right(26, "-12") + "\n" +
                  "sd_lo: " + right(29, "-40") + "\n" + "sd_hi: " + right(29, "85") + "\n" +
                  "sd_lo_warn: " + right(24, "-30") + "\n" + "sd_hi_warn: " + right(24, "70") +
                  "\n" + "sd_status: " + right(25, "0x80000001") + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// Address 0 is a valid place for a record as long as it is given. The 64 hex digits are 32 bytes,
// which with the first 16 fill the 48 of the record.
TEST(PlenvEnvSensor, ExtremeValues) {
    auto r = run_qdb("mem 0 u64:0 s32:-2147483648 s32:2147483647 x:" + std::string(64, '0') + "\n",
                     {"0::plenv_env_sensor"});
    EXPECT_EQ(r.out,
              "---------- struct_env_sensor @ 0x0 ----------\n"
              "sd_id: " +
                  right(29, "0x0") + "\n" + "sd_value: " + right(26, "-2147483648") + "\n" +
                  "sd_lo: " + right(29, "2147483647") + "\n" + "sd_hi: " + right(29, "0") + "\n" +
                  "sd_lo_warn: " + right(24, "0") + "\n" + "sd_hi_warn: " + right(24, "0") + "\n" +
                  "sd_status: " + right(25, "0x0") + "\n");
    EXPECT_EQ(r.status, 0);
}

// The whole record must be readable, or nothing but the failure line is printed. From 30001008 it
// would run to 30001038, but the image stops at 30001030. From ffffffffffffffe0 only 32 bytes
// remain below the top of the address space, fewer than the record needs.
TEST(PlenvEnvSensor, UnreadableAddressFails) {
    const struct {
        const char* command;
        const char* address;
    } cases[] = {
        {"40000000::plenv_env_sensor", "0x40000000"},  // nothing there
        {"30001008::plenv_env_sensor", "0x30001008"},  // the memory ends 8 bytes early
        {"ffffffffffffffe0::plenv_env_sensor", "0xffffffffffffffe0"},
    };
    for (const auto& c : cases) {
        // The added line makes one byte readable at the third address, so that case fails on a
        // partly readable record and not on an empty place.
        auto r = run_qdb(full_image + std::string("mem ffffffffffffffe0 x:00\n"), {c.command});
        EXPECT_EQ(r.out,
                  std::string("plenv_env_sensor: Failed read on address ") + c.address + "\n")
            << c.command;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
    }
}

// The address counts as given even when it is 0, since the commands go by a flag and not by the
// value. Empty standard output shows that the arguments are checked before any heading is printed.
TEST(PlenvCommands, UsageErrors) {
    const struct {
        const char* command;
        const char* err;
    } cases[] = {
        {"::plenv_parameters extra", "qdb: usage: ::plenv_parameters\n"},
        {"1000::plenv_parameters", "qdb: usage: ::plenv_parameters\n"},
        {"::plenv_variables 0x10", "qdb: usage: ::plenv_variables\n"},
        {"0::plenv_variables", "qdb: usage: ::plenv_variables\n"},
        {"::plenv_env_sensor", "qdb: plenv_env_sensor: requires an address\n"},
    };
    for (const auto& c : cases) {
        auto r = run_qdb(full_image, {c.command});
        EXPECT_EQ(r.out, "") << c.command;
        EXPECT_EQ(r.err, c.err) << c.command;
        EXPECT_EQ(r.status, 1) << c.command;
    }
}

// The image is empty because listing the commands reads nothing from the target. The comparison is
// exact, so a change to a description in the module has to be made here too.
TEST(PlenvCommands, ListedWithTheirDescriptions) {
    auto r = run_qdb("", {"::cmds"});
    EXPECT_EQ(r.out,
              "plenv_env_sensor         - print contents of environmental sesnor (plenv_qdb)\n"
              "plenv_parameters         - print environmental driver tunable parameters "
              "(plenv_qdb)\n"
              "plenv_variables          - print environmental driver variables (plenv_qdb)\n");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
