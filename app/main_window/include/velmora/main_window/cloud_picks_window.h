#pragma once

// The window "Velmora云端爆款": an embedded browser over the vendor's picks
// with a log box beneath it. A view only: it reports every address the
// browser is about to show and the close, and shows what it is told to
// append to its log. Each opening is a window of its own, not modal.

#include <QWidget>
#include <functional>
#include <string>

class QPlainTextEdit;
class QWebEngineView;

namespace velmora::main_window {

struct CloudPicksBinding {
    std::string startAddress;
    std::string logText;  // the log box's text at opening
    // Every address the browser is about to navigate to, before the
    // navigation starts; the navigation goes on whatever this does.
    std::function<void(const std::string& address)> navigating;
    // The marketer closes the window; called before it goes.
    std::function<void()> closing;
};

class CloudPicksWindow final : public QWidget {
  public:
    // Needs a QApplication with Qt WebEngine. Sized 1277×760; navigates to
    // the start address at once.
    explicit CloudPicksWindow(CloudPicksBinding binding, QWidget* parent = nullptr);
    ~CloudPicksWindow() override;
    CloudPicksWindow(const CloudPicksWindow&) = delete;
    CloudPicksWindow& operator=(const CloudPicksWindow&) = delete;

    // Appends the text at the end of the log box; the marketer's caret and
    // selection stay. Window thread only.
    void appendLog(const std::string& text);

    QWebEngineView* browser() const { return browser_; }
    QPlainTextEdit* logBox() const { return log_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void applyLayout();

    CloudPicksBinding binding_;
    QWebEngineView* browser_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
};

}  // namespace velmora::main_window
