#pragma once

// The console's surroundings without a window: the form model, the log on a
// virtual clock, scripted message boxes, a simulated shell, and helpers that
// wait (with a deadline) for what the bridge's dispatch thread writes.

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "eventually.h"
#include "velmora/common/clock.h"
#include "velmora/form/dialogs.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"
#include "velmora/monitor/monitor_console.h"
#include "velmora/platform/shell.h"

namespace velmora::monitor::testing {

inline MonitorSettings testSettings(std::uint16_t port) {
    MonitorSettings s;
    s.shopMobileHost = "shop.m.taobao.com";
    s.clickHost = "s.click.taobao.com";
    s.mallItemHost = "detail.tmall.com";
    s.itemHost = "item.taobao.com";
    s.vendorSite = "www.vendor.test";
    s.bridgePort = port;
    s.timing = {std::chrono::milliseconds(5), std::chrono::milliseconds(2000)};
    return s;
}

inline MonitorSettings withRecorder(MonitorSettings s, stats::Recorder* recorder) {
    s.recorder = recorder;
    return s;
}

// The window's thread, played by the test's: work posted from other threads
// waits here until the test runs it, and a heartbeat measures the longest
// time between two turns of the loop.
struct WindowQueue {
    using Steady = std::chrono::steady_clock;

    void post(std::function<void()> work) {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(work));
    }
    std::size_t waiting() {
        std::lock_guard lock(mutex);
        return queue.size();
    }
    // Runs the newest first: the order in which posts from two threads
    // arrive is not fixed, and a test may choose the worse one.
    void runNewestFirst() {
        std::deque<std::function<void()>> taken;
        {
            std::lock_guard lock(mutex);
            taken.swap(queue);
        }
        std::reverse(taken.begin(), taken.end());
        for (auto& work : taken)
            work();
    }
    // One turn: the posted work, then a beat.
    void turn() {
        std::deque<std::function<void()>> taken;
        {
            std::lock_guard lock(mutex);
            taken.swap(queue);
        }
        for (auto& work : taken)
            work();
        const auto now = Steady::now();
        if (lastBeat)
            longestGap = std::max(longestGap, now - *lastBeat);
        lastBeat = now;
    }
    // Turns the loop every few milliseconds until the condition holds.
    bool pumpUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds within = std::chrono::seconds(10)) {
        const auto end = Steady::now() + within;
        for (;;) {
            turn();
            if (condition())
                return true;
            if (Steady::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // What the window's thread does for a click: run it on a turn.
    void click(const std::function<void()>& action) {
        turn();
        action();
        turn();
    }

    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    std::optional<Steady::time_point> lastBeat;
    Steady::duration longestGap{};
};

struct ConsoleWorld {
    // With a window queue, outcomes wait there for the test to run them;
    // without, they are applied at once on the thread that has them.
    explicit ConsoleWorld(std::uint16_t port, WindowQueue* window = nullptr,
                          stats::Recorder* recorder = nullptr)
        : log(form, clock),
          console(form, log, dialogs, shell, withRecorder(testSettings(port), recorder), nullptr,
                  window == nullptr ? PostFn() : PostFn([window](std::function<void()> work) {
                      window->post(std::move(work));
                  })) {
        form.setText(ctl::编辑框_机器人目录, "/opt/velmora/KUQ/CQA.exe");
    }
    form::FormModel form;
    VirtualClock clock;
    form::OperationLog log;
    form::ScriptedDialogs dialogs;
    platform::SimulatedShell shell;
    MonitorConsole console;

    std::string logText() const { return form.text(ctl::编辑框_运行日志); }
    std::string label() const { return form.caption(ctl::标签_链接状态); }
    std::size_t rows(form::ControlId list) const { return form.list(list).rowCount(); }
    std::string cell(form::ControlId list, std::size_t row, std::size_t column) const {
        const auto r = form.list(list).rowAt(row);
        return r && column < r->cells.size() ? r->cells[column] : std::string();
    }
    std::vector<std::string> boxes() const {
        std::vector<std::string> out;
        for (const auto& b : dialogs.shown())
            out.push_back(b.text);
        return out;
    }
};

using ::velmora::testing_support::eventually;

}  // namespace velmora::monitor::testing
