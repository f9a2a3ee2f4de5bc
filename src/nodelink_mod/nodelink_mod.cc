// nodelink_mod: queues the device-file-system events the event daemon hands over and
// publishes them, in arrival order, from a delivery thread of its own on the channel the
// device-link daemon listens to; starts that daemon when nobody listens.
#include <libintl.h>
#include <pthread.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nodelink_mod/system1.h"
#include "platform/omen/omend_module.h"

// slm_init() opens the channel, starts the worker and returns the table through which the host
// reaches nodelinkdeliver_event(). That call only appends a copy of the event to the queue;
// nodelinkd_deliver_thr() sends the head through deliver_one() and then frees it. evq_lock guards
// the queue and cleanup but is released while sending. slm_fini() sets cleanup, waits until the
// worker has emptied the queue and left, and only then destroys the lock.
#define NODELINK_EXPORT __attribute__((visibility("default")))

namespace {

// Defaults of the two settings (environment variables NODELINK_CHANNEL and NODELINKD, for
// other installations and tests).  The program to start is never taken from the
// environment of a daemon that runs with privileges its caller lacks (set-user-ID and the
// like): there NODELINKD is not read.
constexpr const char* CHANNEL_DEFAULT = "/etc/omen/nodelink_event_channel";
constexpr const char* NODELINKD_DEFAULT = "/usr/lib/nodelink/nodelinkd";

constexpr int TRY_AGAIN = 11;
constexpr int ATTEMPTS = 3;

// Owns ev, a malloc'd copy; the worker frees both once the event is sent or given up.
struct event_node {
    event_node* next;
    omen_event_t* ev;
};

omen_handle_t* omen_hp = nullptr;
event_node* eventq_head = nullptr;
event_node* eventq_tail = nullptr;
pthread_mutex_t evq_lock;
pthread_cond_t evq_cv;
int cleanup = 0;
pthread_t deliver_thr_id;
int use_alt_root = 0;

// A setting's value, or its default when the variable is unset or empty.
const char* setting(const char* value, const char* fallback) {
    return value && *value ? value : fallback;
}

int nodelinkdeliver_event(omen_event_t* ev, int flags);

slm_mod_ops_t nodelink_mod_ops = {0, 0, 10, nodelinkdeliver_event};

// Sends one event, starting the device-link daemon when nobody listens; gives up after
// the third failed attempt.
void deliver_one(omen_event_t* ev) {
    for (int attempt = 1;; ++attempt) {
        if (omen_send_event(omen_hp, ev) == 0) return;
        if (use_alt_root) return;
        int e = errno;
        if (e == EBADF || e == ENOENT) {
            if (system1(setting(secure_getenv("NODELINKD"), NODELINKD_DEFAULT), "nodelinkd") != -1)
                sleep(1);
        }
        if (attempt == ATTEMPTS) {
            syslog(LOG_ERR, "%s",
                   gettext("/devices or /dev may not be current \t\t\t\t(nodelinkd not "
                           "responding) Run nodelink"));
            return;
        }
    }
}

void* nodelinkd_deliver_thr(void*) {
    pthread_mutex_lock(&evq_lock);
    for (;;) {
        while (eventq_head == nullptr) {
            // Looked at only when the queue is empty, so events queued before unloading are still
            // attempted.
            if (cleanup) {
                pthread_cond_signal(&evq_cv);
                pthread_mutex_unlock(&evq_lock);
                return nullptr;
            }
            pthread_cond_wait(&evq_cv, &evq_lock);
        }
        // Only this thread removes nodes: the head it sends is still the head after.
        while (eventq_head != nullptr) {
            event_node* node = eventq_head;
            // A send can sleep for seconds, and the host must be able to append meanwhile. It may
            // append to this very node, so node->next is read only after locking again.
            pthread_mutex_unlock(&evq_lock);
            deliver_one(node->ev);
            pthread_mutex_lock(&evq_lock);
            eventq_head = node->next;
            // Otherwise the next append would write through a pointer to the freed node.
            if (eventq_head == nullptr) eventq_tail = nullptr;
            std::free(node->ev);
            std::free(node);
        }
        if (cleanup) {
            pthread_cond_signal(&evq_cv);
            pthread_mutex_unlock(&evq_lock);
            return nullptr;
        }
    }
}

int nodelinkdeliver_event(omen_event_t* ev, int) {
    // The match is exact, so EC_devfsx is ignored too; ignored events also return 0.
    if (omen_hp == nullptr || std::strcmp(omen_get_class_name(ev), "EC_devfs") != 0) return 0;
    auto* node = static_cast<event_node*>(std::malloc(sizeof(event_node)));
    if (!node) return TRY_AGAIN;
    size_t size = omen_get_size(ev);
    node->ev = static_cast<omen_event_t*>(std::malloc(size));
    if (!node->ev) {
        std::free(node);
        return TRY_AGAIN;
    }
    // The queued event outlives this call, so it needs its own copy, made before the lock is
    // taken.
    std::memcpy(node->ev, ev, size);
    node->next = nullptr;
    pthread_mutex_lock(&evq_lock);
    if (eventq_tail)
        eventq_tail->next = node;
    else
        eventq_head = node;
    eventq_tail = node;
    pthread_cond_signal(&evq_cv);
    pthread_mutex_unlock(&evq_lock);
    return 0;
}

}  // namespace

extern "C" {

NODELINK_EXPORT slm_mod_ops_t* slm_init() {
    const char* channel = setting(std::getenv("NODELINK_CHANNEL"), CHANNEL_DEFAULT);
    if (root_dir[0] != '\0') {
        char alt[1024];
        int n = std::snprintf(alt, sizeof alt, "/tmp%s", channel);
        if (n < 0 || n >= static_cast<int>(sizeof alt)) return nullptr;
        omen_hp = omen_open_channel_alt(alt);
        use_alt_root = 1;
    } else {
        omen_hp = omen_open_channel_alt(channel);
    }
    if (omen_hp == nullptr) {
        omend_print(0, "Unable to allocate omen handle for nodelink module\n");
        return nullptr;
    }
    if (omen_bind_publisher(omen_hp) != 0 && errno == EBUSY) {
        omen_cleanup_publishers(omen_hp);
        if (omen_bind_publisher(omen_hp) != 0) {
            omen_close_channel(omen_hp);
            omen_hp = nullptr;
            return nullptr;
        }
    }
    omen_cleanup_subscribers(omen_hp);

    cleanup = 0;
    eventq_head = eventq_tail = nullptr;
    pthread_mutex_init(&evq_lock, nullptr);
    pthread_cond_init(&evq_cv, nullptr);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);  // a bound thread
    int r = pthread_create(&deliver_thr_id, &attr, nodelinkd_deliver_thr, nullptr);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        pthread_mutex_destroy(&evq_lock);
        pthread_cond_destroy(&evq_cv);
        omen_close_channel(omen_hp);
        omen_hp = nullptr;
        return nullptr;
    }
    return &nodelink_mod_ops;
}

NODELINK_EXPORT void slm_fini() {
    omen_unbind_publisher(omen_hp);
    omen_close_channel(omen_hp);
    // The lock is held from here until the wait releases it, so the worker's closing signal cannot
    // come before this thread is waiting.
    pthread_mutex_lock(&evq_lock);
    cleanup = 1;
    pthread_cond_signal(&evq_cv);
    pthread_cond_wait(&evq_cv, &evq_lock);
    pthread_mutex_unlock(&evq_lock);
    // The worker still unlocks evq_lock after its signal, so the join must come before the destroy
    // calls.
    pthread_join(deliver_thr_id, nullptr);
    pthread_mutex_destroy(&evq_lock);
    pthread_cond_destroy(&evq_cv);
}

}  // extern "C"
