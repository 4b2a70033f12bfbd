#pragma once

// The vendor's offers as its pages write them, cut out with one pattern, and
// the offer text each becomes. Shared by the catalogue collection and the
// cloud picks window, which read the same pages.

#include <string>
#include <string_view>
#include <vector>

namespace velmora::sources {

// Groups: 1 title, 2 recommendation, 3 coupon link, 4 item link. "." stops at
// the line end, "[\S|\s]" crosses it; the title must be followed directly by
// a line starting "推荐理由：".
inline constexpr std::string_view kOfferPattern =
    "标题：(.*?)<br>\n推荐理由：(.*?)<[\\S|\\s]*?优惠券链接：(.*?)<br>\n商品链接：(.*?)<br>";

struct VendorOffer {
    std::string title;
    std::string recommendation;
    std::string couponLink;
    std::string itemLink;
};

// title CR LF "优惠券：" coupon CR LF "下单：" item CR LF recommendation. The
// page writes "&" in links as "&amp;"; a keyword search marks the keyword in
// the title with a red font tag, which is dropped.
std::string offerText(const VendorOffer& offer, bool keywordSearch);

// Every offer of a page, in page order, as the page writes it.
std::vector<VendorOffer> vendorOffers(std::string_view page);

// Every offer of a page, in page order, as offer texts.
std::vector<std::string> offersOfPage(std::string_view page, bool keywordSearch);

// Removes every occurrence of `part`, ignoring ASCII letter case.
std::string eraseNoCase(std::string_view text, std::string_view part);

}  // namespace velmora::sources
