#include "velmora/sources/offer_pattern.h"

#include "velmora/common/pattern.h"
#include "velmora/common/text_ops.h"

namespace velmora::sources {

std::string eraseNoCase(std::string_view text, std::string_view part) {
    if (part.empty())
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = findNoCase(text, part); at != std::string_view::npos;
         at = findNoCase(text, part, from)) {
        out.append(text, from, at - from);
        from = at + part.size();
    }
    out.append(text, from);
    return out;
}

std::string offerText(const VendorOffer& offer, bool keywordSearch) {
    std::string title = offer.title;
    if (keywordSearch)
        title = eraseNoCase(eraseNoCase(title, "<font color='red'>"), "</font>");
    return title + "\r\n优惠券：" + replaceAll(offer.couponLink, "&amp;", "&") + "\r\n下单：" +
           offer.itemLink + "\r\n" + offer.recommendation;
}

std::vector<VendorOffer> vendorOffers(std::string_view page) {
    MatchSet matches;
    std::vector<VendorOffer> offers;
    if (page.empty() || !findAllMatches(kOfferPattern, page, matches))
        return offers;
    offers.reserve(matchCount(matches));
    for (std::size_t i = 1; i <= matchCount(matches); ++i) {
        offers.push_back({submatchText(matches, i, 1), submatchText(matches, i, 2),
                          submatchText(matches, i, 3), submatchText(matches, i, 4)});
    }
    return offers;
}

std::vector<std::string> offersOfPage(std::string_view page, bool keywordSearch) {
    std::vector<std::string> texts;
    for (const VendorOffer& offer : vendorOffers(page))
        texts.push_back(offerText(offer, keywordSearch));
    return texts;
}

}  // namespace velmora::sources
