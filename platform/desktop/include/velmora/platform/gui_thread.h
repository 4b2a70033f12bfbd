#pragma once

// Runs work on the application's (window's) thread from any thread and
// waits for its result. Widgets, the clipboard and message boxes may only be
// touched there.

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "velmora/common/clock.h"

namespace velmora::platform {

// The result of f, or a default value when there is no application or the
// application drops the call unrun (while it quits).
template <typename F>
auto onGuiThread(F&& f) -> decltype(f()) {
    using Result = decltype(f());
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return Result{};
    if (QThread::currentThread() == app->thread())
        return f();
    Result result{};
    QMetaObject::invokeMethod(
        app, [&] { result = f(); }, Qt::BlockingQueuedConnection);
    return result;
}

// The same for a worker that may be told to end: the work is posted to the
// window's thread and waited for only while no end is requested, so a worker
// whose window thread is busy (or gone) is never held up by it. Nothing when
// the worker gave up before the work began; the work is then never run. f
// must own what it uses: it may run after the caller has returned.
template <typename F>
auto onGuiThreadUnlessEnded(const WaitControl* control, F f) -> std::optional<decltype(f())> {
    using Result = decltype(f());
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return std::nullopt;
    if (QThread::currentThread() == app->thread())
        return f();
    struct Handover {
        std::mutex mutex;
        std::condition_variable changed;
        bool started = false;
        bool done = false;
        bool abandoned = false;
        std::optional<Result> result;
    };
    auto h = std::make_shared<Handover>();
    QMetaObject::invokeMethod(
        app,
        [h, f = std::move(f)]() mutable {
            {
                std::lock_guard lock(h->mutex);
                if (h->abandoned)
                    return;
                h->started = true;
            }
            std::optional<Result> r(f());
            std::lock_guard lock(h->mutex);
            h->result = std::move(r);
            h->done = true;
            h->changed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(h->mutex);
    // The control has no way to wake this wait, so it is looked at often.
    constexpr std::chrono::milliseconds kLook{10};
    while (!h->done) {
        if (!h->started && control != nullptr && control->endRequested()) {
            h->abandoned = true;
            return std::nullopt;
        }
        h->changed.wait_for(lock, kLook);
    }
    return std::move(h->result);
}

}  // namespace velmora::platform
