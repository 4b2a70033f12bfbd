#include "velmora/conversion/link_conversion.h"

#include <cstdio>

#include "velmora/common/cookies.h"
#include "velmora/common/crypto.h"
#include "velmora/common/http.h"
#include "velmora/common/json_path.h"
#include "velmora/common/numbers.h"
#include "velmora/common/text_ops.h"
#include "velmora/common/url.h"
#include "velmora/common/web_command.h"

namespace velmora::conversion {
namespace {

constexpr std::string_view kSource = "Velmora_velmoracn";
constexpr std::string_view kLowCommission = "佣金低于操作群发条件，已跳过！【群发条件设置】";
constexpr std::string_view kEventNotFound = "gen url item not found on call";

// The mobile web client's public identifier at the share service.
constexpr std::string_view kShareAppKey = "85129792";
constexpr std::string_view kShareApi = "mtop.taobao.wireless.share.password.getpasswordshareinfo";
constexpr std::string_view kShareSpm = "a311n.8189758.2192021.1001";
constexpr std::string_view kShareBiz = "mama-taobaolianmeng";

constexpr std::string_view kRelayHeaders =
    "Content-Type:application/json;charset=UTF-8 Accept:application/json, text/javascript, "
    "*/*; q=0.01";

struct Position {
    std::string siteId;
    std::string adzoneId;
    std::string pid;
};

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// An address whose host the deployment left empty names a switched-off
// service; it is never asked.
bool hostless(std::string_view url) {
    return url.starts_with("http:///") || url.starts_with("https:///");
}

std::string sessionGet(const LinkContext& c, std::string url) {
    if (hostless(url))
        return {};
    WebRequest request;
    request.url = std::move(url);
    return affiliate::fetchTextWithSession(c.session, request);
}

// The share service's requests go with the call's own cookie text.
std::string getText(std::string url, std::string& cookies) {
    if (hostless(url))
        return {};
    WebRequest request;
    request.url = std::move(url);
    request.cookies = cookies;
    std::string answer = web_fetch_text(request);
    cookies = request.cookies;
    return answer;
}

std::string getUtf8(std::string url, std::string& cookies) {
    if (hostless(url))
        return {};
    WebRequest request;
    request.url = std::move(url);
    request.cookies = cookies;
    const Bytes answer = web_fetch_bytes(request);
    cookies = request.cookies;
    return utf8_bytes_to_text(answer);
}

std::vector<std::string> splitAt(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

Position positionOf(const LinkContext& c, Channel channel, std::string_view broadcastMode) {
    if (broadcastMode == kModeWorkbench) {
        const std::string pid = c.form.text(ctl::编辑框_PID);
        if (!pid.empty()) {
            const std::vector<std::string> parts = splitAt(pid, '_');
            return {parts.size() > 2 ? parts[2] : "", parts.size() > 3 ? parts[3] : "", pid};
        }
    }
    if (channel == Channel::WeChat) {
        return {std::to_string(c.form.selectedValue(ctl::组合框_微信导购)),
                std::to_string(c.form.selectedValue(ctl::组合框_微信推广位)),
                c.session.wechatPid()};
    }
    return {std::to_string(c.form.selectedValue(ctl::组合框_通用导购)),
            std::to_string(c.form.selectedValue(ctl::组合框_通用推广位)), c.session.qqPid()};
}

std::string auctionCodeUrl(const LinkContext& c, std::string_view itemId, const Position& at,
                           LinkKind kind, bool retry) {
    const Clock& clock = *c.web.clock;
    const std::string token = c.session.token();
    std::string url = "http://" + c.web.endpoints.publisherHost +
                      "/common/code/getAuctionCode.json?auctionid=" + std::string(itemId) +
                      "&adzoneid=" + at.adzoneId + "&siteid=" + at.siteId;
    switch (kind) {
        case LinkKind::General: {
            url += "&scenes=1&t=" + msTimestamp(clock);
            url += "&_tb_token_=" + token;
            url += "&pvid=10_" + c.web.publicIp + "_17049_" + msTimestamp(clock);
            url += retry ? "&dx=1&src=" + std::string(kSource) : "&dx=1";
            break;
        }
        case LinkKind::Targeted:
            url += "&t=" + msTimestamp(clock);
            url += "&pvid=&_tb_token_=" + token + "&_input_charset=utf-8&dx=1";
            break;
        case LinkKind::Event:
            url += "&scenes=3&channel=tk_qqhd&t=" + msTimestamp(clock);
            url += "&_tb_token_=" + token;
            url += "&pvid=19_" + c.web.publicIp + "_362_" + msTimestamp(clock);
            break;
    }
    return url;
}

std::string landingAddress(const LinkContext& c, std::string_view activityId, std::string_view pid,
                           std::string_view itemId, std::string_view dx) {
    if (roleMissing(c.web, c.web.endpoints.landingHost, "LANDING_HOST"))
        return {};
    return "https://" + c.web.endpoints.landingHost +
           "/coupon/edetail?activityId=" + std::string(activityId) + "&pid=" + std::string(pid) +
           "&itemId=" + std::string(itemId) + "&src=" + std::string(kSource) + std::string(dx);
}

void logLinks(const LinkContext& c, const ChannelLinks& links) {
    c.log.appendLog("淘口令：" + links.taoPassword + " | 唤醒链接：" + links.wakeUrl +
                    " | 二合一短链：" + links.twoInOneShortUrl);
}

bool commissionTooLow(const LinkContext& c, const CampaignRecord& campaign,
                      std::string_view broadcastMode) {
    return c.form.checked(ctl::选择框_群发条件) && broadcastMode == kModeBroadcast &&
           definitelyLess(leadingDouble(campaign.commissionRate),
                          leadingDouble(c.form.text(ctl::编辑框_佣金大于)));
}

std::string compactJson(
    std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
    JsonDoc doc;
    for (const auto& [name, value] : members)
        json_set(doc, name, value);
    return json_serialize(doc);
}

// The share data percent-encoded; outside the title's JSON string "_" is
// sent as it is, which keeps a PID readable to the service.
std::string encodeShareData(const std::string& data, std::string_view title) {
    const std::string member = compactJson({{"title", title}});
    const std::string titleMember = member.substr(1, member.size() - 2);
    const std::size_t at = data.find(titleMember);
    const auto outside = [](std::string_view part) {
        return replaceAll(urlEncodeUtf8(part), "%5F", "_");
    };
    if (at == std::string::npos)
        return outside(data);
    const std::size_t value = at + std::string_view("\"title\":").size();
    const std::size_t end = at + titleMember.size();
    return outside(std::string_view(data).substr(0, value)) +
           urlEncodeUtf8(std::string_view(data).substr(value, end - value)) +
           outside(std::string_view(data).substr(end));
}

std::string shareSignature(std::string_view token, std::string_view time, std::string_view data) {
    const std::string text = std::string(token) + "&" + std::string(time) + "&" +
                             std::string(kShareAppKey) + "&" + replaceAll(data, "\r\n", "\n");
    return md5Hex(text);
}

std::string shareCallUrl(const LinkContext& c, std::string_view callback, std::string_view time,
                         std::string_view sign, std::string_view encodedData) {
    return "http://" + c.web.endpoints.mobileApiHost + "/h5/" + std::string(kShareApi) +
           "/1.0/?v=1.0&api=" + std::string(kShareApi) + "&appKey=" + std::string(kShareAppKey) +
           "&t=" + std::string(time) + "&callback=" + std::string(callback) +
           "&type=jsonp&sign=" + std::string(sign) + "&data=" + std::string(encodedData);
}

// Entries "appkey|appsecret": the deployment's default list while the
// session holds none.
std::vector<std::string> credentialEntries(const LinkContext& c) {
    std::vector<std::string> entries = c.session.openPlatformCredentials();
    if (!entries.empty())
        return entries;
    JsonDoc doc;
    json_parse(doc, c.defaultCredentials);
    for (std::size_t i = 0; i < json_count(doc, "list"); ++i) {
        const std::string at = "list[" + std::to_string(i) + "].";
        const std::string key = json_get(doc, at + "appkey");
        if (!key.empty())
            entries.push_back(key + "|" + json_get(doc, at + "appsecret"));
    }
    return entries;
}

std::size_t pick(const LinkContext& c, std::size_t count) {
    std::uniform_int_distribution<std::size_t> any(0, count - 1);
    if (c.random != nullptr)
        return any(*c.random);
    std::mt19937 fresh;
    try {
        fresh.seed(std::random_device{}());
    } catch (...) {
        fresh.seed(
            static_cast<std::mt19937::result_type>(c.web.clock->now().time_since_epoch().count()));
    }
    return any(fresh);
}

}  // namespace

LinkKind linkKindOf(std::string_view campaignName) {
    if (campaignName == kEventCampaignName)
        return LinkKind::Event;
    if (campaignName == kGeneralCampaignName)
        return LinkKind::General;
    return LinkKind::Targeted;
}

int convertLinks(const LinkContext& context, const std::vector<CampaignRecord>& campaigns,
                 std::string_view itemId, std::string_view activityId, std::string_view couponFlag,
                 std::string_view broadcastMode, std::string_view title, ConversionResult& result) {
    const CampaignContext campaignContext{context.web, context.session, context.form, context.log};
    const auto convert = [&](LinkKind kind) {
        const ChannelLinks wechat = makeChannelLinks(context, itemId, kind, activityId,
                                                     Channel::WeChat, broadcastMode, title);
        result.wechatClickUrl = wechat.clickUrl;
        result.wakeUrl = wechat.wakeUrl;
        result.taoPassword = wechat.taoPassword;
        result.twoInOneShortUrl = wechat.twoInOneShortUrl;
        result.qqClickUrl =
            makeChannelLinks(context, itemId, kind, activityId, Channel::QQ, broadcastMode, title)
                .clickUrl;
    };

    bool done = false;
    for (std::size_t i = 0; i < campaigns.size(); ++i) {
        const CampaignRecord& c = campaigns[i];
        if (i == 0 && c.Properties == kManualApproval &&
            context.form.checked(ctl::选择框_申请最高计划)) {
            applyCampaign(campaignContext, c.CampaignID, c.ShopKeeperID, itemId);
        }
        if (c.Properties != kAutomaticApproval || done)
            continue;
        const LinkKind kind = linkKindOf(c.CampaignName);
        if (kind != LinkKind::Targeted) {
            done = true;
            if (commissionTooLow(context, c, broadcastMode)) {
                context.log.appendLog(kLowCommission);
                return -1;
            }
            convert(kind);
            continue;
        }
        if (couponFlag != "1")
            continue;
        if (c.applyStatus == kApplyNone) {
            if (applyCampaign(campaignContext, c.CampaignID, c.ShopKeeperID, itemId) != kApplied)
                continue;
            done = true;
            if (commissionTooLow(context, c, broadcastMode)) {
                context.log.appendLog(kLowCommission);
                continue;
            }
        } else {
            done = true;
            if (commissionTooLow(context, c, broadcastMode)) {
                context.log.appendLog(kLowCommission);
                return -1;
            }
        }
        convert(kind);
    }
    return 0;
}

ChannelLinks makeChannelLinks(const LinkContext& context, std::string_view itemId, LinkKind kind,
                              std::string_view activityId, Channel channel,
                              std::string_view broadcastMode, std::string_view title) {
    context.log.appendLog("取淘口令...");
    const Position at = positionOf(context, channel, broadcastMode);

    std::string dx = kind == LinkKind::Event ? "" : "&dx=1";
    const bool noPublisher =
        roleMissing(context.web, context.web.endpoints.publisherHost, "PUBLISHER_HOST");
    std::string answer =
        noPublisher ? "" : sessionGet(context, auctionCodeUrl(context, itemId, at, kind, false));
    if (kind == LinkKind::Event && contains(answer, kEventNotFound)) {
        answer = sessionGet(context, auctionCodeUrl(context, itemId, at, LinkKind::General, true));
        dx = "&dx=1";
    }
    JsonDoc platform;
    json_parse(platform, answer);
    ChannelLinks links;
    links.clickUrl = json_get(platform, "data.shortLinkUrl");
    if (channel == Channel::QQ)
        return links;

    if (!activityId.empty()) {
        const std::string landing = landingAddress(context, activityId, at.pid, itemId, dx);
        links.taoPassword = taoPasswordViaShareApi(context, landing, links.wakeUrl);
        links.twoInOneShortUrl = shortenLink(context, landing);
        if (links.taoPassword.empty())
            links.taoPassword = taoPasswordViaRelay(context, title, landing);
        if (links.taoPassword.empty() || links.taoPassword == "-1")
            links.taoPassword = json_get(platform, "data.taoToken");
        if (links.wakeUrl.empty())
            links.wakeUrl = json_get(platform, "data.couponShortLinkUrl");
        if (links.wakeUrl.empty())
            links.wakeUrl = links.clickUrl;
        logLinks(context, links);
        return links;
    }

    // Without a coupon of the offer's own, the platform's coupon if it found one.
    links.wakeUrl = json_get(platform, "data.couponShortLinkUrl");
    links.taoPassword = json_get(platform, "data.couponLinkTaoToken");
    if (!links.wakeUrl.empty() && !links.taoPassword.empty()) {
        links.twoInOneShortUrl = links.wakeUrl;
        context.log.appendLog("淘口令：" + links.taoPassword + " | 唤醒链接：" +
                              links.twoInOneShortUrl);
        return links;
    }
    links.wakeUrl = links.clickUrl;
    links.twoInOneShortUrl = links.clickUrl;
    if (links.taoPassword.empty())
        links.taoPassword = json_get(platform, "data.taoToken");
    if (links.taoPassword.empty())
        links.taoPassword = taoPasswordViaRelay(context, title, links.wakeUrl);
    if (links.taoPassword.empty() || links.taoPassword == "-1") {
        std::string unusedWake;
        links.taoPassword = taoPasswordViaShareApi(
            context, landingAddress(context, "", at.pid, itemId, dx), unusedWake);
    }
    logLinks(context, links);
    return links;
}

std::string taoPasswordViaShareApi(const LinkContext& context, std::string_view landingLink,
                                   std::string& wakeUrl) {
    wakeUrl.clear();
    // Without a host, each call fails as its request would.
    if (roleMissing(context.web, context.web.endpoints.landingHost, "LANDING_HOST")) {
        context.log.appendLog("优惠券已失效！");
        return {};
    }
    const std::string activityId = paramValue(landingLink, "activityId");
    const std::string pid = paramValue(landingLink, "pid");
    const std::string itemId = paramValue(landingLink, "itemId");
    const std::string dx = paramValue(landingLink, "dx");
    const std::string& landingHost = context.web.endpoints.landingHost;

    std::string cookies;
    getText(std::string(landingLink), cookies);
    const std::string ctoken = cookie_value(cookies, "ctoken");
    std::string couponUrl;
    if (!activityId.empty()) {
        couponUrl = "http://" + landingHost + "/cp/coupon?ctoken=" + ctoken +
                    "&activityId=" + activityId + "&pid=" + pid + "&itemId=" + itemId +
                    "&src=" + std::string(kSource) + "&dx=" + dx;
    } else {
        couponUrl = "https://" + landingHost + "/cp/coupon?ctoken=" + ctoken +
                    "&e=" + paramValue(landingLink, "e") + "&pid=" + pid + "&af=1&dx=" + dx;
    }
    const std::string coupon = getUtf8(std::move(couponUrl), cookies);
    if (!contains(coupon, "success\":true,")) {
        context.log.appendLog("优惠券已失效！");
        return {};
    }
    JsonDoc couponDoc;
    json_parse(couponDoc, coupon);
    const std::string title = json_get(couponDoc, "result.item.title") + "...  原价" +
                              json_get(couponDoc, "result.item.discountPrice") + "元，抢券立省" +
                              json_get(couponDoc, "result.amount") + "元";

    std::string shareUrl;
    std::string bizId(kShareBiz);
    if (!activityId.empty()) {
        shareUrl = "http://" + landingHost + "/coupon/edetail?activityId=" + activityId +
                   "&pid=" + pid + "&dx=" + dx + "&itemId=" + itemId;
    } else {
        shareUrl = std::string(landingLink);
        bizId += "&dx=" + dx;
    }
    shareUrl += "&spm=" + std::string(kShareSpm);
    const std::string data = compactJson({{"url", shareUrl},
                                          {"passwordType", "tao"},
                                          {"sourceType", "other"},
                                          {"title", title},
                                          {"bizId", bizId}});
    const std::string encoded = encodeShareData(data, title);

    if (roleMissing(context.web, context.web.endpoints.mobileApiHost, "MOBILE_API_HOST")) {
        context.log.appendLog("淘口令转化失败！");
        return {};
    }
    // The first call only makes the gateway hand out its token cookie.
    const Clock& clock = *context.web.clock;
    std::string time = msTimestamp(clock);
    getUtf8(shareCallUrl(context, "mtopjsonp1", time, shareSignature("", time, data), encoded),
            cookies);
    const std::string token = textBetween(cookies, "_m_h5_tk=", "_");
    time = msTimestamp(clock);
    const std::string answer = getUtf8(
        shareCallUrl(context, "mtopjsonp2", time, shareSignature(token, time, data), encoded),
        cookies);
    if (!contains(answer, "调用成功")) {
        context.log.appendLog("淘口令转化失败！");
        return {};
    }
    JsonDoc share;
    json_parse(share, textBetween(answer, "mtopjsonp2(", ")"));
    wakeUrl = json_get(share, "data.url");
    return json_get(share, "data.password");
}

std::string shortenLink(const LinkContext& context, std::string_view address) {
    const std::string& router = context.web.endpoints.openApiRouter;
    const std::vector<std::string> entries = credentialEntries(context);
    if (address.empty() || roleMissing(context.web, router, "OPEN_API_ROUTER") || entries.empty())
        return std::string(address);

    const LocalTime now = context.web.clock->localNow();
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%d-%02d-%02d %02d:%02d:%02d", now.year, now.month, now.day,
                  now.hour, now.minute, now.second);
    const std::string time = stamp;
    const std::string requests = compactJson({{"url", address}});

    const std::string& entry = entries[pick(context, entries.size())];
    const std::string appKey = entry.substr(0, entry.find('|'));
    const std::size_t bar = entry.rfind('|');
    const std::string secret = bar == std::string::npos ? std::string() : entry.substr(bar + 1);

    const std::string signedText = secret + "app_key" + appKey +
                                   "formatjsonmethodtaobao.tbk.spread.getpartner_idwo-mgtbbmmm"
                                   "requests" +
                                   requests + "sign_methodmd5timestamp" + time + "v2.0" + secret;
    const std::string sign = asciiUpper(md5Hex(utf8ToGbk(signedText)));

    WebRequest request;
    request.url = router + "?app_key=" + urlEncodeUtf8(appKey) +
                  "&method=taobao.tbk.spread.get&format=json&partner_id=wo-mgtbbmmm&requests=" +
                  urlEncodeUtf8(requests) + "&sign_method=md5&timestamp=" + urlEncodeUtf8(time) +
                  "&v=2.0&sign=" + sign;
    JsonDoc doc;
    json_parse(doc, web_fetch_text(request));
    std::string shortLink = json_get(doc, "tbk_spread_get_response.results.tbk_spread[0].content");
    return shortLink.empty() ? std::string(address) : shortLink;
}

std::string taoPasswordViaRelay(const LinkContext& context, std::string_view title,
                                std::string_view address) {
    const std::string& relayHost = context.web.endpoints.relayHost;
    if (title.empty() || address.empty() || roleMissing(context.web, relayHost, "RELAY_HOST"))
        return "-1";
    const std::string parameter = compactJson({{"text", title}, {"url", address}});
    const std::string root = "http://" + relayHost;
    std::string answer = web_command(root + "/taobao/dock", "POST", kRelayHeaders, root,
                                     "methodName=taobao.wireless.share.tpwd.create&parameter=" +
                                         urlEncodeGbk(parameter) + "&loginType=1");
    answer = replaceAll(replaceAll(answer, "\\", ""), "\"", "");
    std::string password = textBetween(answer, "model:", ",request_id");
    return password.empty() ? "-1" : password;
}

}  // namespace velmora::conversion
