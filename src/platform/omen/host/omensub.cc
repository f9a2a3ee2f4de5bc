// omensub: subscribes to an event channel and prints each event as
// "class subclass payload", until `count` events have come or `seconds` pass quietly.
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/command/command.h"
#include "platform/omen/omen.h"

int main(int argc, char** argv) {
    command::set_name("omensub");
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: omensub channel count [seconds]\n");
        return command::end_output(2);
    }
    long count = std::atol(argv[2]);
    int seconds = argc == 4 ? std::atoi(argv[3]) : 30;
    // Handles are never freed (see omen.h): kept where the leak checker sees them.
    static omen_handle_t* h;
    h = omen_open_channel_alt(argv[1]);
    int fd = h ? omen_subscribe(h) : -1;
    if (fd < 0) {
        std::perror(argv[1]);
        return command::end_output(1);
    }
    std::printf("subscribed\n");
    command::flush_output();
    std::vector<unsigned char> buf(OMEN_MAX_EVENT);
    int status = 0;
    for (long got = 0; got < count;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, seconds * 1000) <= 0) {
            status = 1;
            break;
        }
        ssize_t n = omen_receive(h, buf.data(), buf.size());
        if (n < static_cast<ssize_t>(sizeof(omen_event_t))) continue;
        auto* ev = reinterpret_cast<omen_event_t*>(buf.data());
        // A record from the channel is printed only as far as it really goes.
        size_t room = static_cast<size_t>(n) - sizeof(omen_event_t);
        int len = static_cast<int>(ev->payload_len < room ? ev->payload_len : room);
        ev->ev_class[sizeof ev->ev_class - 1] = '\0';
        ev->ev_subclass[sizeof ev->ev_subclass - 1] = '\0';
        std::printf("%s %s %.*s\n", ev->ev_class, ev->ev_subclass, len,
                    reinterpret_cast<char*>(ev->payload));
        ++got;
    }
    omen_unsubscribe(h);
    omen_close_channel(h);
    return command::end_output(status);
}
