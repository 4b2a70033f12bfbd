#include "velmora/common/gbk.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace velmora {
namespace {

// glibc's CP936 matches the Windows code page, including 0x80 for the euro sign.
constexpr const char* kGbkName = "CP936";

// iconv descriptors are not thread-safe, so each thread keeps its own pair.
class Converter {
  public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (cd_ != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts input, calling skip(rest) at every unconvertible spot; skip
    // returns how many input bytes to drop, and "?" is written in their place.
    template <typename Skip>
    std::string run(std::string_view input, Skip skip) {
        std::string out;
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            return out;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        out.resize(input.size() * 2 + 16);
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        std::size_t used = 0;
        while (inLeft > 0) {
            char* outPtr = out.data() + used;
            std::size_t outLeft = out.size() - used;
            std::size_t r = iconv(cd_, &in, &inLeft, &outPtr, &outLeft);
            used = out.size() - outLeft;
            if (r != static_cast<std::size_t>(-1))
                break;
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            // EILSEQ or EINVAL (truncated sequence at the end).
            std::size_t drop = skip(std::string_view(in, inLeft));
            if (drop == 0 || drop > inLeft)
                drop = inLeft;
            in += drop;
            inLeft -= drop;
            if (used + 1 > out.size())
                out.resize(out.size() * 2 + 1);
            out[used++] = '?';
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        out.resize(used);
        return out;
    }

  private:
    iconv_t cd_;
};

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

bool isAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

Converter& toUtf8() {
    thread_local Converter c("UTF-8", kGbkName);
    return c;
}

Converter& fromUtf8() {
    thread_local Converter c(kGbkName, "UTF-8");
    return c;
}

}  // namespace

std::string gbkToUtf8(std::string_view gbk) {
    if (isAscii(gbk))
        return std::string(gbk);
    return toUtf8().run(gbk, [](std::string_view) -> std::size_t { return 1; });
}

Bytes utf8ToGbk(std::string_view utf8) {
    if (isAscii(utf8))
        return Bytes(utf8);
    return fromUtf8().run(utf8, utf8SequenceLength);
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
        std::size_t len = c < 0x80 ? 1 : utf8SequenceLength(utf8.substr(i));
        std::size_t width = c < 0x80 ? 1 : utf8ToGbk(utf8.substr(i, len)).size();
        if (bytes + width > maxGbkBytes)
            break;
        bytes += width;
        i += len;
    }
    return std::string(utf8.substr(0, i));
}

}  // namespace velmora
