#pragma once

// The delivery lock: every delivery drives the shared clipboard, foreground
// window and keyboard, so all of them run one after another on one serial
// thread. A worker hands over one group's delivery and waits for it; the
// window's thread hands over its work without waiting, and never more than
// one piece at a time.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace velmora::broadcast {

class DeliveryLock {
  public:
    using Job = std::function<void()>;

    DeliveryLock();
    // Finishes every job handed over so far.
    ~DeliveryLock();
    DeliveryLock(const DeliveryLock&) = delete;
    DeliveryLock& operator=(const DeliveryLock&) = delete;

    // Runs the job after those before it and returns when it has finished.
    // For worker threads; an exception leaving the job ends only the job.
    void runAndWait(Job job);

    // Queues the window's own piece of work. False, and nothing queued, while
    // an earlier piece from the window is still queued or running.
    bool submitFromWindow(Job job);
    bool windowWorkInProgress() const;

  private:
    void serve();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    bool windowBusy_ = false;
    bool closing_ = false;
    std::thread thread_;
};

}  // namespace velmora::broadcast
