#include "velmora/broadcast/delivery_lock.h"

#include <utility>

namespace velmora::broadcast {

DeliveryLock::DeliveryLock() : thread_([this] { serve(); }) {}

DeliveryLock::~DeliveryLock() {
    endWindowTask();
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void DeliveryLock::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
        if (jobs_.empty())
            return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
        }
        lock.lock();
    }
}

void DeliveryLock::runAndWait(Job job) {
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back([&] {
            try {
                job();
            } catch (...) {
            }
            std::lock_guard doneLock(doneMutex);
            done = true;
            doneChanged.notify_all();
        });
    }
    changed_.notify_all();
    std::unique_lock doneLock(doneMutex);
    doneChanged.wait(doneLock, [&] { return done; });
}

bool DeliveryLock::submitFromWindow(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (windowBusy_ || closing_ || windowWorkEnded_)
            return false;
        windowBusy_ = true;
        jobs_.push_back([this, job = std::move(job)] {
            try {
                job();
            } catch (...) {
            }
            std::lock_guard busyLock(mutex_);
            windowBusy_ = false;
        });
    }
    changed_.notify_all();
    return true;
}

bool DeliveryLock::startWindowTask(Job task) {
    {
        std::lock_guard lock(mutex_);
        if (windowBusy_ || closing_ || windowWorkEnded_)
            return false;
        windowBusy_ = true;
    }
    waitForWindowTask();  // the last one has as good as finished
    taskControl_.reset();
    task_ = std::thread([this, task = std::move(task)] {
        try {
            task();
        } catch (...) {
        }
        std::lock_guard lock(mutex_);
        windowBusy_ = false;
    });
    return true;
}

void DeliveryLock::waitForWindowTask() {
    if (task_.joinable())
        task_.join();
}

void DeliveryLock::endWindowTask() {
    taskControl_.requestEnd();
    waitForWindowTask();
    taskControl_.reset();
}

void DeliveryLock::endWindowWork() {
    {
        std::lock_guard lock(mutex_);
        windowWorkEnded_ = true;
    }
    taskControl_.requestEnd();
}

bool DeliveryLock::windowWorkInProgress() const {
    std::lock_guard lock(mutex_);
    return windowBusy_;
}

}  // namespace velmora::broadcast
