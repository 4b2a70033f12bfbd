#pragma once

// Runs the calling (window's) thread's events until the condition holds or
// the limit passes; false on the limit. For tests whose windows or browser
// pages answer on the thread that waits.

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <thread>

namespace velmora::testing_support {

inline bool serveUntil(const std::function<bool()>& condition,
                       std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace velmora::testing_support
