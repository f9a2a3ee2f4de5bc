// Bounded waiting for tests: poll a condition until it holds or a deadline passes.
#pragma once

#include <chrono>
#include <thread>

namespace testkit {

// Calls `cond` until it returns true or `limit` has passed, pausing a little between
// calls (never a fixed sleep standing in for a wait).  Returns the last answer.
template <class Cond>
bool eventually(Cond cond, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds pause = std::chrono::milliseconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return cond();
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace testkit
