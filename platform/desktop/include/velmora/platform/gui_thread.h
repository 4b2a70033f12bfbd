#pragma once

// Runs work on the application's (window's) thread from any thread and
// waits for its result. Widgets, the clipboard and message boxes may only be
// touched there.

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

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

}  // namespace velmora::platform
