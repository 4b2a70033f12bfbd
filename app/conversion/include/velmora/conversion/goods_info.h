#pragma once

// The facts of one goods: the affiliate platform's public goods search, the
// item page's shop score, and the coupon from the phone coupon page or, when
// that page shows none, from the coupon lookup site. None of these requests
// carries the marketer's session. Nothing here logs; a failed or unexpected
// answer leaves the affected fields empty.

#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "velmora/conversion/web_context.h"

namespace velmora::conversion {

inline constexpr std::string_view kFreeShipping = "包邮";
inline constexpr std::string_view kNoFreeShipping = "不包邮";

// The first goods the search finds; each field named by the JSON member it
// comes from, all empty when the search finds nothing (freeShipping aside).
struct GoodsFacts {
    std::string title;
    std::string pictUrl;
    std::string couponAmount;
    std::string zkPrice;
    std::string biz30day;
    std::string tkRate;
    std::string sellerId;
    std::string userType;  // "0": an ordinary shop; anything else: a mall shop
    std::string nick;
    std::string hasTargetedCampaigns;  // "1" when tkSpecialCampaignIdRateMap has a value, else "0"
    std::string eventRate;
    std::string freeShipping;  // kFreeShipping or kNoFreeShipping
};

struct CouponInfo {
    std::string couponValue;
    std::string couponRemaining;
    std::string couponTaken;
};

// The address the conversion searches a goods by: http, ITEM_HOST,
// "/item.htm?id=" and the id.
std::string searchAddress(const affiliate::MarketplaceEndpoints& endpoints,
                          std::string_view itemId);

// The picture address of the facts: pictUrl and "_480x480.jpg", or empty
// when the search gave no picture.
std::string pictureUrlOf(const GoodsFacts& facts);

// Two searches by the item page address: the facts, then the same search
// restricted to free shipping, whose "NORESULT" status means no free
// shipping (a failed second search counts as free shipping).
GoodsFacts searchGoods(const WebContext& web, std::string_view itemPageUrl);

// The larger of the first two numbers of the item page's score block (the
// first on a tie), as the page writes it; empty when the block has none.
std::string fetchShopScore(const WebContext& web, std::string_view itemId);

// Reads the phone coupon page at couponPageUrl (passed on as it is, leading
// space included). When the page has no coupon block, asks the lookup site
// instead, and then every space is removed from couponPageUrl too.
CouponInfo fetchCouponInfo(const WebContext& web, std::string& couponPageUrl);

// The readers of those answers, for their text as fetched.
// The first goods of a search answer into the facts; nothing changes when the
// answer is not JSON or finds no goods.
void readGoodsFacts(std::string_view answer, GoodsFacts& facts);
// The shop score of an item page (see fetchShopScore).
std::string shopScoreOfPage(std::string_view page);
// The coupon block of the phone coupon page; nullopt when the page has none.
std::optional<CouponInfo> couponOfPage(std::string_view page);
// The lookup site's JSONP answer for the callback name; empty fields when it
// is not one.
CouponInfo couponOfLookupAnswer(std::string_view answer, std::string_view callback);

// length characters, each a digit ("0"-"9") with chance 1/3 or a lower-case
// letter otherwise.
std::string randomToken(std::size_t length);
std::string randomToken(std::size_t length, std::mt19937& engine);

}  // namespace velmora::conversion
