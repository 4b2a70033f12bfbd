#pragma once

// The commission campaigns of a goods on the affiliate platform: the shop's
// targeted campaigns, the event campaign and the general campaign, ordered
// by rate; applications for the best one; the list view that shows them.
//
// The goods-details view that also shows them (picture and labels filled
// from a list's selected row) belongs to the window's side and is not here.

#include <string>
#include <string_view>
#include <vector>

#include "velmora/affiliate/session_values.h"
#include "velmora/conversion/web_context.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"

namespace velmora::conversion {

inline constexpr std::string_view kEventCampaignName = "鹊桥计划";
inline constexpr std::string_view kEventCampaignId = "8888";
inline constexpr std::string_view kGeneralCampaignName = "通用计划";
inline constexpr std::string_view kGeneralCampaignId = "0000";

// applyStatus words.
inline constexpr std::string_view kApplyPending = "审核中";
inline constexpr std::string_view kApplyApproved = "已通过";
inline constexpr std::string_view kApplyNone = "未申请";

// Properties words: the shop approves applications by hand, or not.
inline constexpr std::string_view kManualApproval = "是";
inline constexpr std::string_view kAutomaticApproval = "否";

// applyCampaign's answers.
inline constexpr std::string_view kApplied = "1";
inline constexpr std::string_view kAppliedBefore = "-1";
inline constexpr std::string_view kApplyFailed = "0";

struct CampaignRecord {
    std::string itemId;
    std::string CampaignName;
    std::string CampaignID;
    std::string ShopKeeperID;
    std::string commissionRate;
    std::string Properties;
    std::string applyStatus;
    friend bool operator==(const CampaignRecord&, const CampaignRecord&) = default;
};

// Neither the event nor the general campaign.
bool isTargeted(const CampaignRecord& campaign);

// What the campaign steps use: the hosts, the session (whose cookie text
// every platform request updates), the form (application text, the
// "申请需要人工审核的计划" box) and the log.
struct CampaignContext {
    const WebContext& web;
    affiliate::SessionValues& session;
    form::FormModel& form;
    const form::OperationLog& log;
};

// The goods' campaigns: the targeted ones in the platform's order (asked for
// only when hasTargetedCampaigns is "1"), then the event campaign when
// eventRate is not empty, then the general campaign. A targeted campaign
// whose shop the marketer already joined is left on the platform, so the
// better one can be applied for.
std::vector<CampaignRecord> queryCampaigns(const CampaignContext& context, std::string_view itemId,
                                           std::string_view eventRate,
                                           std::string_view hasTargetedCampaigns,
                                           std::string_view tkRate, std::string_view nick);

// Highest rate first (single precision); equal rates keep their order.
std::vector<CampaignRecord> sortCampaigns(const std::vector<CampaignRecord>& campaigns);

// Applies for a targeted campaign: kApplied, kAppliedBefore or kApplyFailed,
// each with its log line.
std::string applyCampaign(const CampaignContext& context, std::string_view campaignId,
                          std::string_view shopKeeperId, std::string_view itemId);

// Over the sorted list: marks the first campaign usable without the shop's
// approval as "已通过", applying for a targeted one first when needed (only
// while targetedAllowed is "1"); with "申请需要人工审核的计划" ticked, also
// applies for a manually approved campaign on top.
void applyForBest(const CampaignContext& context, std::vector<CampaignRecord>& sorted,
                  std::string_view itemId, std::string_view targetedAllowed);

// rate × price ÷ 100, rounded to one decimal (halves away from zero).
std::string commissionAmount(std::string_view commissionRate, std::string_view afterCouponPrice);

// Replaces the rows of 超级列表框_计划 with the campaigns, in one change.
void fillCampaignList(form::FormModel& form, const std::vector<CampaignRecord>& sorted,
                      std::string_view afterCouponPrice);

}  // namespace velmora::conversion
