#pragma once

// Texts cross between the model (UTF-8, lines ended by CR LF as the settings
// and wire formats expect) and Qt (QString, lines ended by LF).

#include <QString>
#include <string>
#include <string_view>

namespace velmora::main_window {

inline QString toView(std::string_view text) {
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    s.remove(QLatin1Char('\r'));
    return s;
}

inline std::string toModel(const QString& text) {
    QString s = text;
    s.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return s.toStdString();
}

// One line for a list cell: offer texts span several lines.
inline QString toCell(std::string_view text) {
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    s.replace(QLatin1String("\r\n"), QLatin1String(" "));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return s;
}

}  // namespace velmora::main_window
