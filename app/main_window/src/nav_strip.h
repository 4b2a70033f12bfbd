#pragma once

// The strip across the top of the window: the six page buttons and the
// window's own buttons. The button of the page on show is hidden, and the
// strip draws the selected state in its place.

#include <QWidget>

namespace velmora::main_window {

class NavStrip final : public QWidget {
  public:
    explicit NavStrip(QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velmora::main_window
