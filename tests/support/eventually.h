#pragma once

// Polls until the condition holds or the time is up; false on the limit.
// For what another thread or process does in real time (a socket, a
// worker); pauses of the program itself go through its clock instead.

#include <chrono>
#include <functional>
#include <thread>

namespace velmora::testing_support {

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds within = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace velmora::testing_support
