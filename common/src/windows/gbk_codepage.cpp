// GBK conversion through Windows code page 936, the Windows side of
// gbk_convert.h. The system converters either fail on a broken byte or put
// their own default character in; ours puts one "?" per broken GBK byte and
// per character GBK cannot hold, as the iconv side does.

#include <windows.h>

#include <string>

#include "../gbk_convert.h"

namespace velmora::gbk_detail {
namespace {

constexpr UINT kGbk = 936;

// Whole text in one call when it is clean; false on any broken byte.
bool wideFrom(UINT codePage, std::string_view bytes, std::wstring& out) {
    out.clear();
    if (bytes.empty())
        return true;
    const int size = static_cast<int>(bytes.size());
    const int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (n <= 0)
        return false;
    out.resize(static_cast<std::size_t>(n));
    return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, out.data(),
                               n) == n;
}

std::string utf8From(std::wstring_view wide) {
    if (wide.empty())
        return {};
    const int size = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

// One GBK character: a byte below 0x80, or 0x80 (the euro sign), or a lead
// byte 0x81..0xFE and a trail byte 0x40..0xFE other than 0x7F.
std::size_t gbkCharLength(std::string_view rest) {
    const auto lead = static_cast<unsigned char>(rest[0]);
    if (lead <= 0x80 || lead == 0xFF)
        return 1;
    if (rest.size() < 2)
        return 1;
    const auto trail = static_cast<unsigned char>(rest[1]);
    return trail >= 0x40 && trail <= 0xFE && trail != 0x7F ? 2 : 1;
}

}  // namespace

std::string convertGbkToUtf8(std::string_view gbk) {
    std::wstring wide;
    if (wideFrom(kGbk, gbk, wide))
        return utf8From(wide);
    // Character by character: what does not convert becomes "?", one per
    // byte of the broken sequence's lead.
    std::string out;
    out.reserve(gbk.size() * 3 / 2);
    std::size_t i = 0;
    while (i < gbk.size()) {
        const std::size_t len = gbkCharLength(gbk.substr(i));
        if (wideFrom(kGbk, gbk.substr(i, len), wide) && !wide.empty()) {
            out += utf8From(wide);
            i += len;
        } else {
            out += '?';
            i += 1;
        }
    }
    return out;
}

Bytes convertUtf8ToGbk(std::string_view utf8) {
    Bytes out;
    out.reserve(utf8.size());
    std::wstring wide;
    std::size_t i = 0;
    while (i < utf8.size()) {
        // Runs of ASCII go straight through.
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
            out += utf8[i++];
            continue;
        }
        const std::size_t len = utf8SequenceLength(utf8.substr(i));
        const std::string_view one = utf8.substr(i, len);
        i += len;
        if (!wideFrom(CP_UTF8, one, wide) || wide.empty()) {
            out += '?';
            continue;
        }
        char buffer[8];
        BOOL usedDefault = FALSE;
        const int n =
            WideCharToMultiByte(kGbk, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                buffer, sizeof(buffer), "?", &usedDefault);
        if (n <= 0 || usedDefault)
            out += '?';
        else
            out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace velmora::gbk_detail
