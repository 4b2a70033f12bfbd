#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <utility>

namespace velmora::platform {

// Runs f on the application's thread and returns its result; false-y when
// there is no application.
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
