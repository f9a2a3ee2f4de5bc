// The event library: records, channels, and the errno of each failure.
#include "platform/omen/omen.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testing/run_program.h"

namespace {

// Exercises the event library against real channel directories made under temporary directories.
// Separate tests cover the size of a record and its upper limit, the errno of a failed open, and
// the life of one channel. In that last test one handle publishes and a second one subscribes, so
// an event leaves through the first and comes back through the second as an identical copy. Its
// steps build on each other and must keep their order.
struct event_deleter {
    void operator()(omen_event_t* ev) const { omen_free_event(ev); }
};
using event_ptr = std::unique_ptr<omen_event_t, event_deleter>;

// Handles are never freed (see omen.h): those the tests open are kept here, to the end.
auto* const handles = new std::vector<omen_handle_t*>;

omen_handle_t* open_channel(const std::string& path) {
    omen_handle_t* h = omen_open_channel_alt(path.c_str());
    if (h != nullptr) handles->push_back(h);
    return h;
}

TEST(Omen, Records) {
    event_ptr ev(omen_alloc_event("EC_devfs", "ESC_devfs_devi_add", "abc", 3));
    ASSERT_NE(ev, nullptr);
    EXPECT_STREQ(omen_get_class_name(ev.get()), "EC_devfs");
    EXPECT_EQ(omen_get_size(ev.get()), sizeof(omen_event_t) + 3);

    // The record would come to OMEN_MAX_EVENT + 1 bytes, the smallest size that has to be refused;
    // one payload byte less would still fit.
    const std::vector<char> big(OMEN_MAX_EVENT - sizeof(omen_event_t) + 1);
    errno = 0;
    EXPECT_EQ(omen_alloc_event("EC_devfs", "x", big.data(), big.size()), nullptr);
    EXPECT_EQ(errno, EMSGSIZE);
}

TEST(Omen, OpenFailures) {
    testkit::temp_dir dir;
    const std::string file = dir.write("file", "");
    const struct {
        std::string path;
        int err;
    } cases[] = {
        {"", EINVAL},
        {file, ENOTDIR},
        {file + "/channel", ENOTDIR},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so that an ENOTDIR left by the case before cannot pass for this
        // one's.
        errno = 0;
        EXPECT_EQ(open_channel(c.path), nullptr) << c.path;
        EXPECT_EQ(errno, c.err) << c.path;
    }
}

// One publisher at a time; sends fail with the errno that says why nobody took the event.
TEST(Omen, PublishAndSubscribe) {
    testkit::temp_dir dir;
    const std::string channel = dir.path() + "/a/channel";
    omen_handle_t* pub = open_channel(channel);
    ASSERT_NE(pub, nullptr);
    omen_handle_t* other = open_channel(channel);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(omen_bind_publisher(pub), 0);
    errno = 0;
    // The publisher record belongs to the channel, not to a handle or process, so a second handle
    // in this same process is refused too.
    EXPECT_EQ(omen_bind_publisher(other), -1);
    EXPECT_EQ(errno, EBUSY);

    event_ptr ev(omen_alloc_event("EC_devfs", "ESC_x", "payload", 7));
    errno = 0;
    EXPECT_EQ(omen_send_event(pub, ev.get()), -1);
    EXPECT_EQ(errno, ENOENT);  // no subscriber

    // A socket whose owner went away.
    {
        // Closing a bound Unix socket leaves its name in the directory. The channel then lists a
        // subscriber that nobody receives for, which is what sets EBADF here apart from the ENOENT
        // of the empty channel above.
        int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const std::string path = channel + "/sub.1.0";
        std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        close(fd);
    }
    errno = 0;
    EXPECT_EQ(omen_send_event(pub, ev.get()), -1);
    EXPECT_EQ(errno, EBADF);

    ASSERT_GE(omen_subscribe(other), 0);
    EXPECT_EQ(omen_send_event(pub, ev.get()), 0);
    std::vector<unsigned char> buf(OMEN_MAX_EVENT);
    // The datagram waits in the subscriber's socket queue, so a single thread can send first and
    // receive afterwards.
    ASSERT_EQ(omen_receive(other, buf.data(), buf.size()),
              static_cast<ssize_t>(omen_get_size(ev.get())));
    EXPECT_EQ(std::memcmp(buf.data(), ev.get(), omen_get_size(ev.get())), 0);
    omen_unsubscribe(other);
    errno = 0;
    EXPECT_EQ(omen_receive(other, buf.data(), buf.size()), -1);
    EXPECT_EQ(errno, EBADF);

    omen_unbind_publisher(pub);
    omen_close_channel(pub);
    errno = 0;
    EXPECT_EQ(omen_send_event(pub, ev.get()), -1);
    EXPECT_EQ(errno, ESHUTDOWN);
    EXPECT_EQ(omen_bind_publisher(other), 0);  // the record went with the unbind
    omen_unbind_publisher(other);
    omen_close_channel(other);
}

}  // namespace
