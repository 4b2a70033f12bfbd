#include "endpoints.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "velmora/common/cookies.h"
#include "velmora/common/crypto.h"
#include "velmora/common/gbk.h"

namespace velmora::tools {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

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

bool knownPosition(const MarketplaceState& state, std::string_view siteId,
                   std::string_view adzoneId) {
    for (const FakePosition& p : state.positions) {
        if (p.siteId == siteId && p.adzoneId == adzoneId)
            return true;
    }
    return false;
}

bool hasCoupon(const FakeGoods& goods) {
    return !goods.couponAmount.empty() && goods.couponAmount != "0";
}

CannedResponse auctionCode(const RecordedRequest& request, MarketplaceState& state) {
    if (!authorised(request, state))
        return refusal("nologin");
    const std::string siteId = formField(request.query, "siteid");
    const std::string adzoneId = formField(request.query, "adzoneid");
    if (!knownPosition(state, siteId, adzoneId))
        return refusal("推广位不存在");
    // The link's kind shows in its scenes: 1 general, 3 the event campaign,
    // none a targeted campaign the marketer is in.
    const std::string scenes = formField(request.query, "scenes");
    const bool event = scenes == "3" && formField(request.query, "channel") == "tk_qqhd";
    const FakeGoods* goods = state.findGoods(formField(request.query, "auctionid"));
    if (goods == nullptr || (event && (goods->eventRate.empty() || !goods->eventLinkFound))) {
        return jsonAnswer(json{{"data", nullptr},
                               {"info", {{"message", "gen url item not found on call"}}},
                               {"invalidKey", false},
                               {"ok", false}});
    }
    const std::string kind = event ? "e" : scenes == "1" ? "g" : "t";
    const std::string code = kind + goods->itemId + "x" + adzoneId;
    const std::string click = "https://" + std::string(kFakeClickHost) + "/";
    json data = {{"clickUrl", click + "t?e=" + code},
                 {"shortLinkUrl", click + code},
                 {"taoToken", "￥" + code + "￥"},
                 {"type", "auction"}};
    if (hasCoupon(*goods)) {
        data["couponShortLinkUrl"] = click + "c" + code;
        data["couponLinkTaoToken"] = "￥c" + code + "￥";
    }
    return jsonAnswer(json{{"data", data}, {"ok", true}});
}

CannedResponse orderedAnswer(const ordered_json& value) {
    return page(value.dump(), kJsonType);
}

CannedResponse landingPage(const RecordedRequest&, MarketplaceState& state) {
    CannedResponse r = page(
        "<html><head><meta charset=\"utf-8\"><title>领券</title></head>"
        "<body><div id=\"app\"></div></body></html>");
    r.headers.emplace_back("Set-Cookie", "ctoken=" + state.landingToken + "; Path=/; HttpOnly");
    r.headers.emplace_back("Set-Cookie", "t=4f8e1c; Path=/");
    return r;
}

const FakeGoods* goodsOfSeller(const MarketplaceState& state, std::string_view sellerId) {
    for (const FakeGoods& g : state.goods) {
        if (g.sellerId == sellerId)
            return &g;
    }
    return nullptr;
}

CannedResponse landingCoupon(const RecordedRequest& request, MarketplaceState& state) {
    const auto failure = [](std::string message) {
        return orderedAnswer(
            ordered_json{{"success", false}, {"message", std::move(message)}, {"result", nullptr}});
    };
    // The ctoken must come back both as the cookie and as the field.
    const std::string ctoken = formField(request.query, "ctoken");
    if (ctoken.empty() || ctoken != state.landingToken ||
        cookie_value(request.header("Cookie"), "ctoken") != state.landingToken) {
        return failure("非法请求");
    }
    const FakeCoupon* coupon = nullptr;
    const FakeGoods* goods = nullptr;
    const std::string activityId = formField(request.query, "activityId");
    if (!activityId.empty()) {
        goods = state.findGoods(formField(request.query, "itemId"));
        for (const FakeCoupon& c : state.coupons) {
            if (goods != nullptr && c.activityId == activityId && c.sellerId == goods->sellerId)
                coupon = &c;
        }
    } else {
        const std::string key = formField(request.query, "e");
        for (const FakeCoupon& c : state.coupons) {
            if (!key.empty() && c.landingKey == key)
                coupon = &c;
        }
        if (coupon != nullptr)
            goods = goodsOfSeller(state, coupon->sellerId);
    }
    if (coupon == nullptr || goods == nullptr)
        return failure("该优惠券不存在或者已经过期");
    return orderedAnswer(ordered_json{{"success", true},
                                      {"message", ""},
                                      {"result",
                                       {{"amount", numberOrText(coupon->value)},
                                        {"couponRemain", numberOrText(coupon->remaining)},
                                        {"item",
                                         {{"itemId", numberOrText(goods->itemId)},
                                          {"title", goods->title},
                                          {"discountPrice", numberOrText(goods->zkPrice)},
                                          {"sellerId", numberOrText(goods->sellerId)}}}}}});
}

constexpr std::string_view kShareApi = "mtop.taobao.wireless.share.password.getpasswordshareinfo";
constexpr std::string_view kH5AppKey = "85129792";

CannedResponse shareInfo(const RecordedRequest& request, MarketplaceState& state) {
    std::string callback = formField(request.query, "callback");
    if (callback.empty())
        callback = "callback";
    const auto answer = [&](std::string ret, ordered_json data) {
        const ordered_json body{{"api", kShareApi},
                                {"data", std::move(data)},
                                {"ret", ordered_json::array({std::move(ret)})},
                                {"v", "1.0"}};
        return page(callback + "(" + body.dump() + ")", "application/javascript;charset=UTF-8");
    };
    const std::string appKey = formField(request.query, "appKey");
    if (formField(request.query, "api") != kShareApi || formField(request.query, "v") != "1.0")
        return answer("FAIL_SYS_API_NOT_FOUNDED::请求API不存在", ordered_json::object());
    if (appKey != kH5AppKey)
        return answer("FAIL_SYS_APPKEY_NOT_EXIST::AppKey不存在", ordered_json::object());

    // The token lives in the cookie "_m_h5_tk" as TOKEN_EXPIRY; without a
    // valid one the gateway hands out a fresh one and refuses the call.
    const std::string cookie = cookie_value(request.header("Cookie"), "_m_h5_tk");
    const std::string token = cookie.substr(0, cookie.find('_'));
    if (token != state.h5Token) {
        CannedResponse r = answer(
            cookie.empty() ? "FAIL_SYS_TOKEN_EMPTY::令牌为空" : "FAIL_SYS_TOKEN_ILLEGAL::令牌非法",
            ordered_json::object());
        r.headers.emplace_back(
            "Set-Cookie", "_m_h5_tk=" + state.h5Token + "_1700003600000; Path=/; Max-Age=86400");
        r.headers.emplace_back("Set-Cookie",
                               "_m_h5_tk_enc=9b2e61f0c4d8a7e3; Path=/; Max-Age=86400");
        return r;
    }
    const std::string time = formField(request.query, "t");
    const std::string data = formField(request.query, "data");
    const std::string expected = md5Hex(token + "&" + time + "&" + appKey + "&" + data);
    if (time.empty() || formField(request.query, "sign") != expected)
        return answer("FAIL_SYS_ILLEGAL_ACCESS::非法请求", ordered_json::object());

    const json share = json::parse(data, nullptr, false);
    if (share.is_discarded() || !share.is_object() || !share.contains("url") ||
        !share["url"].is_string() || share.value("passwordType", "") != "tao" ||
        !share.contains("title") || !share["title"].is_string()) {
        return answer("FAIL_BIZ_PARAM_ERROR::参数错误", ordered_json::object());
    }
    return answer("SUCCESS::调用成功", ordered_json{{"content", share["title"].get<std::string>()},
                                                    {"password", state.sharePassword},
                                                    {"url", state.shareWakeUrl}});
}

// Query pairs, names and percent-decoded values, in the order sent.
std::vector<std::pair<std::string, std::string>> queryPairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    while (start < query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        const std::string_view pair = query.substr(start, end - start);
        const std::size_t eq = pair.find('=');
        const std::string name(pair.substr(0, eq));
        if (!name.empty())
            pairs.emplace_back(name, formField(pair, name));
        start = end + 1;
    }
    return pairs;
}

CannedResponse openPlatform(const RecordedRequest& request, MarketplaceState& state) {
    const auto error = [](int code, std::string message) {
        return jsonAnswer(
            json{{"error_response",
                  {{"code", code}, {"msg", std::move(message)}, {"request_id", "fake-router-1"}}}});
    };
    auto pairs = queryPairs(request.query);
    const std::string appKey = formField(request.query, "app_key");
    const FakeOpenApp* app = nullptr;
    for (const FakeOpenApp& a : state.openApps) {
        if (a.appKey == appKey)
            app = &a;
    }
    if (app == nullptr)
        return error(29, "Invalid app Key");
    if (formField(request.query, "sign_method") != "md5")
        return error(31, "Invalid sign method");
    // The open platform's MD5 signing: secret, every name and value but the
    // signature's in name order, secret.
    std::sort(pairs.begin(), pairs.end());
    std::string signed_ = app->secret;
    for (const auto& [name, value] : pairs) {
        if (name != "sign")
            signed_ += name + value;
    }
    signed_ += app->secret;
    if (formField(request.query, "sign") != asciiUpper(md5Hex(signed_)))
        return error(25, "Invalid signature");
    if (formField(request.query, "method") != "taobao.tbk.spread.get")
        return error(22, "Invalid method");

    // One address as an object, or a list of them.
    json requests = json::parse(formField(request.query, "requests"), nullptr, false);
    if (requests.is_object())
        requests = json::array({requests});
    if (requests.is_discarded() || !requests.is_array() || requests.empty())
        return error(41, "Invalid arguments:requests");
    json results = json::array();
    for (const json& r : requests) {
        const std::string url = r.is_object() ? r.value("url", "") : "";
        if (url.starts_with("http://") || url.starts_with("https://"))
            results.push_back({{"content", fakeShortLink(url)}, {"err_msg", "OK"}});
        else
            results.push_back({{"content", ""}, {"err_msg", "url is invalid"}});
    }
    return jsonAnswer(json{{"tbk_spread_get_response",
                            {{"results", {{"tbk_spread", results}}},
                             {"total_results", results.size()},
                             {"request_id", "fake-router-1"}}}});
}

CannedResponse relayDock(const RecordedRequest& request, MarketplaceState& state) {
    const auto error = [](std::string subMessage) {
        return jsonAnswer(json{{"error_response",
                                {{"code", 15},
                                 {"msg", "Remote service error"},
                                 {"sub_code", "isv.invalid-parameter"},
                                 {"sub_msg", std::move(subMessage)},
                                 {"request_id", "fake-relay-1"}}}});
    };
    if (request.method != "POST")
        return error("method not allowed");
    const std::string method = formField(request.body, "methodName");
    // The relay reads its form as GBK, the encoding of its callers.
    const json parameter =
        json::parse(gbkToUtf8(formField(request.body, "parameter")), nullptr, false);
    if (parameter.is_discarded() || !parameter.is_object())
        return error("parameter is not JSON");
    if (method == "taobao.tbk.data.report")
        return jsonAnswer(json{{"tbk_data_report_response", {{"request_id", "fake-relay-1"}}}});
    if (method != "taobao.wireless.share.tpwd.create")
        return error("unknown method");
    const std::string text = parameter.value("text", "");
    const std::string url = parameter.value("url", "");
    if (!state.relayUp)
        return error("service unavailable");
    if (text.empty() || !(url.starts_with("http://") || url.starts_with("https://")))
        return error("text or url is invalid");
    return jsonAnswer(json{{"wireless_share_tpwd_create_response",
                            {{"model", state.relayPassword}, {"request_id", "fake-relay-1"}}}});
}

}  // namespace

CannedResponse goodsSearchAnswer(const RecordedRequest& request, MarketplaceState& state) {
    return goodsSearch(request, state);
}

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
    m.on(h.publisher, "/common/code/getAuctionCode.json", auctionCode);
    m.on(h.landing, "/coupon/edetail", landingPage);
    m.on(h.landing, "/cp/coupon", landingCoupon);
    m.on(h.mobileApi, "/h5/" + std::string(kShareApi) + "/1.0/", shareInfo);
    m.on(h.openApi, "/router/rest", openPlatform);
    m.on(h.relay, "/taobao/dock", relayDock);
}

}  // namespace velmora::tools
