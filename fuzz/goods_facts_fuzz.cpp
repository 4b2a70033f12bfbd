// Any answer of the pages a conversion reads goods facts from (the goods
// search, the item page, the phone coupon page, the coupon lookup site): the
// readers never fail and take UTF-8 text only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velmora/common/gbk.h"
#include "velmora/conversion/goods_info.h"

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

bool utf8(std::string_view text) {
    return velmora::sanitizeUtf8(text) == text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace velmora::conversion;

    GoodsFacts facts;
    readGoodsFacts(text, facts);
    for (const std::string* field :
         {&facts.title, &facts.pictUrl, &facts.couponAmount, &facts.zkPrice, &facts.biz30day,
          &facts.tkRate, &facts.sellerId, &facts.userType, &facts.nick, &facts.eventRate})
        require(utf8(*field));
    require(facts.hasTargetedCampaigns.empty() || facts.hasTargetedCampaigns == "0" ||
            facts.hasTargetedCampaigns == "1");

    const std::string score = shopScoreOfPage(text);
    require(score.empty() || score.find('.') != std::string::npos);

    if (const auto coupon = couponOfPage(text)) {
        require(coupon->couponValue.size() <= text.size());
        require(coupon->couponRemaining.size() <= text.size());
    }
    const CouponInfo lookup = couponOfLookupAnswer(text, "cross0a1b2c3d4e5f");
    require(utf8(lookup.couponValue) && utf8(lookup.couponRemaining) &&
            utf8(lookup.couponTaken));
    return 0;
}
