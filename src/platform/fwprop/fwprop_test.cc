// Tests of the firmware-property layer over a store: requests, limits, errors, locking.
#include "fwprop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fwprop_store.h"
#include "run_program.h"

using namespace fwprop;

namespace {

// Runs the request interface against a fresh store in a temporary directory for each test. SetUp
// creates the file, open_store opens it through fwprop_open, and put and get build and decode the
// request records. Several tests then drop the device and read the file directly, to check what
// was really saved and not just what the open device remembers.
class FwpropStore : public testing::Test {
  protected:
    void SetUp() override {
        // The order matters: tests look up beta, security-password and the long name as vars[1],
        // vars[2] and vars[3]. The last name has 127 characters, the longest allowed.
        ASSERT_EQ(store_create(path, {{"alpha", "1"},
                                      {"beta", ""},
                                      {"security-password", ""},
                                      {std::string(127, 'n'), "long"}}),
                  0);
    }
    // Gives null when the open fails; the error is passed on only if asked for.
    std::unique_ptr<device> open_store(int mode, int* err = nullptr) {
        std::unique_ptr<device> d;
        int e = fwprop_open(path.c_str(), mode, d);
        if (err) *err = e;
        return d;
    }
    // name, NUL, value (the value's NUL not counted).
    static void put(fwprop_req_t& r, const std::string& name, const std::string& value) {
        // Clears what an earlier request left in the record. There is no bounds check here, so
        // name, NUL and value together must fit the 8188-byte array.
        std::memset(&r, 0, sizeof r);
        std::memcpy(r.oprom_array, name.c_str(), name.size() + 1);
        std::memcpy(r.oprom_array + name.size() + 1, value.data(), value.size());
        r.oprom_size = static_cast<uint32_t>(name.size() + 1 + value.size());
    }
    // The value read, or "<errno N>".
    static std::string get(device& d, const std::string& name) {
        fwprop_req_t r{};
        std::memcpy(r.oprom_array, name.c_str(), name.size() + 1);
        r.oprom_size = FWPROP_MAXVALUE;
        // An unknown variable comes back as an empty string, just like an empty value; only a
        // failed request gives the errno text.
        if (int err = d.ioctl(FWPROPGETOPT, &r)) return "<errno " + std::to_string(err) + ">";
        return std::string(r.oprom_array, r.oprom_size);
    }
    // Must be declared before path, whose initializer uses it.
    testkit::temp_dir dir;
    std::string path = dir.path() + "/store";
};

}  // namespace

TEST_F(FwpropStore, NextWalksTheNamesInOrder) {
    auto d = open_store(O_RDONLY);
    ASSERT_TRUE(d);
    fwprop_req_t r{};
    std::vector<std::string> names;
    for (;;) {
        // Each answer overwrites the size with the name's length, so the room is offered anew.
        // Left at 4 after "beta", it would be too small for "security-password", which needs 18.
        // The name itself stays in the record as the next starting point.
        r.oprom_size = FWPROP_MAXNAME;
        ASSERT_EQ(d->ioctl(FWPROPNXTOPT, &r), 0);
        if (r.oprom_size == 0) break;
        names.emplace_back(r.oprom_array, r.oprom_size);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta", "security-password",
                                               std::string(127, 'n')}));
    // The walk has no place to continue from after an unknown name, so it is an error here, while
    // a read of the same name succeeds with no data.
    std::strcpy(r.oprom_array, "gamma");
    r.oprom_size = FWPROP_MAXNAME;
    EXPECT_EQ(d->ioctl(FWPROPNXTOPT, &r), EINVAL);
    EXPECT_EQ(get(*d, "alpha"), "1");
    EXPECT_EQ(get(*d, "beta"), "");
    EXPECT_EQ(get(*d, "gamma"), "");  // unknown: no data
    EXPECT_EQ(d->close(), 0);
}

TEST_F(FwpropStore, WritesWithTheDriversLimits) {
    auto d = open_store(O_RDWR);
    ASSERT_TRUE(d);
    fwprop_req_t r;
    // 8059 characters is the longest text value, as the limit of 8060 is itself refused.
    put(r, "alpha", std::string(8059, 'v'));
    EXPECT_EQ(d->ioctl(FWPROPSETOPT, &r), 0);
    EXPECT_EQ(get(*d, "alpha"), std::string(8059, 'v'));
    put(r, "alpha", std::string(8060, 'v'));
    EXPECT_EQ(d->ioctl(FWPROPSETOPT, &r), EINVAL);
    // The '=' in the value checks that a stored line is split at its first '=' only.
    put(r, std::string(127, 'n'), "x=y");
    EXPECT_EQ(d->ioctl(FWPROPSETOPT, &r), 0);
    put(r, std::string(128, 'n'), "x");
    EXPECT_EQ(d->ioctl(FWPROPSETOPT, &r), EINVAL);
    put(r, "gamma", "new");  // firmware has a fixed set of variables
    EXPECT_EQ(d->ioctl(FWPROPSETOPT, &r), EINVAL);
    put(r, "", "x");
    EXPECT_EQ(d->ioctl(FWPROPSETOPT, &r), EINVAL);
    // The explicit length keeps the NULs, which would otherwise end the string at its first byte.
    std::string binary("\0\1\2\xff\0", 5);
    put(r, "beta", binary);
    EXPECT_EQ(d->ioctl(FWPROPSETOPT2, &r), 0);
    EXPECT_EQ(get(*d, "beta"), binary);
    // 9000 exceeds the array's 8188 bytes and is refused before the name is looked at.
    r.oprom_size = 9000;
    EXPECT_EQ(d->ioctl(FWPROPSETOPT, &r), EINVAL);
    EXPECT_EQ(d->ioctl(0x4F05, &r), ENOTTY);
    EXPECT_EQ(d->close(), 0);

    // Kept across opens, in a file of mode 0600 that each change replaced.
    std::vector<variable> vars;
    ASSERT_EQ(store_read(path, vars), 0);
    EXPECT_EQ(vars[1].second, binary);
    EXPECT_EQ(vars[3].second, "x=y");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(FwpropStore, ReadOnlyBusyAndMissing) {
    auto ro = open_store(O_RDONLY);
    ASSERT_TRUE(ro);
    fwprop_req_t r;
    put(r, "alpha", "2");
    // The open mode is checked before the record, so even a well-formed write fails.
    EXPECT_EQ(ro->ioctl(FWPROPSETOPT, &r), EBADF);
    int err = 0;
    // The device returned here is destroyed at the end of the statement, so only ro still holds
    // the lock when the writer tries below. flock belongs to each open file, which is why two
    // opens in one process can conflict.
    EXPECT_TRUE(open_store(O_RDONLY, &err));  // readers share
    EXPECT_EQ(err, 0);
    EXPECT_FALSE(open_store(O_RDWR, &err));  // a writer waits for them
    EXPECT_EQ(err, EAGAIN);
    // Destroying the device gives up the lock without a call to close.
    ro.reset();
    auto rw = open_store(O_RDWR, &err);
    EXPECT_EQ(err, 0);
    EXPECT_FALSE(open_store(O_RDONLY, &err));
    EXPECT_EQ(err, EAGAIN);
    rw.reset();

    std::unique_ptr<device> d;
    EXPECT_EQ(fwprop_open((dir.path() + "/none").c_str(), O_RDONLY, d), ENXIO);
    // A directory exists but is neither a character device nor a regular file.
    EXPECT_EQ(fwprop_open(dir.path().c_str(), O_RDONLY, d), ENXIO);
    EXPECT_EQ(fwprop_open(dir.write("text", "not a store\n").c_str(), O_RDONLY, d), EIO);
    EXPECT_EQ(store_create(path, {}), EEXIST);
}

TEST_F(FwpropStore, PasswordKeptAsAHash) {
    auto d = open_store(O_RDWR);
    fwprop_req_t r;
    put(r, "security-password", "secret12");
    ASSERT_EQ(d->ioctl(FWPROPSETOPT, &r), 0);
    d.reset();
    std::string text = testkit::read_file(path);
    // The password is all letters and digits, which are stored unescaped, so a copy in the clear
    // would be found by this search.
    EXPECT_EQ(text.find("secret12"), std::string::npos);
    std::vector<variable> vars;
    ASSERT_EQ(store_read(path, vars), 0);
    EXPECT_TRUE(password_matches(vars[2].second, "secret12"));
    EXPECT_FALSE(password_matches(vars[2].second, "secret13"));
    // A cleared password is kept as given.
    d = open_store(O_RDWR);
    // The eight NULs count towards the request size, 17 + 1 + 8 = 26, so they arrive as a value of
    // eight bytes and not as an empty one.
    put(r, "security-password", std::string(8, '\0'));
    ASSERT_EQ(d->ioctl(FWPROPSETOPT, &r), 0);
    d.reset();
    ASSERT_EQ(store_read(path, vars), 0);
    EXPECT_EQ(vars[2].second, std::string(8, '\0'));
    // A cleared password is not the same as an empty one: no candidate matches it.
    EXPECT_FALSE(password_matches(vars[2].second, ""));
}

TEST(FwpropStoreText, RoundTripsAnyBytes) {
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    // The first name holds a space, '=' and '%', which must all be escaped in names; its value
    // covers every byte, newline and NUL included.
    std::vector<variable> vars = {{"a b=c%", all}, {"x", "p=q r"}}, back;
    std::string text = store_format(vars);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    ASSERT_TRUE(store_parse(text, back));
    EXPECT_EQ(back, vars);
    // In turn: no header, another header, a line without '=', an empty name, an escape cut short,
    // digits that are not hexadecimal, and a last line without its newline.
    for (const char* bad :
         {"", "fwprop-store 2\n", "fwprop-store 1\nnovalue\n", "fwprop-store 1\n=v\n",
          "fwprop-store 1\na=%4\n", "fwprop-store 1\na=%zz\n", "fwprop-store 1\na=1"})
        EXPECT_FALSE(store_parse(bad, back)) << bad;
}
