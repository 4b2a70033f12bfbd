#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include "velmora/platform/desktop_backends.h"
#include "velmora/platform/gui_thread.h"

namespace velmora::platform {

bool QtClipboard::setText(const std::string& text) {
    const QString value = QString::fromStdString(text);
    return onGuiThread([&] {
        QGuiApplication::clipboard()->setText(value);
        return true;
    });
}

bool QtClipboard::setImage(const Bytes& encoded) {
    // QImage guesses the format from the bytes: JPEG, PNG, GIF and BMP all decode here.
    const QImage image = QImage::fromData(
        QByteArray::fromRawData(encoded.data(), static_cast<qsizetype>(encoded.size())));
    if (image.isNull())
        return false;
    return onGuiThread([&] {
        QGuiApplication::clipboard()->setImage(image);
        return true;
    });
}

std::string QtClipboard::text() const {
    return onGuiThread([] { return QGuiApplication::clipboard()->text().toStdString(); });
}

}  // namespace velmora::platform
