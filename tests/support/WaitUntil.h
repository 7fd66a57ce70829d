#pragma once

#include <chrono>
#include <thread>

namespace ostrel {

// Polls until the condition holds and says whether it did. The limit is far beyond any expected
// wait: it only keeps a broken test from hanging on a loaded machine. A condition that costs a
// round trip to another program polls less often.
template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10),
               std::chrono::milliseconds interval = std::chrono::milliseconds(1)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(interval);
    }
    return condition();
}

} // namespace ostrel
