#pragma once

// The WeChat and QQ message templates: rendering a conversion's values into
// them, the labels that insert placeholders, and the defaults.

#include <string>
#include <string_view>

#include "velmora/affiliate/endpoints.h"
#include "velmora/common/clock.h"
#include "velmora/conversion/conversion.h"
#include "velmora/form/events.h"
#include "velmora/form/form_model.h"

namespace velmora::conversion {

inline constexpr std::string_view kDefaultWechatTemplate =
    "[标题]\r\n【在售价:[现售价]】\r\n【券后价:[券后价]】\r\n[文案]\r\n【淘口令:[淘口令]】\r\n"
    "复制这条信息，打开手机淘宝即可领券购买\r\n领券下单：[二合一短链]";
inline constexpr std::string_view kDefaultQqTemplate =
    "[标题]\r\n【在售价:[现售价]】\r\n【券后价:[券后价]】\r\n领券下单：[二合一短链]\r\n[文案]";

// The message for one channel. Placeholders are replaced in a fixed order,
// each in the text as the earlier ones left it, ignoring letter case; a value
// the conversion did not obtain removes its placeholder. "[发送时间]" reads
// the clock.
std::string renderTemplate(std::string_view templateText, const ConversionResult& values,
                           Channel channel, const Clock& clock = systemClock());

// The channel's message from its template box as the box reads right now.
std::string renderMessage(const form::FormModel& form, const ConversionResult& values,
                          Channel channel, const Clock& clock = systemClock());

// Price minus coupon, worked in single precision as the marketer's figures
// always were, rounded half away from zero to one decimal: "29.9" and "5"
// give "24.9", "19.99" and "" give "20".
std::string afterCouponPrice(std::string_view price, std::string_view couponValue);

// The moment as "[发送时间]" shows it: "2024年3月5日9时7分" (zero parts at the
// end left out).
std::string sendTimeText(const LocalTime& time);

// " " followed by the phone coupon page of the seller's activity; empty
// without an activity.
std::string couponPageUrl(const affiliate::MarketplaceEndpoints& endpoints,
                          std::string_view sellerId, std::string_view activityId);

// 0 for the WeChat box, 1 for the QQ box: whichever last had the keyboard
// focus, the WeChat box when neither had it yet.
int focusedTemplate(const form::FormModel& form);

// Handler of a placeholder label: puts its caption into the focused
// template box in place of the selection. Other controls do nothing.
void insertPlaceholder(form::FormModel& form, form::ControlId label);

// Both boxes back to their default texts; nothing is saved.
void resetTemplates(form::FormModel& form);

// Hooks the placeholder labels and 按钮_重置模板 to the handlers above.
void registerTemplateHandlers(form::EventRouter& router, form::FormModel& form);

}  // namespace velmora::conversion
