#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include "velmora/platform/desktop_backends.h"
#include "velmora/platform/gui_thread.h"

namespace velmora::platform {

// The work carries its own copies: a worker that gives up leaves it behind.
bool QtClipboard::setText(const std::string& text, const WaitControl* control) {
    return onGuiThreadUnlessEnded(control,
                                  [value = QString::fromStdString(text)] {
                                      QGuiApplication::clipboard()->setText(value);
                                      return true;
                                  })
        .value_or(false);
}

bool QtClipboard::setImage(const Bytes& encoded, const WaitControl* control) {
    // QImage guesses the format from the bytes: JPEG, PNG, GIF and BMP all decode here.
    const QImage image = QImage::fromData(
        QByteArray::fromRawData(encoded.data(), static_cast<qsizetype>(encoded.size())));
    if (image.isNull())
        return false;
    return onGuiThreadUnlessEnded(control,
                                  [image] {
                                      QGuiApplication::clipboard()->setImage(image);
                                      return true;
                                  })
        .value_or(false);
}

std::string QtClipboard::text() const {
    return onGuiThread([] { return QGuiApplication::clipboard()->text().toStdString(); });
}

}  // namespace velmora::platform
