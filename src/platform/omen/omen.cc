// Event records, and channels as directories of Unix-domain datagram sockets.
#include "platform/omen/omen.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/handle/unique_dir.h"
#include "platform/handle/unique_fd.h"

struct omen_handle_t {
    std::string path;
    std::mutex lock;  // the state below; never held while sending
    // The sending socket; a send in progress keeps its own reference, so that closing the
    // channel meanwhile never hands its descriptor number to another file.
    std::shared_ptr<handle::unique_fd> sender;
    // Subscribers that stayed full for a whole wait: sent to without waiting until one
    // takes an event again.
    std::set<std::string> stalled;
    handle::unique_fd receiver;
    // Empty until omen_subscribe has bound a socket; cleanup uses it to recognize this handle's
    // own socket.
    std::string receiver_path;
    bool closed = false;
    // Set only by a successful bind through this handle, so that unbinding leaves another's record
    // alone.
    bool publisher = false;
};

namespace {

// Shared by all handles of the process, and atomic because each handle has its own lock. With the
// process ID it keeps their socket names distinct.
std::atomic<unsigned> next_subscriber{0};

// Creates `path` and its parents as directories.
bool make_dirs(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

bool fill_address(const std::string& path, sockaddr_un& a) {
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    // Uses >= to leave room for the terminating null, which the copy below includes.
    if (path.size() >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The paths of the channel's subscriber sockets, in name order.
std::vector<std::string> subscribers(const std::string& dir) {
    std::vector<std::string> out;
    handle::unique_dir d(opendir(dir.c_str()));
    if (!d) return out;
    while (dirent* e = readdir(d.get()))
        if (std::strncmp(e->d_name, "sub.", 4) == 0) out.push_back(dir + "/" + e->d_name);
    std::sort(out.begin(), out.end());
    return out;
}

// How long a send waits for a full subscriber to take the event.
constexpr int FULL_WAIT_MS = 1000;

// Waits up to `ms` milliseconds until the subscriber socket at `a` has room for a
// datagram (a socket connected to it polls writable then).
void wait_for_room(const sockaddr_un& a, int ms) {
    handle::unique_fd probe(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe || connect(probe.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        return;
    pollfd p{probe.get(), POLLOUT, 0};
    while (poll(&p, 1, ms) < 0 && errno == EINTR) {
    }
}

// Sends one datagram to a subscriber socket without blocking: 0, or the errno of the
// failure (EAGAIN: the subscriber's queue is full). A full subscriber is waited for once,
// for a bounded time, unless it is known to be stalled.
int send_to(int fd, const std::string& path, const void* data, size_t size, bool stalled) {
    sockaddr_un a;
    if (!fill_address(path, a)) return ENAMETOOLONG;
    bool waited = stalled;
    for (;;) {
        if (sendto(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a),
                   sizeof a) >= 0)
            return 0;
        if (errno == EINTR) continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || waited) return errno;
        wait_for_room(a, FULL_WAIT_MS);
        waited = true;
    }
}

// Errors that mean no one is receiving at the path, such as a socket file left behind by a dead
// process or a name removed since the listing. Callers unlink on these alone; a failure such as
// EACCES keeps the file.
bool stale(int e) {
    return e == ECONNREFUSED || e == ENOENT || e == ENOTSOCK;
}

}  // namespace

extern "C" {

omen_event_t* omen_alloc_event(const char* ev_class, const char* ev_subclass, const void* payload,
                               size_t len) {
    if (len > OMEN_MAX_EVENT - sizeof(omen_event_t)) {
        errno = EMSGSIZE;
        return nullptr;
    }
    auto* ev = static_cast<omen_event_t*>(std::calloc(1, sizeof(omen_event_t) + len));
    if (!ev) return nullptr;
    ev->size = static_cast<uint32_t>(sizeof(omen_event_t) + len);
    std::snprintf(ev->ev_class, sizeof ev->ev_class, "%s", ev_class ? ev_class : "");
    std::snprintf(ev->ev_subclass, sizeof ev->ev_subclass, "%s", ev_subclass ? ev_subclass : "");
    ev->payload_len = static_cast<uint32_t>(len);
    if (len) std::memcpy(ev->payload, payload, len);
    return ev;
}

void omen_free_event(omen_event_t* ev) {
    std::free(ev);
}

const char* omen_get_class_name(const omen_event_t* ev) {
    return ev->ev_class;
}

size_t omen_get_size(const omen_event_t* ev) {
    return ev->size;
}

omen_handle_t* omen_open_channel_alt(const char* path) {
    if (!path || !*path) {
        errno = EINVAL;
        return nullptr;
    }
    if (!make_dirs(path)) return nullptr;
    handle::unique_fd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return nullptr;
    auto* h = new (std::nothrow) omen_handle_t;
    if (!h) {
        errno = ENOMEM;
        return nullptr;
    }
    h->path = path;
    h->sender = std::make_shared<handle::unique_fd>(std::move(fd));
    return h;
}

int omen_bind_publisher(omen_handle_t* h) {
    std::lock_guard<std::mutex> g(h->lock);
    std::string record = h->path + "/publisher";
    handle::unique_fd fd(open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) {
        if (errno == EEXIST) errno = EBUSY;
        return -1;
    }
    char pid[16];
    int n = std::snprintf(pid, sizeof pid, "%d\n", static_cast<int>(getpid()));
    const ssize_t written = write(fd.get(), pid, static_cast<size_t>(n));
    if (written != n) {
        // A record that does not name its publisher would keep the channel busy.
        const int err = written < 0 ? errno : EIO;
        unlink(record.c_str());
        errno = err;
        return -1;
    }
    h->publisher = true;
    return 0;
}

void omen_cleanup_publishers(omen_handle_t* h) {
    std::lock_guard<std::mutex> g(h->lock);
    unlink((h->path + "/publisher").c_str());
    h->publisher = false;
}

void omen_cleanup_subscribers(omen_handle_t* h) {
    std::lock_guard<std::mutex> g(h->lock);
    for (const std::string& s : subscribers(h->path)) {
        if (s == h->receiver_path) continue;
        handle::unique_fd probe(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un a;
        if (!probe || !fill_address(s, a)) continue;
        // Connecting a datagram socket checks that someone is bound at the path without sending
        // anything, so live subscribers see no stray record.
        if (connect(probe.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && stale(errno))
            unlink(s.c_str());
    }
}

int omen_send_event(omen_handle_t* h, const omen_event_t* ev) {
    std::shared_ptr<handle::unique_fd> sender;
    std::set<std::string> stalled;
    {
        std::lock_guard<std::mutex> g(h->lock);
        if (h->closed) {
            errno = ESHUTDOWN;
            return -1;
        }
        sender = h->sender;
        stalled = h->stalled;
    }
    size_t size = ev->size;
    if (size > OMEN_MAX_EVENT) {
        errno = EMSGSIZE;
        return -1;
    }
    std::vector<std::string> subs = subscribers(h->path);
    if (subs.empty()) {
        errno = ENOENT;
        return -1;
    }
    int delivered = 0, error = 0;
    std::set<std::string> now_stalled;
    for (const std::string& s : subs) {
        int e = send_to(sender->get(), s, ev, size, stalled.count(s) != 0);
        if (e == 0) {
            ++delivered;
        } else if (stale(e)) {
            unlink(s.c_str());
        } else {
            if (e == EAGAIN || e == EWOULDBLOCK) now_stalled.insert(s);
            error = e;
        }
    }
    {
        std::lock_guard<std::mutex> g(h->lock);
        h->stalled = std::move(now_stalled);
    }
    if (delivered > 0) return 0;
    errno = error != 0 ? error : EBADF;
    return -1;
}

void omen_unbind_publisher(omen_handle_t* h) {
    std::lock_guard<std::mutex> g(h->lock);
    if (!h->publisher) return;
    unlink((h->path + "/publisher").c_str());
    h->publisher = false;
}

void omen_close_channel(omen_handle_t* h) {
    std::lock_guard<std::mutex> g(h->lock);
    h->sender.reset();
    h->stalled.clear();
    h->closed = true;
    if (!h->receiver_path.empty()) unlink(h->receiver_path.c_str());
    h->receiver.reset();
}

int omen_subscribe(omen_handle_t* h) {
    std::lock_guard<std::mutex> g(h->lock);
    if (h->closed) {
        errno = ESHUTDOWN;
        return -1;
    }
    // A second call returns the same descriptor. The handle keeps ownership, so callers may poll
    // it but must not close it.
    if (h->receiver) return h->receiver.get();
    handle::unique_fd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return -1;
    int big = static_cast<int>(4 * OMEN_MAX_EVENT);
    // Asks for room for four of the largest records, 262144 bytes. The result is ignored, since a
    // smaller queue only makes senders wait sooner.
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    std::string path =
        h->path + "/sub." + std::to_string(getpid()) + "." + std::to_string(next_subscriber++);
    sockaddr_un a;
    if (!fill_address(path, a)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // An earlier process with the same ID may have left this name behind, and bind fails on an
    // existing path.
    unlink(path.c_str());
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    // Recorded only after bind succeeds, so a failed attempt leaves the handle unsubscribed.
    h->receiver_path = path;
    h->receiver = std::move(fd);
    return h->receiver.get();
}

ssize_t omen_receive(omen_handle_t* h, void* buf, size_t size) {
    int fd;
    {
        // The lock covers only the copy of the descriptor; recv may block for long and would
        // otherwise hold up the other calls on the handle.
        std::lock_guard<std::mutex> g(h->lock);
        fd = h->receiver.get();
    }
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    for (;;) {
        // One call takes one whole record. Whatever does not fit in buf is lost, so buf should
        // hold OMEN_MAX_EVENT bytes.
        ssize_t n = recv(fd, buf, size, 0);
        if (n >= 0 || errno != EINTR) return n;
    }
}

void omen_unsubscribe(omen_handle_t* h) {
    std::lock_guard<std::mutex> g(h->lock);
    if (!h->receiver_path.empty()) unlink(h->receiver_path.c_str());
    h->receiver_path.clear();
    h->receiver.reset();
}

}  // extern "C"
