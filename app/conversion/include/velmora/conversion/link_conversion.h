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

// How the platform is asked for a campaign's link: the general campaign, a
// targeted one the marketer is in, or the event campaign.
enum class LinkKind { General = 0, Targeted = 1, Event = 2 };
LinkKind linkKindOf(std::string_view campaignName);

struct ChannelLinks {
    std::string clickUrl;
    std::string wakeUrl;
    std::string taoPassword;
    std::string twoInOneShortUrl;
};

// The channel's click link from the platform (the position of 编辑框_PID on
// the workbench when it holds one); for WeChat also the tao-password, the
// wake-up link and the 2-in-1 short link, each with its fallbacks. The QQ
// channel gives only the click link.
ChannelLinks makeChannelLinks(const LinkContext& context, std::string_view itemId, LinkKind kind,
                              std::string_view activityId, Channel channel,
                              std::string_view broadcastMode, std::string_view title);

// The tao-password of a coupon landing link from the mobile API's share
// service, and its wake-up link; both empty when the coupon or the call fails.
std::string taoPasswordViaShareApi(const LinkContext& context, std::string_view landingLink,
                                   std::string& wakeUrl);

// The open platform's short link of the address, or the address itself.
std::string shortenLink(const LinkContext& context, std::string_view address);

// The relay's tao-password for a title and an address, or "-1".
std::string taoPasswordViaRelay(const LinkContext& context, std::string_view title,
                                std::string_view address);

}  // namespace velmora::conversion
