#pragma once

// The marketer's own links for a recognised goods: the affiliate click link
// of each channel's promotion position, the coupon 2-in-1 landing link and
// its short form, the wake-up link and the tao-password.

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/affiliate/session_values.h"
#include "velmora/conversion/campaigns.h"
#include "velmora/conversion/conversion.h"
#include "velmora/conversion/web_context.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"

namespace velmora::conversion {

struct LinkContext {
    const WebContext& web;
    affiliate::SessionValues& session;
    form::FormModel& form;
    const form::OperationLog& log;
    // The deployment's default open-platform credentials, used while the
    // session holds none: {"list":[{"appkey":"...","appsecret":"..."}]}.
    std::string defaultCredentials;
    std::mt19937* random = nullptr;  // the credential pick; a fresh engine when null
};

// Walks the campaigns (sorted, best first), converts the first usable one
// for the WeChat and then the QQ position, and fills wechatClickUrl,
// qqClickUrl, wakeUrl, taoPassword and twoInOneShortUrl of the result.
// 0, or -1 when the commission condition rejected the campaign.
int convertLinks(const LinkContext& context, const std::vector<CampaignRecord>& campaigns,
                 std::string_view itemId, std::string_view activityId, std::string_view couponFlag,
                 std::string_view broadcastMode, std::string_view title, ConversionResult& result);

}  // namespace velmora::conversion
