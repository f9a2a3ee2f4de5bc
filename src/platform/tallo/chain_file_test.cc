// The chain-file source: parsing, errors that name the line, reading and writing back.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/tallo/chain_file.h"
#include "platform/tallo/tallo.h"
#include "platform/tallo/tallo_be.h"
#include "testing/run_program.h"

namespace {

// Points the library at a chain file for the life of the object.
class chain_env {
  public:
    // The last argument of 1 makes setenv replace a value already set, so a second object takes
    // over from one still alive. The destructor unsets the variable and does not restore an
    // earlier value, so a test must make its object before tallo_open and open nothing after it is
    // gone.
    explicit chain_env(const std::string& path) { setenv("TALLO_CHAIN_FILE", path.c_str(), 1); }
    ~chain_env() { unsetenv("TALLO_CHAIN_FILE"); }
};

// Opens the library on the chain file in force and reads one of its records.
void open_and_read(const char* module, int instance, const char* name, tallo_ctl_t*& tc,
                   tallo_t*& kp) {
    // An ASSERT failure returns from this helper only, not from the test that called it. Callers
    // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on with a null tc or
    // kp. Both come back through references because gtest's ASSERT macros need a function
    // returning void.
    tc = tallo_open();
    ASSERT_NE(tc, nullptr) << tallo_last_error();
    kp = tallo_lookup(tc, module, instance, name);
    ASSERT_NE(kp, nullptr);
    ASSERT_EQ(tallo_read(tc, kp, nullptr), 0);
}

// A raw literal, so the escape in "ab\x00c" reaches the parser as typed characters and is decoded
// there. The tests below depend on the order of these four records and of the six named lines.
const char* const sample = R"(# sample
record unix 0 system_misc named misc 5
named ncpus uint32 4
named neg int64 -1
named small int32 -2
named label char "ab\x00c"
named host string "box"
named none string null
record cpu_stat 3 cpu_stat3 raw misc 7
data 0001 0203
data ff
record "unix" 0 "temperature override" raw misc 0
data 0005
record stashfs 0 key raw misc 0
data 00
ndata 3
)";

// Checks each record by its place in the sample, then sends the records through format_chain_file
// and the parser again.
TEST(TalloChainFile, ParsesEveryKindOfLine) {
    std::vector<tallo::record_image> r;
    std::string err;
    ASSERT_EQ(tallo::parse_chain_file(sample, r, err), 0) << err;
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].module, "unix");
    EXPECT_EQ(r[0].crtime, 5);
    EXPECT_EQ(r[0].ndata, 6u);
    // An int64 of -1 fills all 64 bits, while the int32 of -2 below is kept as its 32-bit pattern,
    // 0xfffffffe, with the upper half zero rather than sign-extended.
    EXPECT_EQ(r[0].named[1].bits, ~0ull);
    EXPECT_EQ(r[0].named[2].bits, 0xfffffffeull);
    // The length of 4 is given because the value holds a NUL; built from the literal alone, the
    // expected string would stop at "ab".
    EXPECT_EQ(r[0].named[3].text, std::string("ab\0c", 4));
    EXPECT_TRUE(r[0].named[5].null_string);
    EXPECT_EQ(r[1].instance, 3);
    // The two data lines, and the blank within the first, join into one run of five bytes. With no
    // ndata line the count is 1, not 5.
    EXPECT_EQ(r[1].data, (std::vector<unsigned char>{0, 1, 2, 3, 0xff}));
    EXPECT_EQ(r[1].ndata, 1u);
    EXPECT_EQ(r[2].name, "temperature override");
    // An explicit ndata line wins over the default of 1, even though this record has a single data
    // byte.
    EXPECT_EQ(r[3].ndata, 3u);
    // What is written reads back the same.
    std::vector<tallo::record_image> again;
    ASSERT_EQ(tallo::parse_chain_file(tallo::format_chain_file(r), again, err), 0) << err;
    // Equality is checked on the written text, which covers every field the format carries without
    // comparing records one field at a time.
    EXPECT_EQ(tallo::format_chain_file(again), tallo::format_chain_file(r));
}

TEST(TalloChainFile, ErrorsNameTheLine) {
    struct row {
        const char* text;
        const char* error;
    };
    const row rows[] = {
        {"named x uint32 1\n", "line 1: named before the first record line"},
        {"record a 0 b named c 0\nnamed x uint32 -1\n", "line 2: bad number \"-1\""},
        {"record a 0 b named c 0\n\nnamed x int32 2147483648\n",
         "line 3: bad number \"2147483648\""},
        {"record a x b raw c 0\n", "line 1: bad instance \"x\""},
        {"record a 0 b odd c 0\n", "line 1: bad record type \"odd\""},
        {"record a 0 b raw c\n",
         "line 1: a record line is: record MODULE INSTANCE NAME TYPE CLASS CRTIME"},
        {"record a 0 b raw c 0\ndata 0g\n", "line 2: data is pairs of hexadecimal digits"},
        {"record a 0 b raw c 0\ndata 012\n", "line 2: data is pairs of hexadecimal digits"},
        {"record a 0 b raw c 0\nnamed x uint32 1\n", "line 2: named lines belong to named records"},
        {"record a 0 b named c 0\ndata 00\n", "line 2: a named record has named lines, not data"},
        {"record a 0 b named c 0\nnamed x char \"12345678901234567\"\n",
         "line 2: character data is a quoted word of at most 16 bytes"},
        {"record a 0 b named c 0\nnamed x string \"open\n", "line 2: unterminated quoted word"},
        {"record \"a\\q\" 0 b raw c 0\n", "line 1: unknown escape"},
        {"record a 0 0123456789012345678901234567890 raw c 0\n",
         "line 1: the record name must have 1 to 30 characters and no NUL"},
        {"bogus\n", "line 1: unknown line \"bogus\""},
    };
    for (const auto& r : rows) {
        std::vector<tallo::record_image> out;
        std::string err;
        EXPECT_EQ(tallo::parse_chain_file(r.text, out, err), EINVAL) << r.text;
        // The whole message is compared, so changing the wording of a parser error means changing
        // this table too.
        EXPECT_EQ(err, r.error) << r.text;
    }
}

TEST(TalloChainFileSource, ReadsAndWritesBackThroughTheLibrary) {
    testkit::temp_dir dir;
    std::string path = dir.write("chain", sample);
    chain_env env(path);
    tallo_ctl_t* tc = tallo_open();
    ASSERT_NE(tc, nullptr) << tallo_last_error();
    tallo_t* kp = tallo_lookup(tc, "cpu_stat", 3, "cpu_stat3");
    ASSERT_NE(kp, nullptr);
    EXPECT_EQ(kp->tl_crtime, 7);
    ASSERT_EQ(tallo_read(tc, kp, nullptr), 0);
    // Five bytes are the sample's two data lines joined: four from the first and one from the
    // second.
    ASSERT_EQ(kp->tl_data_size, 5u);
    EXPECT_GT(kp->tl_snaptime, 0);

    tallo_t* misc = tallo_lookup(tc, "unix", 0, "system_misc");
    ASSERT_EQ(tallo_read(tc, misc, nullptr), 0);
    ASSERT_EQ(misc->tl_ndata, 6u);
    // Named data is an array of entries of TALLO_NAMED_SIZE bytes, with the name at offset 0 and
    // the value at offset 32. Integers are stored big-endian, hence get_be32.
    const auto* e = static_cast<const unsigned char*>(misc->tl_data);
    EXPECT_STREQ(reinterpret_cast<const char*>(e), "ncpus");
    EXPECT_EQ(tallo::get_be32(e + 32), 4u);
    // Entry 4 is host. A string entry holds a native pointer at offset 32 and, at offset 40, a
    // big-endian length that counts the NUL: "box" gives 4.
    const auto* host = e + 4 * TALLO_NAMED_SIZE;
    const char* p = nullptr;
    // Copied out with memcpy because the entry is plain bytes, which need not be aligned for a
    // pointer.
    std::memcpy(&p, host + 32, sizeof p);
    EXPECT_STREQ(p, "box");
    EXPECT_EQ(tallo::get_be32(host + 40), 4u);

    // A write replaces only that record's data, and a fresh read sees it.
    unsigned char zero[5] = {};
    ASSERT_EQ(tallo_write(tc, kp, zero), 0) << tallo_last_error();
    ASSERT_EQ(tallo_read(tc, kp, nullptr), 0);
    EXPECT_EQ(std::memcmp(kp->tl_data, zero, 5), 0);
    // With a null buffer the write takes the data kp already holds from the read above. The named
    // values, strings and negative numbers included, must come through that trip unchanged.
    ASSERT_EQ(tallo_write(tc, misc, nullptr), 0) << tallo_last_error();
    std::vector<tallo::record_image> after;
    std::string err;
    ASSERT_EQ(tallo::parse_chain_file(testkit::read_file(path), after, err), 0) << err;
    EXPECT_EQ(after[0].named[4].text, "box");
    EXPECT_EQ(after[0].named[1].bits, ~0ull);
    // Records that were not written keep their bytes and their explicit count.
    EXPECT_EQ(after[2].data, (std::vector<unsigned char>{0, 5}));
    EXPECT_EQ(after[3].ndata, 3u);

    // The set of records: unchanged (whatever the order), then one gone.
    EXPECT_EQ(tallo_chain_update(tc), 0);
    std::reverse(after.begin(), after.end());
    dir.write("chain", tallo::format_chain_file(after));
    EXPECT_EQ(tallo_chain_update(tc), 0);
    // Only system_misc remains, so the update reports a change and the lookup of cpu_stat must now
    // fail. Its old handle kp is not used after this.
    dir.write("chain", "record unix 0 system_misc named misc 5\n");
    EXPECT_GT(tallo_chain_update(tc), 0);
    EXPECT_EQ(tallo_lookup(tc, "cpu_stat", 3, "cpu_stat3"), nullptr);
    dir.write("chain", "record unix 0 system_misc named misc 5\nnamed x bad 1\n");
    // A file that does not parse makes the update fail with -1, and the message carries the path
    // ahead of the parser's line number.
    EXPECT_EQ(tallo_chain_update(tc), -1);
    EXPECT_STREQ(tallo_last_error(), (path + ": line 2: bad data type \"bad\"").c_str());
    EXPECT_EQ(tallo_close(tc), 0);
}

TEST(TalloChainFileSource, WriteGoesThroughALinkToARegularFileAndKeepsComments) {
    testkit::temp_dir dir;
    const std::string text =
        "# the first comment\n"
        "record a 0 x raw misc 0\n"
        "data 0102\n"
        "  # between the lines\n"
        "data 03\n"
        "\n"
        "# before b\n"
        "record b 0 y raw misc 0\n"
        "data 09\n";
    std::string real = dir.write("real", text);
    std::string link = dir.path() + "/link";
    // The target is relative, so it is resolved from the link's own directory and names the file
    // written above.
    ASSERT_EQ(::symlink("real", link.c_str()), 0);
    chain_env env(link);
    tallo_ctl_t* tc = nullptr;
    tallo_t* kp = nullptr;
    ASSERT_NO_FATAL_FAILURE(open_and_read("a", 0, "x", tc, kp));
    unsigned char zero[3] = {};
    ASSERT_EQ(tallo_write(tc, kp, zero), 0) << tallo_last_error();

    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    // The new data goes where the first data line stood, as one line of three bytes, and the
    // second data line disappears. The comment between them and everything in record b stay as
    // they were.
    EXPECT_EQ(testkit::read_file(real),
              "# the first comment\n"
              "record a 0 x raw misc 0\n"
              "data 000000\n"
              "  # between the lines\n"
              "\n"
              "# before b\n"
              "record b 0 y raw misc 0\n"
              "data 09\n");

    // Only a regular file is rewritten (or read).
    ASSERT_EQ(::unlink(link.c_str()), 0);
    ASSERT_EQ(::mkdir((dir.path() + "/d").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("d", link.c_str()), 0);
    // kp is still held in memory, but the write reads the file again, so it meets the directory
    // now behind the link. The error names the link, the path the library was given.
    EXPECT_EQ(tallo_write(tc, kp, zero), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(tallo_last_error(), link + ": not a regular file");
    EXPECT_EQ(tallo_close(tc), 0);
    ASSERT_EQ(::mkfifo((dir.path() + "/fifo").c_str(), 0644), 0);
    chain_env fifo(dir.path() + "/fifo");
    EXPECT_EQ(tallo_open(), nullptr) << "a FIFO neither blocks nor is read";
    EXPECT_EQ(tallo_last_error(), dir.path() + "/fifo: not a regular file");
}

TEST(TalloChainFileSource, AWriteReplacesTheFileWholeKeepingItsModeOrFailsLeavingIt) {
    testkit::temp_dir dir;
    const std::string text = "record a 0 x raw misc 0\ndata 0102\n";
    std::string path = dir.write("chain", text);
    // 0604 differs from the 0644 that the source passes along when storing, so finding it again
    // afterwards shows that the old file's mode was carried over.
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    // What another user could plant at a name made of the path and this process's id.
    std::string planted = path + ".new." + std::to_string(::getpid());
    std::string victim = dir.write("victim", "victim\n");
    ASSERT_EQ(::symlink("victim", planted.c_str()), 0);
    chain_env env(path);
    tallo_ctl_t* tc = nullptr;
    tallo_t* kp = nullptr;
    ASSERT_NO_FATAL_FAILURE(open_and_read("a", 0, "x", tc, kp));
    unsigned char zero[2] = {};
    ASSERT_EQ(tallo_write(tc, kp, zero), 0) << tallo_last_error();
    EXPECT_EQ(testkit::read_file(path), "record a 0 x raw misc 0\ndata 0000\n");
    // Had the write opened the planted name, it would have followed the link and changed this
    // text.
    EXPECT_EQ(testkit::read_file(victim), "victim\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file-type bits of st_mode, leaving only the permission bits to compare.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    // The planted link and its target are removed so that the listing at the end can expect
    // "chain" alone.
    ASSERT_EQ(::unlink(planted.c_str()), 0);
    ASSERT_EQ(::unlink(victim.c_str()), 0);

    // Each failure with its own errno; the file stays as it was.
    struct row {
        std::string text;
        int err;
    } rows[] = {
        {"record a 0 x raw misc 0\ndata 0g\n", EINVAL},  // no longer parses
        {"record b 0 x raw misc 0\ndata 01\n", ENXIO},   // the record has gone
    };
    for (const row& r : rows) {
        // The file changes behind an open handle, so each write has to notice the new contents for
        // itself.
        dir.write("chain", r.text);
        EXPECT_EQ(tallo_write(tc, kp, zero), -1);
        EXPECT_EQ(errno, r.err) << tallo_last_error();
        EXPECT_EQ(testkit::read_file(path), r.text);
    }
    EXPECT_EQ(tallo_close(tc), 0);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"chain"}) << "no temporary is left behind";
}

TEST(TalloChainFileSource, MissingOrMalformedFileFailsTheOpen) {
    testkit::temp_dir dir;
    {
        // The inner block ends this object before the next is made; otherwise its destructor would
        // unset the second path.
        chain_env env(dir.path() + "/none");
        EXPECT_EQ(tallo_open(), nullptr);
        EXPECT_EQ(errno, ENOENT);
    }
    chain_env env(dir.write("bad", "record a 0 b raw c 0\ndata zz\n"));
    EXPECT_EQ(tallo_open(), nullptr);
    // A substring is searched for because the message starts with the temporary directory's path,
    // which differs from run to run.
    EXPECT_NE(std::string(tallo_last_error()).find("line 2: data is pairs"), std::string::npos);
}

}  // namespace
