#pragma once

// Message boxes on the screen. A call from a worker thread shows the box on
// the window's thread and waits there for the marketer's answer.

#include <QPointer>
#include <QWidget>
#include <functional>

#include "velmora/form/dialogs.h"

namespace velmora::main_window {

class QtDialogs final : public form::Dialogs {
  public:
    explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    form::Answer ask(const form::MessageBoxRequest& request) override;
    void showWindow(form::WindowId window) override;
    void closeWindow(form::WindowId window) override;
    std::string chooseOpenFile(std::string_view filter) override;
    // The main window opens its small windows through this.
    void setWindowOpener(std::function<void(form::WindowId)> opener) {
        opener_ = std::move(opener);
    }
    void setWindowCloser(std::function<void(form::WindowId)> closer) {
        closer_ = std::move(closer);
    }

  private:
    QPointer<QWidget> parent_;
    std::function<void(form::WindowId)> opener_;
    std::function<void(form::WindowId)> closer_;
};

}  // namespace velmora::main_window
