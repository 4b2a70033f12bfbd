#pragma once

// How the chat-client stand-in writes what it receives into its transcript,
// shared with the tests that read it.

#include <QByteArray>
#include <QImage>
#include <string>

#include "velmora/common/crypto.h"

namespace velmora::tools {

// Text with CR, LF and backslash written as \r, \n and \\, so that one
// message stays on one line.
inline std::string transcriptEscape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

// A picture as "[图片 WIDTHxHEIGHT HASH]", the hash being the first eight hex
// digits of the MD5 of the decoded pixels (32-bit ARGB), so a picture the
// clipboard re-encoded on the way still shows as the one that was sent.
inline std::string pictureMark(const std::string& encoded) {
    const QImage image =
        QImage::fromData(QByteArray(encoded.data(), static_cast<qsizetype>(encoded.size())));
    if (image.isNull())
        return "[图片 ?]";
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    std::string bytes;
    for (int y = 0; y < pixels.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(pixels.constScanLine(y)),
                     static_cast<std::size_t>(pixels.width()) * 4);
    return "[图片 " + std::to_string(pixels.width()) + "x" + std::to_string(pixels.height()) + " " +
           md5Hex(bytes).substr(0, 8) + "]";
}

}  // namespace velmora::tools
