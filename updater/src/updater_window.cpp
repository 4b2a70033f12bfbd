#include "updater_window.h"

#include <QCloseEvent>
#include <QMetaObject>
#include <QPointer>

namespace velmora::updater {
namespace {

QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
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
        QMetaObject::invokeMethod(
            self,
            [self, text] {
                if (self)
                    self->label_->setText(QString::fromStdString(text));
            },
            Qt::QueuedConnection);
    };
    v.setProgress = [self](int position) {
        QMetaObject::invokeMethod(
            self,
            [self, position] {
                if (!self)
                    return;
                if (position < 0) {
                    self->bar_->setRange(0, 0);  // busy: the length is not known
                } else {
                    self->bar_->setRange(0, kProgressMax);
                    self->bar_->setValue(position);
                }
            },
            Qt::QueuedConnection);
    };
    v.quit = [self, quit = std::move(quit)] {
        QMetaObject::invokeMethod(
            self,
            [quit] {
                if (quit)
                    quit();
            },
            Qt::QueuedConnection);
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
