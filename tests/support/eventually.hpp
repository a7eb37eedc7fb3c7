#pragma once
// Waiting for something another thread or process brings about: the
// condition is polled until it holds or the (generous) limit passes. The
// limit only catches hangs; tests never assert on how long it took.
#include <chrono>
#include <thread>

namespace vantrel::testing {

template <class Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(20),
                std::chrono::milliseconds poll = std::chrono::milliseconds(5)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(poll);
    }
}

}  // namespace vantrel::testing
