// Any vendor page: the offer pattern never fails or runs away, and every
// offer it cuts out has the offer text's shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velmora/sources/offer_pattern.h"

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size()))
        ++n;
    return n;
}

}  // namespace

// The first byte says whether it is a keyword search; the rest is the page.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool keyword = (data[0] & 1) != 0;
    const std::string_view page(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto offers = velmora::sources::offersOfPage(page, keyword);
    require(offers.size() <= occurrences(page, "标题："));
    for (const std::string& offer : offers) {
        require(offer.find("\r\n优惠券：") != std::string::npos);
        require(offer.find("\r\n下单：") != std::string::npos);
    }
    const std::string_view part = page.substr(0, page.find('\n'));
    require(velmora::sources::eraseNoCase(page, part).size() <= page.size());
    return 0;
}
