#include "velmora/updater/updater_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace velmora::updater {
namespace {

QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Posted through the application, which outlives the window: a change that
// arrives after the window has gone finds a null pointer and is dropped.
template <typename F>
void post(F&& work) {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::forward<F>(work), Qt::QueuedConnection);
}

}  // namespace

UpdaterWindow::UpdaterWindow() : label_(new QLabel(this)), bar_(new QProgressBar(this)) {
    setWindowTitle(toQString(kWindowTitle));
    setFixedSize(kWindowWidth, kWindowHeight);
    label_->setObjectName(QStringLiteral("透明标签1"));
    label_->setText(toQString(kStartLabel));
    label_->setAttribute(Qt::WA_TranslucentBackground);
    label_->setGeometry(20, 16, kWindowWidth - 40, 24);
    bar_->setObjectName(QStringLiteral("进度条1"));
    bar_->setRange(0, kProgressMax);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    bar_->setGeometry(20, 56, kWindowWidth - 40, 24);
}

UpdaterView UpdaterWindow::view(std::function<void()> quit) {
    QPointer<UpdaterWindow> self(this);
    UpdaterView v;
    v.setLabel = [self](const std::string& text) {
        post([self, text] {
            if (self)
                self->label_->setText(QString::fromStdString(text));
        });
    };
    v.setProgress = [self](int position) {
        post([self, position] {
            if (!self)
                return;
            if (position < 0) {
                self->bar_->setRange(0, 0);  // busy: the length is not known
            } else {
                self->bar_->setRange(0, kProgressMax);
                self->bar_->setValue(position);
            }
        });
    };
    v.quit = [quit = std::move(quit)] {
        post([quit] {
            if (quit)
                quit();
        });
    };
    return v;
}

void UpdaterWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    hide();
    if (onClose_)
        onClose_();
}

}  // namespace velmora::updater
