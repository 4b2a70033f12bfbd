#pragma once

// Short-lived worker threads that the owner joins: each task runs on a new
// thread of its own, finished threads are joined when the next task starts,
// and the destructor joins whatever still runs. No thread outlives its pool.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::broadcast {

class WorkerPool {
  public:
    WorkerPool() = default;
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // An exception leaving the task ends only the task.
    void start(std::function<void()> task);

    // Waits for every task started so far, and for those they start.
    void joinAll();
    // Every task started so far has returned.
    bool idle();

  private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    std::mutex mutex_;
    std::vector<Worker> workers_;
};

}  // namespace velmora::broadcast
