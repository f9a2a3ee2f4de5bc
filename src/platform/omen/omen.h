// The event library: event records and publish/subscribe event channels.
//
// On Linux a channel is a directory (created with its parents, mode 0755).  Its one
// publisher is recorded in the file "publisher" (holding the publisher's process ID;
// created exclusively, so a second publisher is busy until the record is cleaned up).
// Each subscriber binds a Unix-domain datagram socket "sub.<pid>.<n>" in it; sending an
// event delivers a copy of the whole record to every subscriber socket, in order. A send
// never blocks for long and never holds the handle's lock while sending: a subscriber
// whose queue is full is waited for up to a second, and one that stays full is stalled
// (its events fail at once with EAGAIN) until it takes an event again.
//
// Every call that can fail returns -1 (a pointer: null) with errno set, as C library calls
// do; the others cannot fail in a way their callers could act on.
//
// Errors of omen_send_event, when no subscriber took the event: ENOENT when the channel
// has no subscriber at all, EBADF when every subscriber socket is stale (its process went
// away; such sockets are removed), EAGAIN when a subscriber's queue is full, ESHUTDOWN on
// a channel that was closed, EMSGSIZE for a record too large for a datagram.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

extern "C" {

// An event: this header followed by the payload.  `size` is the size of the whole record.
struct omen_event_t {
    uint32_t size;
    char ev_class[32];     // e.g. "EC_devfs"
    char ev_subclass[32];  // e.g. "ESC_devfs_devi_add"
    uint32_t payload_len;
    unsigned char payload[];
};

// The largest event record a channel carries.
inline constexpr size_t OMEN_MAX_EVENT = 65536;

// A new event (malloc'd; free with omen_free_event); null with errno ENOMEM when out of
// memory, EMSGSIZE when larger than OMEN_MAX_EVENT.
omen_event_t* omen_alloc_event(const char* ev_class, const char* ev_subclass, const void* payload,
                               size_t len);
void omen_free_event(omen_event_t* ev);
// The class name and the size of the whole record.
const char* omen_get_class_name(const omen_event_t* ev);
size_t omen_get_size(const omen_event_t* ev);

struct omen_handle_t;

// Opens (creating when needed) the channel at `path`; null with errno on failure (EINVAL
// for an empty path, ENOTDIR when something else stands at it).
omen_handle_t* omen_open_channel_alt(const char* path);
// Registers this process as the channel's publisher: 0, or -1 with errno (EBUSY when a
// publisher is registered already).
int omen_bind_publisher(omen_handle_t* h);
// Removes the channel's publisher record, whoever made it.
void omen_cleanup_publishers(omen_handle_t* h);
// Removes the sockets of subscribers that are gone.
void omen_cleanup_subscribers(omen_handle_t* h);
// Sends a copy of `ev` to every subscriber: 0, or -1 with errno as above.
int omen_send_event(omen_handle_t* h, const omen_event_t* ev);
// Removes this process's publisher record.
void omen_unbind_publisher(omen_handle_t* h);
// Closes the channel.  The handle stays valid (sends on it fail with ESHUTDOWN), so that a
// thread still holding it never touches freed memory; its memory is released at exit.
void omen_close_channel(omen_handle_t* h);

// Subscribes: binds a socket of this process in the channel.  Its descriptor, or -1 with
// errno.  The socket is removed by omen_unsubscribe.
int omen_subscribe(omen_handle_t* h);
// Receives one event into `buf`: its size, or -1 with errno.
ssize_t omen_receive(omen_handle_t* h, void* buf, size_t size);
void omen_unsubscribe(omen_handle_t* h);

}  // extern "C"
