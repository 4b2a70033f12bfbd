#include "velmora/conversion/campaigns.h"

#include <cmath>
#include <cstdio>

#include "velmora/affiliate/web_services.h"
#include "velmora/common/http.h"
#include "velmora/common/json_path.h"
#include "velmora/common/numbers.h"
#include "velmora/common/url.h"

namespace velmora::conversion {
namespace {

std::string shortest(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.13g", value);
    return text;
}

float singlePrecision(std::string_view text) {
    return static_cast<float>(leadingDouble(text));
}

// Every byte as %XX, letters and digits too, as the joined-campaign search
// expects its nick.
std::string encodeEveryByte(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    }
    return out;
}

std::string publisherUrl(const CampaignContext& context, std::string_view pathAndQuery) {
    return "http://" + context.web.endpoints.publisherHost + std::string(pathAndQuery);
}

std::string sessionGet(const CampaignContext& context, std::string url) {
    WebRequest request;
    request.url = std::move(url);
    return affiliate::fetchTextWithSession(context.session, request);
}

std::string sessionPost(const CampaignContext& context, std::string url, std::string body,
                        std::string headers = {}) {
    WebRequest request;
    request.url = std::move(url);
    request.method = 1;
    request.body = std::move(body);
    request.headers = std::move(headers);
    return affiliate::fetchTextWithSession(context.session, request);
}

// Leaves the first campaign the platform lists as joined for the shop; true
// when the platform confirms.
bool leaveJoinedCampaign(const CampaignContext& context, std::string_view nick) {
    const Clock& clock = *context.web.clock;
    std::string url = publisherUrl(context, "/campaign/joinedCampaigns.json?toPage=1&status=2");
    url += "&nickname=" + encodeEveryByte(nick);
    url += "&perPageSize=40&t=" + msTimestamp(clock);
    url += "&pvid=&_tb_token_=" + context.session.token();
    url += "&_input_charset=utf-8";
    JsonDoc joined;
    json_parse(joined, sessionGet(context, std::move(url)));
    const std::string id = json_get(joined, "data.pagelist[0].id");

    std::string body = "pubCampaignid=" + id;
    body += "&t=" + msTimestamp(clock);
    body += "&pvid=&_tb_token_=" + context.session.token();
    return affiliate::platformWriteAccepted(sessionPost(
        context, publisherUrl(context, "/campaign/exitCampaign.json?"), std::move(body)));
}

std::vector<CampaignRecord> targetedCampaigns(const CampaignContext& context,
                                              std::string_view itemId, std::string_view nick) {
    const Clock& clock = *context.web.clock;
    std::string url = publisherUrl(context, "/pubauc/getCommonCampaignByItemId.json?itemId=");
    url += itemId;
    url += "&t=" + msTimestamp(clock);
    url += "&_tb_token_=" + context.session.token();
    url += "&pvid=10_" + context.web.publicIp + "_17049_" + msTimestamp(clock);
    JsonDoc doc;
    json_parse(doc, sessionGet(context, std::move(url)));

    std::vector<CampaignRecord> campaigns;
    // Only an array lists campaigns; an error object's members are none.
    const std::size_t count = json_get(doc, "data").starts_with('[') ? json_count(doc, "data") : 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string at = "data[" + std::to_string(i) + "].";
        const auto field = [&](std::string_view name) {
            return json_get(doc, at + std::string(name));
        };
        CampaignRecord c;
        c.itemId = std::string(itemId);
        c.CampaignName = field("CampaignName");
        c.CampaignID = field("CampaignID");
        c.ShopKeeperID = field("ShopKeeperID");
        // The platform's rate is read in single precision, and half a point
        // is kept back from it.
        c.commissionRate =
            shortest(static_cast<double>(singlePrecision(field("commissionRate"))) - 0.5);
        c.Properties = field("Properties");
        if (field("ExistStatus") == "1") {
            c.applyStatus = std::string(kApplyPending);
        } else if (field("Exist") == "0") {
            c.applyStatus = std::string(kApplyNone);
        } else {
            c.applyStatus = std::string(kApplyApproved);
            if (leaveJoinedCampaign(context, nick))
                c.applyStatus = std::string(kApplyNone);
        }
        campaigns.push_back(std::move(c));
    }
    return campaigns;
}

}  // namespace

bool isTargeted(const CampaignRecord& campaign) {
    return campaign.CampaignID != kEventCampaignId && campaign.CampaignID != kGeneralCampaignId;
}

std::vector<CampaignRecord> queryCampaigns(const CampaignContext& context, std::string_view itemId,
                                           std::string_view eventRate,
                                           std::string_view hasTargetedCampaigns,
                                           std::string_view tkRate, std::string_view nick) {
    context.log.appendLog("查询产品推广计划...");
    std::vector<CampaignRecord> campaigns;
    if (hasTargetedCampaigns == "1" &&
        !roleMissing(context.web, context.web.endpoints.publisherHost, "PUBLISHER_HOST"))
        campaigns = targetedCampaigns(context, itemId, nick);
    const auto fixed = [&](std::string_view name, std::string_view id, std::string_view rate) {
        campaigns.push_back({std::string(itemId), std::string(name), std::string(id), "",
                             std::string(rate), std::string(kAutomaticApproval),
                             std::string(kApplyApproved)});
    };
    if (!eventRate.empty())
        fixed(kEventCampaignName, kEventCampaignId, eventRate);
    fixed(kGeneralCampaignName, kGeneralCampaignId, tkRate);
    return campaigns;
}

std::vector<CampaignRecord> sortCampaigns(const std::vector<CampaignRecord>& campaigns) {
    std::vector<CampaignRecord> remaining = campaigns;
    std::vector<CampaignRecord> sorted;
    sorted.reserve(campaigns.size());
    while (remaining.size() > 1) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < remaining.size(); ++i) {
            if (singlePrecision(remaining[i].commissionRate) >
                singlePrecision(remaining[best].commissionRate)) {
                best = i;
            }
        }
        sorted.push_back(remaining[best]);
        for (auto it = remaining.begin(); it != remaining.end(); ++it) {
            if (it->CampaignID == sorted.back().CampaignID) {
                remaining.erase(it);
                break;
            }
        }
    }
    if (!remaining.empty())
        sorted.push_back(remaining.front());
    return sorted;
}

std::string applyCampaign(const CampaignContext& context, std::string_view campaignId,
                          std::string_view shopKeeperId, std::string_view itemId) {
    context.log.appendLog("申请定向计划...");
    if (roleMissing(context.web, context.web.endpoints.publisherHost, "PUBLISHER_HOST")) {
        context.log.appendLog("申请定向计划失败，请检查登录状态！");
        return std::string(kApplyFailed);
    }
    const Clock& clock = *context.web.clock;
    const std::string referer = "Referer: http://" + context.web.endpoints.publisherHost +
                                "/promo/search/index.htm?q=" + urlEncodeUtf8(itemId) +
                                "&_t=" + msTimestamp(clock);
    std::string body = "campId=" + std::string(campaignId);
    body += "&keeperid=" + std::string(shopKeeperId);
    body += "&applyreason=" + urlEncodeUtf8(context.form.text(ctl::编辑框_申请文案));
    body += "&t=" + msTimestamp(clock);
    body += "&_tb_token_=" + context.session.token();
    body += "&pvid=10_" + context.web.publicIp + "_427_" + msTimestamp(clock);

    const std::string answer =
        sessionPost(context, publisherUrl(context, "/pubauc/applyForCommonCampaign.json"),
                    std::move(body), referer);
    if (affiliate::platformWriteAccepted(answer)) {
        context.log.appendLog("申请定向计划成功！");
        return std::string(kApplied);
    }
    if (answer.find("已经申请过") != std::string::npos) {
        context.log.appendLog("此定向计划已经申请过，等待商家审核！");
        return std::string(kAppliedBefore);
    }
    context.log.appendLog("申请定向计划失败，请检查登录状态！");
    return std::string(kApplyFailed);
}

void applyForBest(const CampaignContext& context, std::vector<CampaignRecord>& sorted,
                  std::string_view itemId, std::string_view targetedAllowed) {
    const bool manualToo = context.form.checked(ctl::选择框_申请最高计划);
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        CampaignRecord& c = sorted[i];
        if (i == 0 && manualToo && c.Properties == kManualApproval &&
            applyCampaign(context, c.CampaignID, c.ShopKeeperID, itemId) == kApplied) {
            c.applyStatus = std::string(kApplyApproved);
            return;
        }
        if (c.Properties != kAutomaticApproval)
            continue;
        if (isTargeted(c)) {
            if (targetedAllowed != "1")
                continue;
            if (c.applyStatus == kApplyNone &&
                applyCampaign(context, c.CampaignID, c.ShopKeeperID, itemId) != kApplied) {
                continue;
            }
        }
        c.applyStatus = std::string(kApplyApproved);
        return;
    }
}

std::string commissionAmount(std::string_view commissionRate, std::string_view afterCouponPrice) {
    const double amount = leadingDouble(commissionRate) * leadingDouble(afterCouponPrice) / 100.0;
    const double rounded = std::round(amount * 10.0) / 10.0;
    return shortest(rounded == 0.0 ? 0.0 : rounded);
}

void fillCampaignList(form::FormModel& form, const std::vector<CampaignRecord>& sorted,
                      std::string_view afterCouponPrice) {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const CampaignRecord& c = sorted[i];
        rows.push_back({std::to_string(i + 1), c.CampaignName, c.commissionRate + "%",
                        commissionAmount(c.commissionRate, afterCouponPrice), c.applyStatus,
                        c.Properties});
    }
    form.list(ctl::超级列表框_计划).reset(std::move(rows));
}

}  // namespace velmora::conversion
