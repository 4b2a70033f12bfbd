#include "velmora/conversion/conditions.h"

#include "velmora/common/numbers.h"
#include "velmora/conversion/conversion.h"

namespace velmora::conversion {
namespace {

constexpr std::string_view kFullWidthComma = "，";

std::vector<std::string> splitAt(std::string_view text, std::string_view separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (true) {
        const std::size_t hit = text.find(separator, from);
        if (hit == std::string_view::npos) {
            parts.emplace_back(text.substr(from));
            return parts;
        }
        parts.emplace_back(text.substr(from, hit - from));
        from = hit + separator.size();
    }
}

std::string stop(const ConditionContext& c, std::string_view logLine, std::string status,
                 bool pause) {
    c.log.appendLog(logLine);
    if (pause)
        c.pause();
    return status;
}

}  // namespace

bool ConditionContext::conditionsOn() const {
    return broadcast && form.checked(ctl::选择框_群发条件);
}

void ConditionContext::pause() const {
    clock.sleepFor(kStopPause, wait);
}

std::vector<std::string> splitKeywords(std::string_view text) {
    std::vector<std::string> keywords;
    if (text.find(',') != std::string_view::npos)
        keywords = splitAt(text, ",");
    if (text.find(kFullWidthComma) != std::string_view::npos)
        keywords = splitAt(text, kFullWidthComma);
    if (!text.empty() && keywords.empty())
        keywords.emplace_back(text);
    return keywords;
}

std::vector<std::string> excludeKeywords(const form::FormModel& form) {
    if (!form.checked(ctl::选择框_群发条件))
        return {};
    return splitKeywords(form.text(ctl::编辑框_排除关键词));
}

bool inDedupeList(std::string_view dedupeText, std::string_view itemId) {
    if (itemId.empty())
        return false;
    // Whole lines only: an id inside a longer id is another goods.
    std::size_t from = 0;
    while (from <= dedupeText.size()) {
        std::size_t end = dedupeText.find('\n', from);
        if (end == std::string_view::npos)
            end = dedupeText.size();
        std::string_view line = dedupeText.substr(from, end - from);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line == itemId)
            return true;
        from = end + 1;
    }
    return false;
}

std::string checkDuplicate(const ConditionContext& c, std::string_view itemId) {
    if (!c.form.checked(ctl::选择框_过滤重复商品) ||
        !inDedupeList(c.form.text(ctl::编辑框_过滤重复), itemId))
        return {};
    return stop(c, "此商品数据库中已存在，取消转化，已跳过！", std::string(kStatusDuplicate),
                false);
}

std::string checkShopScore(const ConditionContext& c, std::string_view score) {
    if (!c.conditionsOn() ||
        !definitelyLess(leadingDouble(score), leadingDouble(c.form.text(ctl::编辑框_DSR不低于))))
        return {};
    return stop(c, "DSR低于群发条件，已跳过！【群发条件设置】", std::string(kStatusLowDsr), true);
}

std::string checkCouponCount(const ConditionContext& c, std::string_view activityId,
                             std::string_view couponRemaining) {
    if (!c.conditionsOn() || activityId.empty() || couponRemaining.empty() ||
        leadingInt(couponRemaining) >= leadingInt(c.form.text(ctl::编辑框_优惠券张数)))
        return {};
    return stop(c, "优惠券剩余数量不足 ，已跳过！【群发条件设置】", std::string(kStatusFewCoupons),
                false);
}

std::string checkCouponRatio(const ConditionContext& c, std::string_view couponValue,
                             std::string_view price) {
    if (!c.conditionsOn())
        return {};
    // A price that reads as no number gives no ratio at all, rather than a
    // division by zero that would let the goods through.
    const double p = leadingDouble(price);
    const double ratio = p > 0 ? leadingDouble(couponValue) / p : 0.0;
    if (!definitelyLess(ratio, leadingDouble(c.form.text(ctl::编辑框_券面值比例)) / 100.0))
        return {};
    return stop(c, kStatusLowCouponRatio, std::string(kStatusLowCouponRatio), false);
}

std::string checkPriceRange(const ConditionContext& c, std::string_view afterCouponPrice) {
    if (!c.conditionsOn())
        return {};
    const double price = leadingDouble(afterCouponPrice);
    const std::string low = c.form.text(ctl::编辑框_价格低_群发);
    if (!low.empty() && definitelyLess(price, leadingDouble(low)))
        return stop(c, "价格低于群发条件，已跳过！【群发条件设置】", "价格低于" + low, true);
    const std::string high = c.form.text(ctl::编辑框_价格高_群发);
    if (!high.empty() && definitelyGreater(price, leadingDouble(high)))
        return stop(c, "价格高于群发条件，已跳过！【群发条件设置】", "价格高于" + high, true);
    return {};
}

std::string checkMallOnly(const ConditionContext& c, std::string_view userType) {
    if (!c.broadcast || !c.form.checked(ctl::选择框_C店商品) || userType != "0")
        return {};
    return stop(c, "此单不是天猫商品，已跳过！【群发条件设置】", std::string(kStatusNotMall), true);
}

std::string checkSales(const ConditionContext& c, std::string_view monthlySales) {
    if (!c.conditionsOn() ||
        leadingInt(monthlySales) >= leadingInt(c.form.text(ctl::编辑框_销量大于)))
        return {};
    return stop(c, "月销量低于群发条件，已跳过！【群发条件设置】", std::string(kStatusLowSales),
                true);
}

std::string checkCommission(const ConditionContext& c, std::string_view rate) {
    if (!c.conditionsOn() ||
        !definitelyLess(leadingDouble(rate), leadingDouble(c.form.text(ctl::编辑框_佣金大于))))
        return {};
    return stop(c, "佣金低于操作群发条件，已跳过！【群发条件设置】",
                std::string(kStatusLowCommission), true);
}

std::string checkExcludeKeywords(const ConditionContext& c,
                                 const std::vector<std::string>& keywords, std::string_view title,
                                 std::string_view copyText) {
    for (const std::string& keyword : keywords) {
        // An empty keyword (a doubled or trailing comma) would match every
        // offer and stop the whole broadcast.
        if (keyword.empty())
            continue;
        std::string word;
        if (title.find(keyword) != std::string_view::npos)
            word = "标题包含关键词【" + keyword + "】，已过滤！";
        else if (copyText.find(keyword) != std::string_view::npos)
            word = "文案包含关键词【" + keyword + "】，已过滤！";
        else
            continue;
        return stop(c, word, word, false);
    }
    return {};
}

}  // namespace velmora::conversion
