// The periodic timer, aging, full updates and triggered updates with their hold-down.
#pragma once

#include <sys/time.h>

#include "in.vectord/interface.h"

namespace vectord {

extern timeval now;             // time of the last wake-up
extern timeval lastfullupdate;  // time of the last full update
extern timeval lastmcast;       // time of the last multicast update
extern timeval nextmcast;       // end of the triggered-update hold-down; 0 s: none
extern int needupdate;          // a triggered update waits for the hold-down
extern int supplyinterval;      // seconds between full updates
extern int alarmperiod;         // the alarm period running
extern int sincesupply;         // seconds since the last full update
extern int sincescan;           // seconds since the last interface scan

void timevaladd(timeval& t1, const timeval& t2);
void timevalsub(timeval& t1, const timeval& t2);

// The timer: the first call starts the cadence, later calls (SIGALRM) age routes,
// rescan and send full updates; each sets the alarm to the next event.
void timer();
// A triggered update after a change (over every interface but `ifp`), now or after a
// hold-down.
void dynamic_update(interface* ifp);
// The triggered update sent when the hold-down has ended (from the main loop).
void delayed_dynamic_update();
// Rescans the interfaces and, on a change, requests a triggered update.
void rescan();
// Puts the timer state back to its initial values (tests).
void timer_reset();

}  // namespace vectord
