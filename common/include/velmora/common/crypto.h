#pragma once

// Digests used to sign platform requests. They work on bytes: callers pass
// utf8ToGbk(text) or the UTF-8 text itself, as the request demands.

#include <string>
#include <string_view>

namespace velmora {

// MD5 of the bytes as 32 lower-case hexadecimal digits.
std::string md5Hex(std::string_view bytes);

// Upper-case copy of an ASCII text (for signatures written in capitals).
std::string asciiUpper(std::string_view text);

// Bytes as hexadecimal, two upper-case digits per byte, and back. fromHex
// gives empty bytes for an odd length or a non-hex digit.
std::string toHexUpper(std::string_view bytes);
std::string fromHex(std::string_view hex);

}  // namespace velmora
