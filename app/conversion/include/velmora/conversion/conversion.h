#pragma once

// What a conversion of one offer gives back, and the seam through which the
// send loop and the workbench ask for it.

#include <string>
#include <string_view>

#include "velmora/common/clock.h"

namespace velmora::conversion {

// Status words. Every other word a conversion returns names the condition
// that rejected the offer.
inline constexpr std::string_view kStatusConverted = "转化成功";
inline constexpr std::string_view kStatusTextOnly = "文案消息";
inline constexpr std::string_view kStatusSessionLost = "阿里妈妈掉线";
inline constexpr std::string_view kStatusNoLink = "无商品链接";
inline constexpr std::string_view kStatusDuplicate = "重复商品";
inline constexpr std::string_view kStatusAnomaly = "转换异常，跳过";
inline constexpr std::string_view kStatusLowDsr = "DSR低于条件";
inline constexpr std::string_view kStatusFewCoupons = "券数量低于条件";
inline constexpr std::string_view kStatusLowCouponRatio = "券面值比例低于条件！";
inline constexpr std::string_view kStatusNotMall = "非天猫商品";
inline constexpr std::string_view kStatusLowSales = "销量低于条件";
inline constexpr std::string_view kStatusLowCommission = "佣金低于条件";
inline constexpr std::string_view kStatusQqLinkFailed = "淘客链接转化失败";
inline constexpr std::string_view kStatusPasswordFailed = "淘口令获取失败";
inline constexpr std::string_view kStatusFailed = "转化失败";

// Broadcast modes: the send loop applies the broadcast conditions, the
// workbench does not.
inline constexpr std::string_view kModeBroadcast = "1";
inline constexpr std::string_view kModeWorkbench = "0";

// The two chat channels: messages, templates and promotion positions come
// in a WeChat and a QQ kind.
enum class Channel { WeChat, QQ };

// Every field is text; a conversion writes only the fields its path reaches,
// so callers pass a fresh result per offer.
struct ConversionResult {
    std::string itemId;
    std::string title;
    std::string shortTitle;
    std::string copyText;
    std::string pictureUrl;
    std::string price;
    std::string couponValue;
    std::string afterCouponPrice;
    std::string couponRemaining;
    std::string couponTaken;
    std::string freeShipping;
    std::string monthlySales;
    std::string couponPageUrl;
    std::string wechatClickUrl;
    std::string qqClickUrl;
    std::string wakeUrl;
    std::string taoPassword;
    std::string twoInOneShortUrl;
    std::string wechatText;
    std::string qqText;
    std::string itemRecord;
};

class OfferConverter {
  public:
    virtual ~OfferConverter() = default;
    // Converts the offer and returns its status word. May rewrite offerText.
    // Runs on the caller's worker thread, never on the window's.
    virtual std::string convertOffer(std::string& offerText, std::string_view broadcastMode,
                                     std::string_view sourceKind, ConversionResult& result) = 0;
    // The same on a worker with halt and end requests, which cut short the
    // pause a stopped conversion takes. A converter that never pauses need
    // not look at them.
    virtual std::string convertOfferWith(std::string& offerText, std::string_view broadcastMode,
                                         std::string_view sourceKind, ConversionResult& result,
                                         const WaitControl& /*control*/) {
        return convertOffer(offerText, broadcastMode, sourceKind, result);
    }
    // Takes a goods id that a successful conversion put into the dedupe list
    // out again: its offer stays queued and is to be sent later after all.
    virtual void forgetConverted(std::string_view /*itemId*/) {}
};

}  // namespace velmora::conversion
