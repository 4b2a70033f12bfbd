#include "velmora/conversion/templates.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "velmora/common/numbers.h"
#include "velmora/common/text_ops.h"

namespace velmora::conversion {
namespace {

using Field = std::string ConversionResult::*;

struct Placeholder {
    std::string_view token;
    Field field;
};

constexpr std::array<Placeholder, 12> kFirstPass{{
    {"[标题]", &ConversionResult::title},
    {"[文案]", &ConversionResult::copyText},
    {"[券面值]", &ConversionResult::couponValue},
    {"[现售价]", &ConversionResult::price},
    {"[券后价]", &ConversionResult::afterCouponPrice},
    {"[券剩余]", &ConversionResult::couponRemaining},
    {"[包邮]", &ConversionResult::freeShipping},
    {"[已领取]", &ConversionResult::couponTaken},
    {"[淘口令]", &ConversionResult::taoPassword},
    {"[唤醒链接]", &ConversionResult::wakeUrl},
    {"[券链接]", &ConversionResult::couponPageUrl},
    {"[二合一短链]", &ConversionResult::twoInOneShortUrl},
}};

constexpr std::array<form::ControlId, 16> kPlaceholderLabels{
    ctl::标签24, ctl::标签50, ctl::标签51, ctl::标签53, ctl::标签52, ctl::标签54,
    ctl::标签55, ctl::标签57, ctl::标签59, ctl::标签58, ctl::标签63, ctl::标签56,
    ctl::标签69, ctl::标签70, ctl::标签61, ctl::标签60,
};

// Every occurrence, left to right; the value put in is not searched again
// by the same step.
void replaceEvery(std::string& text, std::string_view token, std::string_view value) {
    std::size_t hit = findNoCase(text, token);
    while (hit != std::string::npos) {
        text.replace(hit, token.size(), value);
        hit = findNoCase(text, token, hit + value.size());
    }
}

template <typename... Args>
std::string format(const char* pattern, Args... args) {
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, pattern, args...);
    return n > 0 ? std::string(buffer, std::min<std::size_t>(n, sizeof buffer - 1)) : "";
}

}  // namespace

std::string renderTemplate(std::string_view templateText, const ConversionResult& values,
                           Channel channel, const Clock& clock) {
    std::string text(templateText);
    for (const Placeholder& p : kFirstPass)
        replaceEvery(text, p.token, values.*p.field);
    replaceEvery(text, "[二合一短链]", values.twoInOneShortUrl);
    replaceEvery(text, "[淘链接]",
                 channel == Channel::WeChat ? values.wechatClickUrl : values.qqClickUrl);
    replaceEvery(text, "[月销量]", values.monthlySales);
    if (findNoCase(text, "[发送时间]") != std::string::npos)
        replaceEvery(text, "[发送时间]", sendTimeText(clock.localNow()));
    return text;
}

std::string renderMessage(const form::FormModel& form, const ConversionResult& values,
                          Channel channel, const Clock& clock) {
    const form::ControlId box =
        channel == Channel::WeChat ? ctl::编辑框_微信模板 : ctl::编辑框_QQ群模板;
    return renderTemplate(form.text(box), values, channel, clock);
}

std::string afterCouponPrice(std::string_view price, std::string_view couponValue) {
    const float difference =
        static_cast<float>(leadingDouble(price)) - static_cast<float>(leadingDouble(couponValue));
    const double magnitude = std::fabs(static_cast<double>(difference)) + 1e-12;
    double rounded = std::floor(magnitude * 10.0 + 0.5) / 10.0;
    if (difference < 0)
        rounded = -rounded;
    // Figures too large for single precision have no price after coupon.
    if (!std::isfinite(rounded))
        return "0";
    // Adding zero turns a negative zero ("-0.04" rounded) into plain zero.
    return format("%.13g", rounded + 0.0);
}

std::string sendTimeText(const LocalTime& t) {
    std::string text = format("%d年%d月%d日", t.year, t.month, t.day);
    if (t.second != 0)
        text += format("%d时%d分%d秒", t.hour, t.minute, t.second);
    else if (t.minute != 0)
        text += format("%d时%d分", t.hour, t.minute);
    else if (t.hour != 0)
        text += format("%d时", t.hour);
    return text;
}

std::string couponPageUrl(const affiliate::MarketplaceEndpoints& endpoints,
                          std::string_view sellerId, std::string_view activityId) {
    if (activityId.empty())
        return {};
    std::string url = " http://" + endpoints.shopMobileHost + "/shop/coupon.htm?seller_id=";
    url += sellerId;
    url += "&activity_id=";
    url += activityId;
    return url;
}

int focusedTemplate(const form::FormModel& form) {
    return form.focusSerial(ctl::编辑框_QQ群模板) > form.focusSerial(ctl::编辑框_微信模板) ? 1 : 0;
}

void insertPlaceholder(form::FormModel& form, form::ControlId label) {
    if (std::find(kPlaceholderLabels.begin(), kPlaceholderLabels.end(), label) ==
        kPlaceholderLabels.end())
        return;
    const form::ControlId target =
        focusedTemplate(form) == 0 ? ctl::编辑框_微信模板 : ctl::编辑框_QQ群模板;
    form.noteFocus(target);
    form.replaceSelection(target, form.caption(label));
}

void resetTemplates(form::FormModel& form) {
    form.setText(ctl::编辑框_微信模板, std::string(kDefaultWechatTemplate));
    form.setText(ctl::编辑框_QQ群模板, std::string(kDefaultQqTemplate));
}

void registerTemplateHandlers(form::EventRouter& router, form::FormModel& form) {
    for (const form::ControlId label : kPlaceholderLabels)
        router.on(label, [&form, label] { insertPlaceholder(form, label); });
    router.on(ctl::按钮_重置模板, [&form] { resetTemplates(form); });
}

}  // namespace velmora::conversion
