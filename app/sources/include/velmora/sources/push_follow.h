#pragma once

// The push-follow client: one connection to the vendor's push server, which
// tells how many installations are online and, when asked for it, pushes a
// selected offer now and then. Pushed offers go to the top of the pending
// list with the source "跟发", so the send loop sends them next.
//
// Connecting may take up to the connect timeout, so every step the window
// asks for (the check box, the server timer's tick, the start-up step) runs
// on the client's own thread, one after another; the window's thread only
// queues it. Received messages are handled on the connection's dispatch
// thread and go straight into the form model.
//
// The server is outside the marketer's control, so what it may bring in is
// bounded: a pushed offer over kMaxPushedOfferBytes is refused, and at most
// kMaxPushedPending pending rows are pushed ones; offers beyond that are
// dropped, counted, and told in one log line a minute. The program's end
// (requestEnd) cuts the step in progress short, requests included.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "velmora/bridge/framed.h"
#include "velmora/common/clock.h"
#include "velmora/form/events.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"
#include "velmora/stats/recorder.h"

namespace velmora::sources {

inline constexpr std::uint16_t kPushPort = 10246;
// The server timer's period while it runs.
inline constexpr int kPushTimerPeriodMs = 300000;
// The largest pushed offer taken (a selected offer is a few hundred bytes).
inline constexpr std::size_t kMaxPushedOfferBytes = 64 * 1024;
// The most pending rows with the source "跟发" at one time.
inline constexpr std::size_t kMaxPushedPending = 10000;

struct PushFollowSettings {
    std::string server;      // PUSH_SERVER; empty: no connection is tried
    std::string clientName;  // PushClientName, UTF-8
    std::uint16_t port = kPushPort;
    bridge::Timing timing;
    const Clock* clock = nullptr;  // the drop report's minute; the system clock when null
    // Where pushed offers are counted; none: nowhere.
    stats::Recorder* recorder = nullptr;
};

class PushFollowClient {
  public:
    PushFollowClient(form::FormModel& form, const form::OperationLog& log,
                     PushFollowSettings settings);
    // Ends the client's thread after the step it is in, then closes.
    ~PushFollowClient();
    PushFollowClient(const PushFollowClient&) = delete;
    PushFollowClient& operator=(const PushFollowClient&) = delete;

    // The connection step, on the caller's thread: asks for the online count
    // and says whether pushes are wanted; connects anew when the connection
    // is gone. False when no connection could be made.
    bool connectPushServer();
    // The check box 选择框_自动跟发 was clicked, on the caller's thread.
    void onCheckBox();
    // One received unit (the connection's dispatch thread).
    void handleEvent(const bridge::ClientEvent& event);

    // Entries for the window's thread: they queue the step and return.
    void clickCheckBox();
    void startUp();
    // A tick of 时钟_服务器判断: `tick` runs on the client's thread. A tick
    // while the previous one is still queued or running is dropped, so
    // ticks never overlap.
    void serverTick(std::function<void()> tick);

    // The check box and the server timer; `tick` is what each tick runs
    // (the connection step, then the session check).
    void registerHandlers(form::EventRouter& router, std::function<void()> tick);

    // Waits until every queued step has run (tests).
    void waitIdle();
    // The program's end: queued steps are dropped and the one running gives
    // up (its requests are interrupted); waits for nothing.
    void requestEnd();
    // A step is still running (counted by the program's end).
    bool stepRunning();
    bool connected() const { return link_.connected(); }

  private:
    void post(std::function<void()> step);
    void run();
    bool sendWithName(std::string_view key);
    bool sendWanted();
    // Whether one more pushed row may go into the pending list; counts and
    // reports the drops.
    bool roomForPushedOffer();

    form::FormModel& form_;
    const form::OperationLog& log_;
    PushFollowSettings settings_;
    std::atomic<bool> noServerNamed_{false};
    std::atomic<bool> tickQueued_{false};
    std::atomic<bool> endRequested_{false};

    // Dispatch thread only: the pushed rows counted in the pending list at
    // the last count plus those inserted since, and the drops not yet told.
    std::size_t pushedPending_ = 0;
    std::optional<TimePoint> lastCount_;
    std::size_t droppedUntold_ = 0;
    std::optional<TimePoint> lastDropReport_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> steps_;
    bool busy_ = false;
    bool ending_ = false;

    bridge::FramedClient link_;
    std::thread worker_;  // last: started once everything else is there
};

}  // namespace velmora::sources
