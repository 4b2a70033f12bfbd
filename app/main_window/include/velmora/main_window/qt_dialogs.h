#pragma once

// Message boxes on the screen. A call from a worker thread shows the box on
// the window's thread and waits there for the marketer's answer.

#include <QPointer>
#include <QWidget>

#include "velmora/form/dialogs.h"

namespace velmora::main_window {

class QtDialogs final : public form::Dialogs {
  public:
    explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    form::Answer ask(const form::MessageBoxRequest& request) override;

  private:
    QPointer<QWidget> parent_;
};

}  // namespace velmora::main_window
