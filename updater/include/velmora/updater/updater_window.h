#pragma once

// The updater's window "软件更新": a label and a progress bar that show what
// the updater's view callbacks say. Calls may come from any thread.

#include <QLabel>
#include <QProgressBar>
#include <QWidget>
#include <functional>

#include "velmora/updater/updater.h"

namespace velmora::updater {

class UpdaterWindow final : public QWidget {
  public:
    UpdaterWindow();

    // Posts each change to the window's thread; after the window is gone
    // changes are dropped.
    UpdaterView view(std::function<void()> quit);
    // Asked when the marketer closes the window; the window itself only hides.
    void setCloseHandler(std::function<void()> handler) { onClose_ = std::move(handler); }

    QLabel* label() const { return label_; }
    QProgressBar* progressBar() const { return bar_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QLabel* label_;
    QProgressBar* bar_;
    std::function<void()> onClose_;
};

}  // namespace velmora::updater
