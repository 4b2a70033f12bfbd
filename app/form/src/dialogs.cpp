#include "velmora/form/dialogs.h"

namespace velmora::form {

Answer ScriptedDialogs::ask(const MessageBoxRequest& request) {
    std::lock_guard lock(mutex_);
    shown_.push_back(request);
    if (!answers_.empty()) {
        const Answer a = answers_.front();
        answers_.pop_front();
        return a;
    }
    switch (request.buttons) {
        case Buttons::Ok:
            return Answer::Ok;
        case Buttons::YesNo:
            return Answer::No;
        case Buttons::OkCancel:
        case Buttons::YesNoCancel:
            return Answer::Cancel;
    }
    return Answer::Cancel;
}

void ScriptedDialogs::showWindow(WindowId window) {
    std::lock_guard lock(mutex_);
    windowsShown_.push_back(window);
}

void ScriptedDialogs::closeWindow(WindowId window) {
    std::lock_guard lock(mutex_);
    windowsClosed_.push_back(window);
}

std::vector<WindowId> ScriptedDialogs::windowsClosed() const {
    std::lock_guard lock(mutex_);
    return windowsClosed_;
}

std::string ScriptedDialogs::chooseOpenFile(std::string_view filter) {
    std::lock_guard lock(mutex_);
    fileFilters_.emplace_back(filter);
    if (files_.empty())
        return {};
    std::string path = std::move(files_.front());
    files_.pop_front();
    return path;
}

void ScriptedDialogs::setNextFile(std::string path) {
    std::lock_guard lock(mutex_);
    files_.push_back(std::move(path));
}

std::vector<std::string> ScriptedDialogs::fileFilters() const {
    std::lock_guard lock(mutex_);
    return fileFilters_;
}

std::vector<WindowId> ScriptedDialogs::windowsShown() const {
    std::lock_guard lock(mutex_);
    return windowsShown_;
}

void ScriptedDialogs::setNextAnswer(Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
}

std::vector<MessageBoxRequest> ScriptedDialogs::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

}  // namespace velmora::form
