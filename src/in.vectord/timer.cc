// The timer, aging and the triggered-update hold-down.
#include "in.vectord/timer.h"

#include <signal.h>

#include <algorithm>

#include "in.vectord/protocol.h"
#include "in.vectord/settings.h"
#include "in.vectord/signals.h"
#include "in.vectord/system.h"
#include "in.vectord/table.h"
#include "in.vectord/trace.h"

namespace vectord {

// Drives routing updates from a chain of one-shot alarms. Each timer() call credits the period
// that just ended to the scan, update and route ages, acts on what is due, then sets the next
// alarm for the nearest deadline. Triggered updates share this clock state: dynamic_update() sends
// or postpones one using `now` as its callers left it, and a full update cancels whatever was
// postponed.
timeval now{};
timeval lastfullupdate{};
timeval lastmcast{};
timeval nextmcast{};
int needupdate = 0;
int supplyinterval = 0;
int alarmperiod = 0;
int sincesupply = 0;
int sincescan = 0;

namespace {

constexpr int SCAN_INTERVAL = 60;

// Gives 15 to 45 seconds; a random value of 7 gives 22.
int supply_draw() {
    return static_cast<int>(sys().random() % 31 + 15);
}

void trace_action(const char* action) {
    if (tracing & ACTION_BIT) traceaction(ftrace, action, nullptr);
}

}  // namespace

void timevaladd(timeval& t1, const timeval& t2) {
    t1.tv_sec += t2.tv_sec;
    t1.tv_usec += t2.tv_usec;
    if (t1.tv_usec > 1000000) {
        t1.tv_sec++;
        t1.tv_usec -= 1000000;
    }
}

void timevalsub(timeval& t1, const timeval& t2) {
    t1.tv_sec -= t2.tv_sec;
    t1.tv_usec -= t2.tv_usec;
    if (t1.tv_usec < 0) {
        t1.tv_sec--;
        t1.tv_usec += 1000000;
    }
}

void rescan() {
    // initifs() comes first so that the scan happens even when the daemon is not a supplier.
    if (initifs() && supplier) dynamic_update(nullptr);
}

void timer() {
    // Zero means the cadence has not started, so nothing is aged yet.
    if (alarmperiod == 0) {
        sincescan = 0;
        int p = supply_draw();
        sincesupply = alarmperiod = supplyinterval = p;
        sys().alarm(static_cast<unsigned>(p));
        return;
    }
    int next;
    {
        signal_hold hold{SIGHUP, SIGUSR1, SIGUSR2};
        sincescan += alarmperiod;
        if (sincescan >= SCAN_INTERVAL) {
            rescan();
            sincescan = 0;
        }
        next = SCAN_INTERVAL - sincescan;

        bool full_update = false;
        sincesupply += alarmperiod;
        if (sincesupply >= supplyinterval) {
            full_update = supplier != 0;
            sincesupply = 0;
            supplyinterval = supply_draw();
        }
        next = std::min(next, supplyinterval - sincesupply);

        rt_walk([&](rt_entry* rt) {
            // Interface routes lose the changed mark too, but the return below keeps them from
            // aging.
            rt->rt_state &= ~RTS_CHANGED;
            if (rt->rt_state & RTS_INTERFACE) return;
            rt->rt_timer += alarmperiod;
            if (rt->rt_timer >= GARBAGE_TIME) {
                rtdelete(rt);
            } else if (rt->rt_timer >= EXPIRE_TIME) {
                rtdown(rt);
                next = std::min(next, GARBAGE_TIME - rt->rt_timer);
            } else {
                next = std::min(next, EXPIRE_TIME - rt->rt_timer);
            }
        });

        // Sent after aging, so it reflects routes just expired or deleted.
        if (full_update) {
            supplyall(allrouters, 0, nullptr, true);
            now = sys().now();
            lastmcast = lastfullupdate = now;
            needupdate = 0;
            nextmcast.tv_sec = 0;
        }
    }
    // Every candidate for `next` is above zero, which matters: zero would cancel the alarm and
    // look like a first call.
    alarmperiod = next;
    sys().alarm(static_cast<unsigned>(next));
}

void dynamic_update(interface* ifp) {
    // Also returns before the first full update, when lastfullupdate is still zero.
    if (now.tv_sec - lastfullupdate.tv_sec >= supplyinterval - 1) return;
    bool hold_down;
    if (now.tv_sec - lastmcast.tv_sec >= 1 && timercmp(&nextmcast, &now, <)) {
        trace_action("send dynamic update");
        supplyall(allrouters, RTS_CHANGED, ifp, true);
        lastmcast = now;
        needupdate = 0;
        nextmcast.tv_sec = 0;
        hold_down = true;
    } else {
        needupdate = 1;
        trace_action("delay dynamic update");
        // A hold-down already running is kept, so repeated changes cannot keep pushing the update
        // back.
        hold_down = nextmcast.tv_sec == 0;
    }
    if (!hold_down) return;
    // Draws 1 to 5 seconds in microseconds, then splits it; 2000000 gives 3 s.
    timeval d{0, sys().random() % 4000001 + 1000000};
    d.tv_sec = d.tv_usec / 1000000;
    d.tv_usec %= 1000000;
    if ((tracing & ACTION_BIT) && ftrace != nullptr) {
        std::fprintf(ftrace, "inhibit dynamic update for %d msec\n",
                     static_cast<int>((d.tv_sec * 1000000 + d.tv_usec) / 1000));
        std::fflush(ftrace);
    }
    nextmcast = now;
    timevaladd(nextmcast, d);
    // With a full update at 1000000 and interval 45, an end at 1000047 becomes 1000046, just after
    // the next full update is due.
    if (nextmcast.tv_sec > lastfullupdate.tv_sec + supplyinterval - 1)
        nextmcast.tv_sec = lastfullupdate.tv_sec + supplyinterval + 1;
}

void delayed_dynamic_update() {
    trace_action("send delayed dynamic update");
    // The clock is read afresh because the hold-down has passed since `now` was set.
    now = sys().now();
    supplyall(allrouters, RTS_CHANGED, nullptr, true);
    needupdate = 0;
    lastmcast = now;
    nextmcast.tv_sec = 0;
}

void timer_reset() {
    now = lastfullupdate = lastmcast = nextmcast = timeval{};
    needupdate = 0;
    supplyinterval = alarmperiod = sincesupply = sincescan = 0;
}

}  // namespace vectord
