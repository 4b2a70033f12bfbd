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

#include "velmora/common/clock.h"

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

    // Runs the window's longer piece of work (greetings, a single send, a
    // group refresh) on a thread of its own, so that the window's thread
    // stays free. The task takes the lock per group through runAndWait and
    // passes windowTaskControl() to its waits; that control is ended when the
    // lock closes. False, and nothing started, while earlier window work is
    // still in progress.
    bool startWindowTask(Job task);
    const WaitControl& windowTaskControl() const { return taskControl_; }
    // Blocks until the window task in progress, if any, has finished.
    void waitForWindowTask();
    // Tells the window task in progress to wind up and waits for it; for the
    // owners of tasks as they go away.
    void endWindowTask();
    // For the program's end, from the window's thread: tells the window task
    // in progress to wind up and refuses window work from now on, without
    // waiting; windowWorkInProgress() says when it is over.
    void endWindowWork();

  private:
    void serve();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    bool windowBusy_ = false;
    bool closing_ = false;
    bool windowWorkEnded_ = false;
    WaitControl taskControl_;
    std::thread task_;
    std::thread thread_;
};

}  // namespace velmora::broadcast
