#include "velmora/main_window/cloud_picks_window.h"

#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <utility>

#include "text.h"
#include "velmora/form/cloud_picks_layout.h"
#include "velmora/form/registry.h"

namespace velmora::main_window {
namespace {

// Reads every address before the browser goes there and never refuses one.
class WatchingPage final : public QWebEnginePage {
  public:
    WatchingPage(std::function<void(const std::string&)> navigating, QObject* parent)
        : QWebEnginePage(parent), navigating_(std::move(navigating)) {}

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType /*type*/,
                                 bool /*isMainFrame*/) override {
        if (navigating_)
            navigating_(url.toString(QUrl::FullyEncoded).toStdString());
        return true;
    }

    // A link that asks for a new window opens here, so its address is read
    // like any other.
    QWebEnginePage* createWindow(WebWindowType /*type*/) override { return this; }

  private:
    std::function<void(const std::string&)> navigating_;
};

QRect toRect(const form::WindowRect& r) {
    return {r.x, r.y, r.width, r.height};
}

}  // namespace

CloudPicksWindow::CloudPicksWindow(CloudPicksBinding binding, QWidget* parent)
    : QWidget(parent), binding_(std::move(binding)) {
    setObjectName(QString::fromUtf8(form::kCloudPicksCaption));
    setWindowTitle(QString::fromUtf8(form::kCloudPicksCaption));
    browser_ = new QWebEngineView(this);
    browser_->setObjectName(toView(form::info(ctl::超文本浏览框_手动采集).name));
    browser_->setPage(new WatchingPage(binding_.navigating, browser_));
    log_ = new QPlainTextEdit(this);
    log_->setObjectName(toView(form::info(ctl::编辑框_采集日志).name));
    log_->setPlainText(toView(binding_.logText));
    resize(form::kCloudPicksWidth, form::kCloudPicksHeight);
    applyLayout();
    browser_->setUrl(QUrl(QString::fromStdString(binding_.startAddress)));
}

CloudPicksWindow::~CloudPicksWindow() = default;

void CloudPicksWindow::appendLog(const std::string& text) {
    QScrollBar* bar = log_->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    QTextCursor end(log_->document());
    end.movePosition(QTextCursor::End);
    end.insertText(toView(text));
    if (atEnd)
        bar->setValue(bar->maximum());
}

void CloudPicksWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyLayout();
}

void CloudPicksWindow::applyLayout() {
    const form::CloudPicksLayout layout = form::cloudPicksLayout(width(), height());
    browser_->setGeometry(toRect(layout.browser));
    log_->setGeometry(toRect(layout.log));
}

void CloudPicksWindow::closeEvent(QCloseEvent* event) {
    if (binding_.closing)
        binding_.closing();
    event->accept();
}

}  // namespace velmora::main_window
