#pragma once

// The marketer's broadcast conditions, one test per point of the conversion
// where it applies. Each test reads its settings from the form at the moment
// it runs. A passed test returns the empty text and does nothing else; a
// failed one writes its log line, takes its pause (where it has one) and
// returns its status word.

#include <string>
#include <string_view>
#include <vector>

#include "velmora/common/clock.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"

namespace velmora::conversion {

// The pause after a stop: short enough not to hold up the queue, long enough
// to keep a run of failures from hammering the platform.
inline constexpr Milliseconds kStopPause{3000};

// What every test needs. `wait` carries the worker's halt and end requests,
// which cut a pause short; the workbench passes none.
struct ConditionContext {
    const form::FormModel& form;
    const form::OperationLog& log;
    Clock& clock;
    const WaitControl* wait = nullptr;
    bool broadcast = true;  // the send loop converts; false on the workbench

    // The numeric conditions apply: 选择框_群发条件 ticked, broadcast mode.
    bool conditionsOn() const;
    void pause() const;
};

// The excluded keywords of 编辑框_排除关键词 while 选择框_群发条件 is
// ticked, else none. Built once per conversion.
std::vector<std::string> excludeKeywords(const form::FormModel& form);
// The splitting rule alone: at ASCII commas, or at full-width commas when the
// text has any (they win); a text without either is one keyword. Keywords are
// not trimmed.
std::vector<std::string> splitKeywords(std::string_view text);

// Whether the id is already a line of the dedupe list.
bool inDedupeList(std::string_view dedupeText, std::string_view itemId);

// In the order a conversion meets them.
std::string checkDuplicate(const ConditionContext& c, std::string_view itemId);
std::string checkShopScore(const ConditionContext& c, std::string_view score);
// Only offers with a coupon activity are tested; an empty count passes.
std::string checkCouponCount(const ConditionContext& c, std::string_view activityId,
                             std::string_view couponRemaining);
std::string checkCouponRatio(const ConditionContext& c, std::string_view couponValue,
                             std::string_view price);
// Against the price after coupon; an empty price box switches its bound off.
std::string checkPriceRange(const ConditionContext& c, std::string_view afterCouponPrice);
// 选择框_C店商品 needs no master switch, only broadcast mode.
std::string checkMallOnly(const ConditionContext& c, std::string_view userType);
std::string checkSales(const ConditionContext& c, std::string_view monthlySales);
// The first usable campaign's rate, in percent. Logs and pauses itself, so
// the caller only returns the word.
std::string checkCommission(const ConditionContext& c, std::string_view rate);
// The title is the search's own, before a short title replaces it. Any mode:
// the keyword list is empty while the switch is off.
std::string checkExcludeKeywords(const ConditionContext& c,
                                 const std::vector<std::string>& keywords, std::string_view title,
                                 std::string_view copyText);

}  // namespace velmora::conversion
