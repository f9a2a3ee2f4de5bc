// The worker threads of a run: as many as the processors the process may run on, each
// given one piece of a job. Where signals go:
// - signals from outside (SIGTERM, SIGHUP, SIGPIPE, SIGINT, ...) are blocked in every
//   worker and so reach the main thread alone, whose handler ends the run;
// - faults go to the thread that caused them, a worker too: SIGBUS when a mapped input
//   shrank under the run (a worker reading or comparing its lines takes it and ends the
//   run with the read error, status 2), SIGSEGV and the other faults when a bug hits;
//   the thread that takes one claims the end of the run and stops the others first;
// - the stop signal (run_end.h) is sent to each thread by the one that ends the run.
// Otherwise workers only compute: they write no message and end nothing.
#pragma once

#include <cstddef>
#include <functional>

// The processors in the process's affinity mask (at least 1).
unsigned worker_count();
// How many pieces of a job surely run at the same time (the calling thread's among
// them): pieces that wait for one another must be no more.
unsigned workers_at_once();
// Runs job(0) .. job(count - 1) on the calling thread and the pool's threads, and
// returns when all have returned.
void run_workers(unsigned count, const std::function<void(unsigned)>& job);
// Runs job(0) .. job(count - 1) on the pool's threads while the calling thread runs
// beside() (and then takes pieces too), and returns when all have returned.
void run_beside(unsigned count, const std::function<void(unsigned)>& job,
                const std::function<void()>& beside);
