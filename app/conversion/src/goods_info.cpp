#include "velmora/conversion/goods_info.h"

#include "velmora/common/http.h"
#include "velmora/common/json_path.h"
#include "velmora/common/numbers.h"
#include "velmora/common/pattern.h"
#include "velmora/common/text_ops.h"
#include "velmora/common/url.h"
#include "velmora/common/web_command.h"

namespace velmora::conversion {
namespace {

constexpr std::string_view kPhoneAgent =
    "User-Agent:Mozilla/5.0 (iPhone; U; CPU iPhone OS 4_3_3 like Mac OS X; en-us) "
    "AppleWebKit/533.17.9 (KHTML, like Gecko) Version/5.0.2 Mobile/8J2 Safari/6533.18.5";

std::string searchUrl(const WebContext& web, std::string_view itemPageUrl) {
    std::string url = "http://" + web.endpoints.publisherHost + "/items/search.json?q=";
    url += urlEncodeUtf8(itemPageUrl);
    url += "&_t=" + msTimestamp(*web.clock);
    url += "&auctionTag=&perPageSize=40&shopTag=&t=" + msTimestamp(*web.clock);
    url += "&pvid=10_" + web.publicIp + "_5859_" + msTimestamp(*web.clock);
    return url;
}

std::string fetchPlain(std::string url) {
    WebRequest request;
    request.url = std::move(url);
    return web_fetch_text(request);
}

CouponInfo couponFromLookupSite(const WebContext& web, std::string& couponPageUrl) {
    const std::string callback = "cross" + randomToken(12);
    couponPageUrl = replaceAll(couponPageUrl, " ", "");
    if (roleMissing(web, web.endpoints.couponSiteHost, "COUPON_SITE_HOST"))
        return {};
    const std::string url = "http://" + web.endpoints.couponSiteHost +
                            "/tools/index/?coupon=" + urlEncodeGbk(couponPageUrl) +
                            "&ajax=" + callback;
    return couponOfLookupAnswer(web_command(url, "get", "", "", ""), callback);
}

}  // namespace

std::string searchAddress(const affiliate::MarketplaceEndpoints& endpoints,
                          std::string_view itemId) {
    return "http://" + endpoints.itemHost + "/item.htm?id=" + std::string(itemId);
}

std::string pictureUrlOf(const GoodsFacts& facts) {
    // Without a picture the suffix alone would pass for an address.
    if (facts.pictUrl.empty())
        return {};
    return facts.pictUrl + "_480x480.jpg";
}

GoodsFacts searchGoods(const WebContext& web, std::string_view itemPageUrl) {
    GoodsFacts facts;
    facts.freeShipping = std::string(kFreeShipping);
    if (roleMissing(web, web.endpoints.publisherHost, "PUBLISHER_HOST"))
        return facts;

    const std::string first = fetchPlain(searchUrl(web, itemPageUrl));
    // A search that got no answer (the failure is logged by the client) is
    // not asked again for free shipping: a hanging search would cost a
    // second timeout, and the answer would read "包邮" either way.
    if (first.empty())
        return facts;
    readGoodsFacts(first, facts);

    const std::string freeOnly = fetchPlain(searchUrl(web, itemPageUrl) + "&freeShipment=1");
    if (freeOnly.find("status\":\"NORESULT") != std::string::npos)
        facts.freeShipping = std::string(kNoFreeShipping);
    return facts;
}

std::string fetchShopScore(const WebContext& web, std::string_view itemId) {
    if (roleMissing(web, web.endpoints.itemHost, "ITEM_HOST"))
        return {};
    return shopScoreOfPage(
        fetchPlain("http://" + web.endpoints.itemHost + "/item.htm?id=" + std::string(itemId)));
}

std::string shopScoreOfPage(std::string_view page) {
    const std::string block = page.find("tb-rate-higher") != std::string::npos
                                  ? textBetween(page, "tb-shop-rate", "tb-shop-info-ft")
                                  : textBetween(page, "main-info", "extra-info");
    MatchSet numbers;
    if (!findAllMatches("\\d\\.\\d?", block, numbers) || matchCount(numbers) == 0)
        return {};
    std::string first = matchText(numbers, 1);
    std::string second = matchText(numbers, 2);
    return definitelyLess(leadingDouble(first), leadingDouble(second)) ? second : first;
}

CouponInfo fetchCouponInfo(const WebContext& web, std::string& couponPageUrl) {
    WebRequest request;
    request.url = couponPageUrl;
    request.headers = std::string(kPhoneAgent);
    if (const auto coupon = couponOfPage(web_fetch_text_direct(request)))
        return *coupon;
    return couponFromLookupSite(web, couponPageUrl);
}

void readGoodsFacts(std::string_view answer, GoodsFacts& facts) {
    JsonDoc doc;
    if (!json_parse(doc, answer) || json_count(doc, "data.pageList") < 1)
        return;
    const auto field = [&doc](std::string_view name) {
        return json_get(doc, "data.pageList[0]." + std::string(name));
    };
    facts.title = field("title");
    facts.pictUrl = field("pictUrl");
    facts.couponAmount = field("couponAmount");
    facts.zkPrice = field("zkPrice");
    facts.biz30day = field("biz30day");
    facts.tkRate = field("tkRate");
    facts.sellerId = field("sellerId");
    facts.userType = field("userType");
    facts.nick = field("nick");
    facts.hasTargetedCampaigns = field("tkSpecialCampaignIdRateMap").empty() ? "0" : "1";
    facts.eventRate = field("eventRate");
}

std::optional<CouponInfo> couponOfPage(std::string_view page) {
    const std::string block = textBetween(page, "<div class=\"coupon-info", "</div>");
    if (block.empty())
        return std::nullopt;
    return CouponInfo{textBetween(block, "<dt>", "元优惠券"), textBetween(block, "rest\">", "<"),
                      textBetween(block, "count\">", "<")};
}

CouponInfo couponOfLookupAnswer(std::string_view answer, std::string_view callback) {
    JsonDoc doc;
    if (!json_parse(doc, textBetween(answer, std::string(callback) + "(", ");")))
        return {};
    return {json_get(doc, "detail.coupon_money"), json_get(doc, "detail.coupon_surplus"),
            json_get(doc, "detail.coupon_receive")};
}

std::string randomToken(std::size_t length) {
    thread_local std::mt19937 engine{std::random_device{}()};
    return randomToken(length, engine);
}

std::string randomToken(std::size_t length, std::mt19937& engine) {
    std::uniform_int_distribution<int> kind(1, 3);
    std::uniform_int_distribution<int> digit(0, 9);
    std::uniform_int_distribution<int> letter(0, 25);
    std::string token;
    token.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        token += kind(engine) == 2 ? static_cast<char>('0' + digit(engine))
                                   : static_cast<char>('a' + letter(engine));
    }
    return token;
}

}  // namespace velmora::conversion
