// The worker threads of a run: as many as the processors the process may run on, each
// given one piece of a job. Workers only compute: they never write a message or take a
// signal from outside (those stay with the main thread); only a fault (an input that
// shrank under its mapping) ends the run in a worker, the other threads stopped first.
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
