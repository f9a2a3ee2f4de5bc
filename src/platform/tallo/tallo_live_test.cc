// The live source over this machine's /proc and /sys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/tallo/tallo.h"
#include "platform/tallo/tallo_be.h"

namespace {

// Walks one handle through its life against the running system: open, look up and read known
// records, read the whole chain, update, a refused write, close. The steps share the handle and
// its headers, so the later ones rely on the chain not having been rebuilt. It needs a Linux
// machine with a processor 0 and an interface "lo", and TALLO_CHAIN_FILE unset or empty.
TEST(TalloLiveSource, PublishesTheProcessorAndSystemRecords) {
    tallo_ctl_t* tc = tallo_open();
    ASSERT_NE(tc, nullptr) << tallo_last_error();
    tallo_t* cs = tallo_lookup(tc, "cpu_stat", 0, "cpu_stat0");
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(cs->tl_type, TALLO_TYPE_RAW);
    ASSERT_EQ(tallo_read(tc, cs, nullptr), 0) << tallo_last_error();
    EXPECT_EQ(cs->tl_data_size, 380u);
    const auto* d = static_cast<const unsigned char*>(cs->tl_data);
    EXPECT_GT(tallo::get_be32(d + 8) + tallo::get_be32(d + 12), 0u);  // idle + user

    for (const char* name : {"vminfo", "sysinfo", "system_misc", "system_pages"}) {
        tallo_t* kp = tallo_lookup(tc, "unix", 0, name);
        ASSERT_NE(kp, nullptr) << name;
        EXPECT_EQ(tallo_read(tc, kp, nullptr), 0) << name << ": " << tallo_last_error();
    }
    // The lookup returns the same header the loop above read, so its size is already filled in.
    EXPECT_EQ(tallo_lookup(tc, "unix", 0, "vminfo")->tl_data_size, 40u);
    EXPECT_EQ(tallo_lookup(tc, "unix", 0, "sysinfo")->tl_data_size, 24u);
    tallo_t* lo = tallo_lookup(tc, "link", 0, "lo");
    ASSERT_NE(lo, nullptr);
    EXPECT_EQ(tallo_read(tc, lo, nullptr), 0);
    EXPECT_GT(lo->tl_ndata, 0u);
    tallo_t* intr = tallo_lookup(tc, "cpu", 0, "intr");
    ASSERT_NE(intr, nullptr);
    EXPECT_EQ(tallo_read(tc, intr, nullptr), 0);
    EXPECT_EQ(intr->tl_data_size, TALLO_INTR_SIZE);

    // Every record of the chain can be read, each I/O record with 80 bytes.
    for (tallo_t* kp = tc->tc_chain; kp; kp = kp->tl_next) {
        ASSERT_EQ(tallo_read(tc, kp, nullptr), 0) << kp->tl_module << ":" << kp->tl_name;
        if (kp->tl_type == TALLO_TYPE_IO) {
            EXPECT_EQ(kp->tl_data_size, TALLO_IO_SIZE);
        }
    }
    // Expects 0 because the set of records should not have changed since the open; this also keeps
    // cs valid for the write below.
    EXPECT_EQ(tallo_chain_update(tc), 0);
    // The null buffer makes the write use the data read earlier, so the call gets past the
    // argument checks and the refusal comes from the source.
    EXPECT_EQ(tallo_write(tc, cs, nullptr), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(tallo_close(tc), 0);
}

}  // namespace
