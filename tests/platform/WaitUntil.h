#pragma once

#include <chrono>
#include <thread>

namespace ostrel {

// Polls until the condition holds and says whether it did. The limit is far beyond any expected
// wait: it only keeps a broken test from hanging on a loaded machine.
template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

} // namespace ostrel
