#pragma once

// Text inside the program is UTF-8. The chat clients, the robot host, the
// settings files and many web pages speak GBK (code page 936), so every edge
// converts here. Characters GBK cannot hold become "?" on the way out, just as
// the Windows encoder does with its default character.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

// Raw bytes as they travel on the wire or sit in a file.
using Bytes = std::string;

// GBK bytes to UTF-8. A byte sequence that is not valid GBK becomes "?".
std::string gbkToUtf8(std::string_view gbk);

// UTF-8 text to GBK bytes. Characters outside GBK, and malformed UTF-8,
// become "?".
Bytes utf8ToGbk(std::string_view utf8);

// Number of bytes the text occupies once written as GBK.
std::size_t gbkLength(std::string_view utf8);

// The text as it reads back after a trip through GBK: every character GBK
// cannot hold is replaced by "?". Cheap for pure ASCII.
std::string gbkSanitize(std::string_view utf8);

// Decodes bytes as UTF-8, replacing malformed sequences by U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);

// Cuts the text to at most maxGbkBytes GBK bytes without splitting a character.
std::string truncateGbkBytes(std::string_view utf8, std::size_t maxGbkBytes);

}  // namespace velmora
