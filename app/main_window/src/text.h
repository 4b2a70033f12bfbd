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

// The most characters a list cell shows, and its tool tip. Painting and
// eliding a cell costs in proportion to its text, and a damaged queue file
// may hold a line of many megabytes; the model keeps the whole text.
inline constexpr std::size_t kCellShownChars = 300;
inline constexpr std::size_t kTipShownChars = 2000;

// The text cut after maxChars characters, "…" marking the cut.
inline std::string leadingChars(std::string_view utf8, std::size_t maxChars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // Every byte but a continuation byte starts a character.
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && chars++ == maxChars)
            return std::string(utf8.substr(0, i)) + "…";
    }
    return std::string(utf8);
}

// One line for a list cell: offer texts span several lines.
inline QString toCell(std::string_view whole) {
    const std::string text = leadingChars(whole, kCellShownChars);
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    s.replace(QLatin1String("\r\n"), QLatin1String(" "));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return s;
}

}  // namespace velmora::main_window
