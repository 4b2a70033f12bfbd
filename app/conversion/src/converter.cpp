#include "velmora/conversion/converter.h"

#include "velmora/common/files.h"
#include "velmora/common/gbk.h"
#include "velmora/conversion/conditions.h"
#include "velmora/conversion/goods_info.h"
#include "velmora/conversion/recognition.h"
#include "velmora/conversion/templates.h"

namespace velmora::conversion {
namespace {

constexpr std::string_view kPicturePart = "imgurl=";
constexpr std::string_view kMonitorSource = "监控";

bool emptyOrZero(std::string_view text) {
    return text.empty() || text == "0";
}

}  // namespace

LinkStep defaultLinkStep() {
    return &convertLinks;
}

bool mentionsMarketplace(std::string_view text, const affiliate::MarketplaceEndpoints& endpoints) {
    // An empty domain is a role the deployment switched off, found nowhere.
    for (const std::string* domain : {&endpoints.marketDomain, &endpoints.mallDomain}) {
        if (!domain->empty() && text.find("." + *domain) != std::string_view::npos)
            return true;
    }
    return false;
}

std::string itemRecord(const affiliate::MarketplaceEndpoints& endpoints,
                       const ConversionResult& result) {
    std::string record = "itemId=" + result.itemId;
    record += "|originUrl=https://" + endpoints.itemHost + "/item.htm?id=" + result.itemId;
    record += "|tbkUrl=" + result.twoInOneShortUrl;
    record += "|itemTitle=" + result.title;
    record += "|itemDescription=" + (result.copyText.empty() ? result.title : result.copyText);
    record += "|tbCommand=" + result.taoPassword;
    return record;
}

Converter::Converter(ConverterServices services) : services_(std::move(services)) {
    if (!services_.web.roles)
        services_.web.roles = std::make_shared<affiliate::RoleNotice>(services_.log);
}

std::string Converter::convertOffer(std::string& offerText, std::string_view broadcastMode,
                                    std::string_view sourceKind, ConversionResult& result) {
    return convert(offerText, broadcastMode, sourceKind, result, nullptr);
}

std::string Converter::convertOfferWith(std::string& offerText, std::string_view broadcastMode,
                                        std::string_view sourceKind, ConversionResult& result,
                                        const WaitControl& control) {
    return convert(offerText, broadcastMode, sourceKind, result, &control);
}

std::string Converter::convert(std::string& offerText, std::string_view broadcastMode,
                               std::string_view sourceKind, ConversionResult& result,
                               const WaitControl* control) {
    try {
        return run(offerText, broadcastMode, sourceKind, result, control);
    } catch (...) {
        // The steps report failures as values; what still throws (memory
        // exhaustion) must not end the worker. The offer is not converted.
        services_.log.appendLog("转换失败！");
        return std::string(kStatusFailed);
    }
}

void Converter::rememberConverted(std::string_view itemId) {
    std::lock_guard lock(dedupeMutex_);
    form::FormModel& form = services_.form;
    const std::string before = form.text(ctl::编辑框_过滤重复);
    // A list whose last line lacks its line break (a hand-edited file) would
    // otherwise glue the new id onto the last one and lose both.
    std::string piece = (!before.empty() && !before.ends_with('\n')) ? "\r\n" : "";
    piece += std::string(itemId) + "\r\n";
    form.appendText(ctl::编辑框_过滤重复, piece);
    // A failed write loses only the file's copy; the box still holds the id.
    writeFileAtomic(services_.dedupeFile, utf8ToGbk(form.text(ctl::编辑框_过滤重复)));
}

bool removeLastIdLine(std::string& text, std::string_view itemId) {
    if (itemId.empty())
        return false;
    std::size_t lineEnd = text.size();  // after the line's break
    while (lineEnd > 0) {
        std::size_t contentEnd = lineEnd;
        if (text[contentEnd - 1] == '\n')
            --contentEnd;
        if (contentEnd > 0 && text[contentEnd - 1] == '\r')
            --contentEnd;
        const std::size_t lineBreak =
            contentEnd == 0 ? std::string::npos : text.rfind('\n', contentEnd - 1);
        const std::size_t lineBegin = lineBreak == std::string::npos ? 0 : lineBreak + 1;
        if (std::string_view(text).substr(lineBegin, contentEnd - lineBegin) == itemId) {
            text.erase(lineBegin, lineEnd - lineBegin);
            return true;
        }
        lineEnd = lineBegin;
    }
    return false;
}

void Converter::forgetConverted(std::string_view itemId) {
    if (itemId.empty())
        return;
    std::lock_guard lock(dedupeMutex_);
    form::FormModel& form = services_.form;
    std::string text = form.text(ctl::编辑框_过滤重复);
    // The last line that is the id: the one this conversion added.
    if (!removeLastIdLine(text, itemId))
        return;
    form.setText(ctl::编辑框_过滤重复, text);
    writeFileAtomic(services_.dedupeFile, utf8ToGbk(text));
}

std::string Converter::run(std::string& offerText, std::string_view broadcastMode,
                           std::string_view sourceKind, ConversionResult& result,
                           const WaitControl* control) {
    form::FormModel& form = services_.form;
    const form::OperationLog& log = services_.log;
    const WebContext& web = services_.web;
    const affiliate::MarketplaceEndpoints& endpoints = web.endpoints;
    const bool broadcast = broadcastMode == kModeBroadcast;
    const ConditionContext conditions{form, log, services_.clock, control, broadcast};
    const auto stop = [&](std::string_view logLine, std::string_view status) {
        log.appendLog(logLine);
        conditions.pause();
        return std::string(status);
    };

    const std::vector<std::string> keywords = excludeKeywords(form);
    const bool monitor = form.checked(ctl::选择框_长图和短标题) && sourceKind == kMonitorSource;

    // The offer's own picture travels after "imgurl=" and wins over the
    // search's picture at the end.
    std::string offerPicture;
    const auto cutPicture = [&] {
        const std::size_t at = offerText.find(kPicturePart);
        if (at == std::string::npos)
            return false;
        offerPicture = offerText.substr(at + kPicturePart.size());
        offerText.erase(at);
        return true;
    };

    if (!mentionsMarketplace(offerText, endpoints)) {
        if (monitor && form.checked(ctl::选择框_发无链信息)) {
            if (cutPicture())
                result.pictureUrl = offerPicture;
            result.wechatText = offerText;
            return std::string(kStatusTextOnly);
        }
        return stop("没有找到任何淘客或商品链接，请检查！", kStatusNoLink);
    }
    cutPicture();

    const Recognition recognised =
        monitor ? recognizeMonitor(offerText, endpoints) : recognizePlain(offerText, endpoints);
    const std::string& itemId = recognised.itemId;
    const std::string& activityId = recognised.activityId;
    result.itemId = itemId;
    result.copyText = recognised.copyText;
    if (monitor)
        result.shortTitle = recognised.shortTitle;
    if (itemId.empty())
        return stop("没有找到商品链接，请检查！", kStatusNoLink);

    if (std::string word = checkDuplicate(conditions, itemId); !word.empty())
        return word;

    if (!affiliate::checkSession(endpoints, services_.cookies, services_.session, web.roles.get()))
        return stop("阿里妈妈掉线啦！", kStatusSessionLost);
    const GoodsFacts facts = searchGoods(web, searchAddress(endpoints, itemId));
    result.title = facts.title;
    result.pictureUrl = pictureUrlOf(facts);
    result.price = facts.zkPrice;
    result.freeShipping = facts.freeShipping;
    result.monthlySales = facts.biz30day;
    if (emptyOrZero(result.price) || result.pictureUrl.empty()) {
        conditions.pause();
        return std::string(kStatusAnomaly);
    }

    if (std::string word = checkShopScore(conditions, fetchShopScore(web, itemId)); !word.empty())
        return word;

    std::string couponValue;
    if (!activityId.empty()) {
        log.appendLog("正在访问并获取优惠券信息...");
        result.couponPageUrl = couponPageUrl(endpoints, facts.sellerId, activityId);
        const CouponInfo coupon = fetchCouponInfo(web, result.couponPageUrl);
        couponValue = coupon.couponValue;
        result.couponValue = coupon.couponValue;
        result.couponRemaining = coupon.couponRemaining;
        result.couponTaken = coupon.couponTaken;
        if (std::string word = checkCouponCount(conditions, activityId, coupon.couponRemaining);
            !word.empty())
            return word;
    }
    if (couponValue.empty())
        couponValue = facts.couponAmount;
    result.couponValue = couponValue;

    if (std::string word = checkCouponRatio(conditions, couponValue, result.price); !word.empty())
        return word;
    result.afterCouponPrice = afterCouponPrice(result.price, couponValue);
    if (std::string word = checkPriceRange(conditions, result.afterCouponPrice); !word.empty())
        return word;
    if (std::string word = checkMallOnly(conditions, facts.userType); !word.empty())
        return word;
    if (std::string word = checkSales(conditions, result.monthlySales); !word.empty())
        return word;

    const CampaignContext campaignContext{web, services_.session, form, log};
    std::vector<CampaignRecord> campaigns =
        sortCampaigns(queryCampaigns(campaignContext, itemId, facts.eventRate,
                                     facts.hasTargetedCampaigns, facts.tkRate, facts.nick));
    if (!broadcast) {
        const bool targetedAllowed =
            !(activityId.empty() && couponValue == "0" && form.checked(ctl::选择框_群发条件));
        applyForBest(campaignContext, campaigns, itemId, targetedAllowed ? "1" : "0");
        fillCampaignList(form, campaigns, result.afterCouponPrice);
    }
    log.appendLog("自动排序获取最高佣金...");

    std::string linkActivity = activityId;
    std::string_view couponFlag = "1";
    if (emptyOrZero(couponValue)) {
        log.appendLog(emptyOrZero(facts.couponAmount) ? "优惠券已失效，只转化单链接..."
                                                      : "联盟有券转化...");
        linkActivity.clear();
        couponFlag = "0";
    }
    // The step fills the links it makes; whatever the caller's result held
    // before must not pass for them in the checks below.
    for (std::string* link : {&result.wechatClickUrl, &result.qqClickUrl, &result.wakeUrl,
                              &result.taoPassword, &result.twoInOneShortUrl})
        link->clear();
    int linked = 0;
    if (services_.links) {
        const LinkContext linkContext{
            web, services_.session, form, log, services_.defaultCredentials, nullptr};
        linked = services_.links(linkContext, campaigns, itemId, linkActivity, couponFlag,
                                 broadcastMode, result.title, result);
    }
    if (linked == -1 && broadcast) {
        conditions.pause();
        return std::string(kStatusLowCommission);
    }

    if (form.checked(ctl::选择框_QQ群发送) && result.qqClickUrl.empty())
        return stop("QQ转换失败！", kStatusQqLinkFailed);
    if (form.checked(ctl::选择框_微信群发送) && result.taoPassword.empty())
        return stop("微信转换失败！", kStatusPasswordFailed);
    if (result.qqClickUrl.empty() && result.taoPassword.empty() &&
        result.twoInOneShortUrl.empty() && result.wakeUrl.empty())
        return stop("转换失败！", kStatusFailed);

    if (std::string word =
            checkExcludeKeywords(conditions, keywords, result.title, result.copyText);
        !word.empty())
        return word;

    rememberConverted(itemId);
    log.appendLog("模板匹配...");
    if (monitor && !recognised.shortTitle.empty())
        result.title = recognised.shortTitle;
    // "imgurl=" with nothing after it names no picture; the search's stays.
    if (!offerPicture.empty())
        result.pictureUrl = offerPicture;
    result.wechatText = renderMessage(form, result, Channel::WeChat, *web.clock);
    result.qqText = renderMessage(form, result, Channel::QQ, *web.clock);

    if (result.copyText.empty())
        result.copyText = result.title;
    log.appendLog("商品链转化完成！");
    result.itemRecord = itemRecord(endpoints, result);
    return std::string(kStatusConverted);
}

}  // namespace velmora::conversion
