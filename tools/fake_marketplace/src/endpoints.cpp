#include "endpoints.h"

#include <nlohmann/json.hpp>

#include "velmora/common/gbk.h"

namespace velmora::tools {
namespace {

using nlohmann::json;

constexpr const char* kJsonType = "application/json;charset=UTF-8";

CannedResponse page(std::string body, std::string contentType = "text/html;charset=utf-8") {
    CannedResponse r;
    r.body = std::move(body);
    r.contentType = std::move(contentType);
    return r;
}

CannedResponse jsonAnswer(const json& value) {
    return page(value.dump(), kJsonType);
}

CannedResponse refusal(std::string message) {
    return jsonAnswer(json{{"ok", false}, {"info", {{"message", std::move(message)}}}});
}

// The platform sends numbers as numbers; anything else goes out as a string.
json numberOrText(const std::string& text) {
    json value = json::parse(text, nullptr, false);
    if (!value.is_discarded() && value.is_number())
        return value;
    return text;
}

std::string fieldOf(const RecordedRequest& request, std::string_view name) {
    return formField(request.method == "POST" ? request.body : request.query, name);
}

bool carriesCookie(const RecordedRequest& request, std::string_view pair) {
    const std::string header = request.header("Cookie");
    std::size_t start = 0;
    while (start < header.size()) {
        std::size_t end = header.find(';', start);
        if (end == std::string::npos)
            end = header.size();
        std::string_view one = std::string_view(header).substr(start, end - start);
        while (!one.empty() && one.front() == ' ')
            one.remove_prefix(1);
        if (one == pair)
            return true;
        start = end + 1;
    }
    return false;
}

bool loggedIn(const RecordedRequest& request, const MarketplaceState& state) {
    return state.sessionLive && carriesCookie(request, state.sessionCookie);
}

bool authorised(const RecordedRequest& request, const MarketplaceState& state) {
    return loggedIn(request, state) && fieldOf(request, "_tb_token_") == state.token;
}

CannedResponse sessionPage(const RecordedRequest& request, MarketplaceState& state) {
    if (!loggedIn(request, state)) {
        return page(
            "<html><head><meta charset=\"utf-8\"><title>登录</title></head>"
            "<body><div id=\"login\">请登录</div></body></html>");
    }
    CannedResponse r = page(
        "<html><head><meta charset=\"utf-8\"><title>我的联盟</title>"
        "<link rel=\"stylesheet\" href=\"/combo.css\"><!-- combo进来的css --></head>"
        "<body><div id=\"union\">欢迎</div></body></html>");
    for (const std::string& cookie : state.sessionPageCookies)
        r.headers.emplace_back("Set-Cookie", cookie);
    return r;
}

json goodsJson(const FakeGoods& g) {
    json item = {{"title", g.title},
                 {"pictUrl", g.pictUrl},
                 {"couponAmount", numberOrText(g.couponAmount)},
                 {"zkPrice", numberOrText(g.zkPrice)},
                 {"biz30day", numberOrText(g.biz30day)},
                 {"tkRate", numberOrText(g.tkRate)},
                 {"sellerId", numberOrText(g.sellerId)},
                 {"userType", numberOrText(g.userType)},
                 {"nick", g.nick},
                 {"auctionId", numberOrText(g.itemId)}};
    if (!g.eventRate.empty())
        item["eventRate"] = numberOrText(g.eventRate);
    if (!g.targetedRateMapJson.empty())
        item["tkSpecialCampaignIdRateMap"] = json::parse(g.targetedRateMapJson, nullptr, false);
    return item;
}

// The goods id in an item address: the value of its first "id=" after "?".
std::string itemIdOf(const std::string& address) {
    const std::size_t query = address.find('?');
    if (query == std::string::npos)
        return {};
    return formField(address.substr(query + 1), "id");
}

CannedResponse goodsSearch(const RecordedRequest& request, MarketplaceState& state) {
    const FakeGoods* goods = state.findGoods(itemIdOf(formField(request.query, "q")));
    const bool freeOnly = formField(request.query, "freeShipment") == "1";
    if (goods == nullptr || (freeOnly && !goods->freeShipping)) {
        return jsonAnswer(json{
            {"data", {{"head", {{"status", "NORESULT"}}}, {"pageList", nullptr}}}, {"ok", true}});
    }
    return jsonAnswer(json{
        {"data", {{"head", {{"status", "OK"}}}, {"pageList", json::array({goodsJson(*goods)})}}},
        {"ok", true}});
}

CannedResponse campaignList(const RecordedRequest& request, MarketplaceState& state) {
    if (!authorised(request, state))
        return refusal("nologin");
    const std::string itemId = formField(request.query, "itemId");
    json data = json::array();
    for (const FakeCampaign& c : state.campaigns) {
        if (c.itemId != itemId)
            continue;
        data.push_back({{"CampaignName", c.name},
                        {"CampaignID", numberOrText(c.campaignId)},
                        {"ShopKeeperID", numberOrText(c.shopKeeperId)},
                        {"commissionRate", numberOrText(c.commissionRate)},
                        {"Properties", c.manualApproval ? "是" : "否"},
                        {"Exist", numberOrText(c.exist)},
                        {"ExistStatus", numberOrText(c.existStatus)}});
    }
    return jsonAnswer(json{{"ok", true}, {"data", data}});
}

CannedResponse applyCampaign(const RecordedRequest& request, MarketplaceState& state) {
    if (request.method != "POST" || !authorised(request, state))
        return refusal("nologin");
    const std::string id = formField(request.body, "campId");
    for (FakeCampaign& c : state.campaigns) {
        if (c.campaignId != id)
            continue;
        if (c.existStatus == "1" || c.exist == "1")
            return refusal("您已经申请过该计划，请等待商家审核");
        if (c.manualApproval) {
            c.existStatus = "1";
        } else {
            c.exist = "1";
            state.joined.push_back({c.shopNick, c.campaignId});
        }
        return jsonAnswer(json{{"ok", true}, {"data", json::object()}});
    }
    return refusal("计划不存在");
}

CannedResponse joinedCampaigns(const RecordedRequest& request, MarketplaceState& state) {
    if (!authorised(request, state))
        return refusal("nologin");
    const std::string nick = formField(request.query, "nickname");
    json list = json::array();
    for (const FakeJoinedCampaign& j : state.joined) {
        if (j.shopNick == nick)
            list.push_back({{"id", numberOrText(j.id)}, {"shopNick", j.shopNick}});
    }
    return jsonAnswer(json{{"ok", true}, {"data", {{"pagelist", list}}}});
}

CannedResponse exitCampaign(const RecordedRequest& request, MarketplaceState& state) {
    if (request.method != "POST" || !authorised(request, state))
        return refusal("nologin");
    const std::string id = formField(request.body, "pubCampaignid");
    for (auto it = state.joined.begin(); it != state.joined.end(); ++it) {
        if (it->id != id)
            continue;
        const std::string nick = it->shopNick;
        state.joined.erase(it);
        bool stillIn = false;
        for (const FakeJoinedCampaign& j : state.joined)
            stillIn = stillIn || j.shopNick == nick;
        for (FakeCampaign& c : state.campaigns) {
            if (c.shopNick == nick && !stillIn)
                c.exist = "0";
        }
        return jsonAnswer(json{{"ok", true}});
    }
    return refusal("计划不存在");
}

// Item pages are GBK, as the marketplace serves them. A price sits outside
// the score block, so a reader that misses the block finds the wrong number.
CannedResponse itemPage(const RecordedRequest& request, MarketplaceState& state) {
    const FakeGoods* goods = state.findGoods(formField(request.query, "id"));
    std::string html = "<html><head><meta charset=\"gbk\"><title>";
    if (goods == nullptr) {
        html += "宝贝不存在</title></head><body>很抱歉，您查看的宝贝不存在</body></html>";
        return page(utf8ToGbk(html), "text/html;charset=GBK");
    }
    html +=
        goods->title + "</title></head><body><div class=\"tb-price\">" + goods->zkPrice + "</div>";
    std::string scores;
    for (const std::string& s : goods->shopScores)
        scores += "<dd><em>" + s + "</em></dd>";
    if (goods->newerShopLayout) {
        html += "<div class=\"tb-shop-rate\"><dl class=\"tb-rate-higher\">" + scores +
                "</dl></div><div class=\"tb-shop-info-ft\">5.0</div>";
    } else {
        html += "<div class=\"main-info\"><dl>" + scores +
                "</dl></div><div class=\"extra-info\">5.0</div>";
    }
    html += "</body></html>";
    return page(utf8ToGbk(html), "text/html;charset=GBK");
}

const FakeCoupon* findCoupon(const MarketplaceState& state, std::string_view sellerId,
                             std::string_view activityId) {
    for (const FakeCoupon& c : state.coupons) {
        if (c.sellerId == sellerId && c.activityId == activityId)
            return &c;
    }
    return nullptr;
}

CannedResponse couponPage(const RecordedRequest& request, MarketplaceState& state) {
    const FakeCoupon* coupon = findCoupon(state, formField(request.query, "seller_id"),
                                          formField(request.query, "activity_id"));
    std::string html = "<html><head><meta charset=\"utf-8\"><title>优惠券</title></head><body>";
    if (coupon == nullptr || !coupon->onPhonePage) {
        html += "<div class=\"coupon-error\">该优惠券不存在或者已经过期</div>";
    } else {
        html += "<div class=\"coupon-info\"><dl><dt>" + coupon->value +
                "元优惠券</dt><dd>剩余<span class=\"rest\">" + coupon->remaining +
                "</span>张，已领<span class=\"count\">" + coupon->taken +
                "</span>张</dd></dl></div>";
    }
    return page(html + "</body></html>");
}

CannedResponse couponLookup(const RecordedRequest& request, MarketplaceState& state) {
    const std::string address = gbkToUtf8(formField(request.query, "coupon"));
    const std::size_t mark = address.find('?');
    const std::string query = mark == std::string::npos ? std::string() : address.substr(mark + 1);
    const FakeCoupon* coupon =
        findCoupon(state, formField(query, "seller_id"), formField(query, "activity_id"));
    json answer;
    if (coupon == nullptr) {
        answer = {{"status", 0}, {"detail", nullptr}};
    } else {
        answer = {{"status", 1},
                  {"detail",
                   {{"coupon_money", coupon->value},
                    {"coupon_surplus", coupon->remaining},
                    {"coupon_receive", coupon->taken}}}};
    }
    return page(formField(request.query, "ajax") + "(" + answer.dump() + ");",
                "text/javascript;charset=utf-8");
}

}  // namespace

void addStandardEndpoints(FakeMarketplace& m) {
    const MarketplaceHosts& h = m.hosts();
    m.on(h.publisher, "/myunion.htm", sessionPage);
    m.on(h.publisher, "/items/search.json", goodsSearch);
    m.on(h.publisher, "/pubauc/getCommonCampaignByItemId.json", campaignList);
    m.on(h.publisher, "/pubauc/applyForCommonCampaign.json", applyCampaign);
    m.on(h.publisher, "/campaign/joinedCampaigns.json", joinedCampaigns);
    m.on(h.publisher, "/campaign/exitCampaign.json", exitCampaign);
    m.on(h.item, "/item.htm", itemPage);
    m.on(h.mallItem, "/item.htm", itemPage);
    m.on(h.shopMobile, "/shop/coupon.htm", couponPage);
    m.on(h.couponSite, "/tools/index/", couponLookup);
}

}  // namespace velmora::tools
