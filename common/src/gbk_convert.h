#pragma once

// The converter under gbk.cpp, one per platform: iconv here, code page 936
// on Windows. Both replace what they cannot convert by "?", one per broken
// GBK byte and one per UTF-8 character.

#include <cstddef>
#include <string>
#include <string_view>

#include "velmora/common/gbk.h"

namespace velmora::gbk_detail {

std::string convertGbkToUtf8(std::string_view gbk);
Bytes convertUtf8ToGbk(std::string_view utf8);

// Bytes of the UTF-8 character at the front: its lead byte and the
// continuation bytes that really follow (1 for a stray byte).
std::size_t utf8SequenceLength(std::string_view rest);

}  // namespace velmora::gbk_detail
