#include "velmora/common/gbk.h"

#include "gbk_convert.h"

namespace velmora {
namespace gbk_detail {

std::size_t utf8SequenceLength(std::string_view rest) {
    const auto lead = static_cast<unsigned char>(rest.front());
    std::size_t len = 1;
    if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
    } else if (lead >= 0xE0) {
        len = 3;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else {
        return 1;
    }
    // Only drop continuation bytes that really belong to this character.
    std::size_t n = 1;
    while (n < len && n < rest.size() && (static_cast<unsigned char>(rest[n]) & 0xC0) == 0x80) {
        ++n;
    }
    return n;
}

}  // namespace gbk_detail

namespace {

bool isAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

}  // namespace

std::string gbkToUtf8(std::string_view gbk) {
    if (isAscii(gbk))
        return std::string(gbk);
    return gbk_detail::convertGbkToUtf8(gbk);
}

Bytes utf8ToGbk(std::string_view utf8) {
    if (isAscii(utf8))
        return Bytes(utf8);
    return gbk_detail::convertUtf8ToGbk(utf8);
}

std::size_t gbkLength(std::string_view utf8) {
    return isAscii(utf8) ? utf8.size() : utf8ToGbk(utf8).size();
}

std::string gbkSanitize(std::string_view utf8) {
    if (isAscii(utf8))
        return std::string(utf8);
    return gbkToUtf8(utf8ToGbk(utf8));
}

std::string sanitizeUtf8(std::string_view bytes) {
    // Each maximal broken subpart becomes one U+FFFD, the usual practice.
    std::string out;
    out.reserve(bytes.size());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0;
            if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            if (c == 0xF4)
                hi = 0x8F;
        }
        std::size_t k = 1;
        while (len != 0 && k < len && i + k < n) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            const bool ok = k == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
            if (!ok)
                break;
            ++k;
        }
        if (len != 0 && k == len) {
            out.append(bytes.substr(i, len));
        } else {
            out += "\xEF\xBF\xBD";
        }
        i += k;
    }
    return out;
}

std::string truncateGbkBytes(std::string_view utf8, std::size_t maxGbkBytes) {
    std::size_t bytes = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        std::size_t len = c < 0x80 ? 1 : gbk_detail::utf8SequenceLength(utf8.substr(i));
        std::size_t width = c < 0x80 ? 1 : utf8ToGbk(utf8.substr(i, len)).size();
        if (bytes + width > maxGbkBytes)
            break;
        bytes += width;
        i += len;
    }
    return std::string(utf8.substr(0, i));
}

}  // namespace velmora
