// Tests of the firmware-property layer over a store: requests, limits, errors, locking.
#include "platform/fwprop/fwprop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/fwprop/fwprop_store.h"
#include "platform/wholefile/testing/creation_trace.h"
#include "testing/run_program.h"

using namespace fwprop;

namespace {

// Drives a store through `fwprop_open` as a client of the device would: fill a record, issue a
// request, check the code, size and bytes returned. The fixture gives its tests a fresh store of
// four variables, whose order matters because tests index the parsed list by position. Some tests
// then read the file directly to see what was kept. An open device locks the store, so it must be
// closed or reset before a conflicting open can succeed. The last two tests use no fixture: one
// checks the text form, the other runs fwprop-mkstore.
class FwpropStore : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(store_create(path, {{"alpha", "1"},
                                      {"beta", ""},
                                      {"security-password", ""},
                                      {std::string(127, 'n'), "long"}}),
                  0);
    }
    // Returns null when the open fails, with the errno value in `err` if the caller wants it. The
    // caller owns the device, and with it the lock on the store.
    std::unique_ptr<device> open_store(int mode, int* err = nullptr) {
        std::unique_ptr<device> d;
        std::string detail;
        int e = fwprop_open(path.c_str(), mode, d, detail);
        if (err) *err = e;
        return d;
    }
    // name, NUL, value (the value's NUL not counted).
    static void put(fwprop_req_t& r, const std::string& name, const std::string& value) {
        // Clearing the record first keeps bytes of an earlier, longer request from lying behind
        // the new one.
        std::memset(&r, 0, sizeof r);
        std::memcpy(r.oprom_array, name.c_str(), name.size() + 1);
        std::memcpy(r.oprom_array + name.size() + 1, value.data(), value.size());
        // The size alone marks where the value ends, so a value may hold zero bytes: "beta" with 5
        // bytes gives 4 + 1 + 5 = 10.
        r.oprom_size = static_cast<uint32_t>(name.size() + 1 + value.size());
    }
    // The value read, or "<errno N>".
    static std::string get(device& d, const std::string& name) {
        fwprop_req_t r{};
        std::memcpy(r.oprom_array, name.c_str(), name.size() + 1);
        // On input this is the room offered for the value, not the length of the name, which its
        // NUL ends. On return the same field holds the length of the value.
        r.oprom_size = FWPROP_MAXVALUE;
        if (int err = d.ioctl(FWPROPGETOPT, &r)) return "<errno " + std::to_string(err) + ">";
        return std::string(r.oprom_array, r.oprom_size);
    }
    testkit::temp_dir dir;
    // Must stay declared after `dir`: members are initialised in order of declaration, and this
    // one uses the directory's path.
    std::string path = dir.path() + "/store";
};

}  // namespace

TEST_F(FwpropStore, NextWalksTheNamesInOrder) {
    auto d = open_store(O_RDONLY);
    ASSERT_TRUE(d);
    // The zeroed record holds an empty name, which asks for the first variable. The record is then
    // reused, so each name returned is the starting point of the next request.
    fwprop_req_t r{};
    std::vector<std::string> names;
    for (;;) {
        // Set again on each round, because the answer overwrote it with the length of the name. A
        // size of 0 marks the end of the walk.
        r.oprom_size = FWPROP_MAXNAME;
        ASSERT_EQ(d->ioctl(FWPROPNXTOPT, &r), 0);
        if (r.oprom_size == 0) break;
        names.emplace_back(r.oprom_array, r.oprom_size);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta", "security-password",
                                               std::string(127, 'n')}));
    // Unlike a read, which answers an unknown name with no data, the walk has no place to go on
    // from and refuses it.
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
    // The longest text value allowed: 8059 characters and a NUL fill the 8060 bytes of a read. One
    // more is refused below.
    put(r, "alpha", std::string(8059, 'v'));
    EXPECT_EQ(d->ioctl(FWPROPSETOPT, &r), 0);
    EXPECT_EQ(get(*d, "alpha"), std::string(8059, 'v'));
    put(r, "alpha", std::string(8060, 'v'));
    EXPECT_EQ(d->ioctl(FWPROPSETOPT, &r), EINVAL);
    put(r, std::string(127, 'n'), "x=y");
    EXPECT_EQ(d->ioctl(FWPROPSETOPT, &r), 0);
    // One character over the longest name; with its NUL it would need 129 bytes where 128 are
    // allowed.
    put(r, std::string(128, 'n'), "x");
    EXPECT_EQ(d->ioctl(FWPROPSETOPT, &r), EINVAL);
    put(r, "gamma", "new");  // firmware has a fixed set of variables
    EXPECT_EQ(d->ioctl(FWPROPSETOPT, &r), EINVAL);
    put(r, "", "x");
    EXPECT_EQ(d->ioctl(FWPROPSETOPT, &r), EINVAL);
    // The explicit length is needed: the literal starts with a zero byte, so a string built
    // without it would be empty.
    std::string binary("\0\1\2\xff\0", 5);
    put(r, "beta", binary);
    EXPECT_EQ(d->ioctl(FWPROPSETOPT2, &r), 0);
    EXPECT_EQ(get(*d, "beta"), binary);
    put(r, "beta", std::string(8060, 'b'));  // as much as a read returns
    EXPECT_EQ(d->ioctl(FWPROPSETOPT2, &r), 0);
    put(r, "beta", std::string(8061, 'b'));
    EXPECT_EQ(d->ioctl(FWPROPSETOPT2, &r), EINVAL);
    // Puts the short value back, since the 8060 bytes stored above would otherwise be what the
    // check after closing finds.
    put(r, "beta", binary);
    EXPECT_EQ(d->ioctl(FWPROPSETOPT2, &r), 0);
    // More than the 8188 bytes the array holds (8192 less the 4 of the size field), so the size
    // itself is malformed.
    r.oprom_size = 9000;
    EXPECT_EQ(d->ioctl(FWPROPSETOPT, &r), EINVAL);
    EXPECT_EQ(d->ioctl(0x4F05, &r), ENOTTY);
    EXPECT_EQ(d->close(), 0);

    // Kept across opens, in a file of mode 0600 that each change replaced.
    std::vector<variable> vars;
    // Positions follow SetUp: 1 is beta and 3 the name of 127 characters. The latter's value also
    // shows that a bare '=' survives the file.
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
    EXPECT_EQ(ro->ioctl(FWPROPSETOPT, &r), EBADF);
    int err = 0;
    // The device returned is a temporary, destroyed at the end of this statement, so its lock is
    // gone again. Only `ro` stands in the way of the writer below, whose open fails at once.
    EXPECT_TRUE(open_store(O_RDONLY, &err));  // readers share
    EXPECT_EQ(err, 0);
    EXPECT_FALSE(open_store(O_RDWR, &err));  // a writer waits for them
    EXPECT_EQ(err, EAGAIN);
    // Destroying the device without calling close() must release the lock as well, or the next
    // open would fail.
    ro.reset();
    auto rw = open_store(O_RDWR, &err);
    EXPECT_EQ(err, 0);
    EXPECT_FALSE(open_store(O_RDONLY, &err));
    EXPECT_EQ(err, EAGAIN);
    rw.reset();
    EXPECT_EQ(store_create(path, {}), EEXIST);
    // Locks are taken on the store itself: nothing is made beside it.
    EXPECT_EQ(wholefile_testing::names_in(dir.path()), std::vector<std::string>{"store"});
}

TEST_F(FwpropStore, AWriterHoldsTheStoreAcrossItsChanges) {
    auto rw = open_store(O_RDWR);
    ASSERT_TRUE(rw);
    fwprop_req_t r;
    put(r, "alpha", "2");
    ASSERT_EQ(rw->ioctl(FWPROPSETOPT, &r), 0);
    // The store is a new file now, and it is still held.
    int err = 0;
    // A lock belongs to the file that was opened, not to its name. As a change renames a new file
    // into place, the new file must be locked too, or this open would succeed. The second change
    // below checks that the lock is carried over again.
    EXPECT_FALSE(open_store(O_RDONLY, &err));
    EXPECT_EQ(err, EAGAIN);
    put(r, "beta", "3");
    ASSERT_EQ(rw->ioctl(FWPROPSETOPT, &r), 0);
    EXPECT_FALSE(open_store(O_RDWR, &err));
    EXPECT_EQ(err, EAGAIN);
    EXPECT_EQ(rw->close(), 0);
    auto ro = open_store(O_RDONLY, &err);
    ASSERT_TRUE(ro) << err;
    EXPECT_EQ(get(*ro, "alpha"), "2");
    EXPECT_EQ(get(*ro, "beta"), "3");
    EXPECT_EQ(wholefile_testing::names_in(dir.path()), std::vector<std::string>{"store"});
}

TEST_F(FwpropStore, WritesThroughALinkAndKeepsTheMode) {
    // Differs from the 0600 of a new store, so a replacement that did not copy the mode would
    // show.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    std::string link = dir.path() + "/link";
    // The target is relative and resolves against the link's own directory, not the working
    // directory of the test.
    ASSERT_EQ(symlink("store", link.c_str()), 0);
    std::unique_ptr<device> d;
    std::string detail;
    ASSERT_EQ(fwprop_open(link.c_str(), O_RDWR, d, detail), 0);
    fwprop_req_t r;
    put(r, "alpha", "via link");
    ASSERT_EQ(d->ioctl(FWPROPSETOPT, &r), 0);
    EXPECT_EQ(d->close(), 0);
    struct stat st;
    // lstat looks at the link itself: a rename over the link's name would have left a regular file
    // here. The stat below looks at the store.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(get(*open_store(O_RDONLY), "alpha"), "via link");
}

TEST_F(FwpropStore, WhatIsNoStore) {
    std::string fifo = dir.path() + "/fifo";
    // Opening a FIFO for reading normally waits for a writer, and there is none, so an open that
    // waited would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // `detail` stays empty where the errno value tells enough; the damaged files give the line and
    // the reason.
    struct row {
        std::string path;
        int err;
        std::string detail;
    } rows[] = {
        {dir.path() + "/none", ENOENT, ""},
        {dir.path(), EISDIR, ""},
        {fifo, ENODEV, ""},
        {dir.write("text", "not a store\n"), EIO, "line 1: not a property store"},
        {dir.write("twice", "fwprop-store 1\na=1\nb=2\na=3\n"), EIO,
         "line 4: variable named twice"},
        {dir.write("cut", "fwprop-store 1\na=1\nb=2"), EIO, "line 3: no newline at the end"},
    };
    for (const row& r : rows) {
        std::unique_ptr<device> d;
        std::string detail;
        EXPECT_EQ(fwprop_open(r.path.c_str(), O_RDONLY, d, detail), r.err) << r.path;
        EXPECT_EQ(detail, r.detail) << r.path;
        EXPECT_FALSE(d);
    }
    // Only the driver's own path stands for a machine without the device.
    if (access(FWPROP_DEVICE, F_OK) != 0) {
        std::unique_ptr<device> d;
        std::string detail;
        EXPECT_EQ(fwprop_open(FWPROP_DEVICE, O_RDONLY, d, detail), ENXIO);
    }
}

TEST_F(FwpropStore, PasswordKeptAsAHash) {
    auto d = open_store(O_RDWR);
    fwprop_req_t r;
    put(r, "security-password", "secret12");
    ASSERT_EQ(d->ioctl(FWPROPSETOPT, &r), 0);
    // Releases the store, which is opened for writing again further down.
    d.reset();
    std::string text = testkit::read_file(path);
    EXPECT_EQ(text.find("secret12"), std::string::npos);
    std::vector<variable> vars;
    ASSERT_EQ(store_read(path, vars), 0);
    // Position 2 is security-password in SetUp's order. The wrong candidate differs only in its
    // last character, so a comparison that ignored the end would be noticed.
    EXPECT_TRUE(password_matches(vars[2].second, "secret12"));
    EXPECT_FALSE(password_matches(vars[2].second, "secret13"));
    // A cleared password is kept as given.
    d = open_store(O_RDWR);
    // The zero bytes count through the record's size, so the value is 8 bytes long and not empty.
    put(r, "security-password", std::string(8, '\0'));
    ASSERT_EQ(d->ioctl(FWPROPSETOPT, &r), 0);
    d.reset();
    ASSERT_EQ(store_read(path, vars), 0);
    EXPECT_EQ(vars[2].second, std::string(8, '\0'));
    EXPECT_FALSE(password_matches(vars[2].second, ""));
}

TEST(FwpropStoreText, RoundTripsAnyBytes) {
    std::string all;
    // An int counter, as an unsigned char would wrap to 0 and never reach 256. The value built
    // holds each byte once, newline, '%' and '=' included.
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    std::vector<variable> vars = {{"a b=c%", all}, {"x", "p=q r"}}, back;
    std::string text = store_format(vars);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    ASSERT_EQ(store_parse(text, back), 0);
    EXPECT_EQ(back, vars);
    struct row {
        const char* text;
        const char* why;
    } rows[] = {
        {"", "line 1: not a property store"},
        {"fwprop-store 2\n", "line 1: not a property store"},
        {"fwprop-store 1\nnovalue\n", "line 2: no \"=\" after the name"},
        {"fwprop-store 1\n=v\n", "line 2: bad variable name"},
        {"fwprop-store 1\na=%4\n", "line 2: bad %XX escape"},
        {"fwprop-store 1\na=1\nb=%zz\n", "line 3: bad %XX escape"},
        {"fwprop-store 1\na=1", "line 2: no newline at the end"},
        {"fwprop-store 1\na=1\nb=\nc=\nb=\n", "line 5: variable named twice"},
        {"fwprop-store 1\na=1\n%61=2\n",
         "line 3: variable named twice"},  // the same when unescaped
    };
    for (const row& r : rows) {
        std::string why;
        EXPECT_EQ(store_parse(r.text, back, &why), EIO) << r.text;
        EXPECT_EQ(why, r.why) << r.text;
    }
}

TEST(FwpropMkstore, RefusesValuesLongerThanAReadReturns) {
    testkit::temp_dir dir;
    std::string path = dir.path() + "/store";
    testkit::run_options o;
    o.args = {path, "oem-banner=" + std::string(8061, 'b')};
    testkit::run_result r = testkit::run(testkit::bin_path("fwprop-mkstore"), o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err,
        "fwprop-mkstore: value of oem-banner too long: 8061 bytes, at most 8060 can be read\n");
    // The value is refused before anything is created, so no file is left at the path.
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    // As much as a read returns is kept, and reads back whole.
    o.args = {path, "oem-banner=" + std::string(8060, 'b'), "oem-banner?=true"};
    r = testkit::run(testkit::bin_path("fwprop-mkstore"), o);
    ASSERT_EQ(r.status, 0) << r.err;
    std::unique_ptr<device> d;
    std::string detail;
    ASSERT_EQ(fwprop_open(path.c_str(), O_RDONLY, d, detail), 0) << detail;
    fwprop_req_t req{};
    std::strcpy(req.oprom_array, "oem-banner");
    req.oprom_size = FWPROP_MAXVALUE;
    ASSERT_EQ(d->ioctl(FWPROPGETOPT, &req), 0);
    EXPECT_EQ(std::string(req.oprom_array, req.oprom_size), std::string(8060, 'b'));
}
