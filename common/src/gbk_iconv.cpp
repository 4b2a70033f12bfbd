// GBK conversion through iconv, the Linux side of gbk_convert.h.

#include <iconv.h>

#include <cerrno>
#include <cstdint>

#include "gbk_convert.h"

namespace velmora::gbk_detail {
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

Converter& toUtf8() {
    thread_local Converter c("UTF-8", kGbkName);
    return c;
}

Converter& fromUtf8() {
    thread_local Converter c(kGbkName, "UTF-8");
    return c;
}

}  // namespace

std::string convertGbkToUtf8(std::string_view gbk) {
    return toUtf8().run(gbk, [](std::string_view) -> std::size_t { return 1; });
}

Bytes convertUtf8ToGbk(std::string_view utf8) {
    return fromUtf8().run(utf8, utf8SequenceLength);
}

}  // namespace velmora::gbk_detail
