#include "velmora/broadcast/worker_pool.h"

#include <exception>

namespace velmora::broadcast {

WorkerPool::~WorkerPool() {
    joinAll();
}

void WorkerPool::start(std::function<void()> task) {
    std::vector<Worker> finished;
    {
        std::lock_guard lock(mutex_);
        std::vector<Worker> running;
        for (Worker& w : workers_)
            (w.done->load() ? finished : running).push_back(std::move(w));
        workers_ = std::move(running);
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
            workers_.reserve(workers_.size() + 1);
            std::thread thread([task = std::move(task), done] {
                try {
                    task();
                } catch (...) {
                }
                done->store(true);
            });
            workers_.push_back({std::move(thread), std::move(done)});
        } catch (const std::exception&) {
            // No thread to be had: the task is dropped, as a click that did nothing.
        }
    }
    for (Worker& w : finished)
        w.thread.join();
}

bool WorkerPool::idle() {
    std::lock_guard lock(mutex_);
    for (const Worker& w : workers_) {
        if (!w.done->load())
            return false;
    }
    return true;
}

void WorkerPool::joinAll() {
    for (;;) {
        std::vector<Worker> batch;
        {
            std::lock_guard lock(mutex_);
            batch.swap(workers_);
        }
        if (batch.empty())
            return;
        for (Worker& w : batch)
            w.thread.join();
    }
}

}  // namespace velmora::broadcast
