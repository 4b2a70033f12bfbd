#include "velmora/common/url.h"

#include "velmora/common/gbk.h"

namespace velmora {
namespace {

bool isAlnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

template <typename Keep>
std::string percentEncode(std::string_view bytes, Keep keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

}  // namespace

std::string urlEncodeUtf8(std::string_view text) {
    return percentEncode(text, [](unsigned char c) { return isAlnum(c) || c == '-' || c == '.'; });
}

std::string urlEncodeGbk(std::string_view text) {
    return percentEncode(utf8ToGbk(text), isAlnum);
}

}  // namespace velmora
