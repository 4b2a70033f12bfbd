#pragma once

// The conversion of one offer, from its text to the goods facts, the
// marketer's own links and the two rendered messages. Every step that stops
// the conversion writes its log line, takes its pause where it has one and
// returns its status word; nothing is thrown.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/affiliate/check_session.h"
#include "velmora/affiliate/session_values.h"
#include "velmora/common/clock.h"
#include "velmora/conversion/campaigns.h"
#include "velmora/conversion/conversion.h"
#include "velmora/conversion/link_conversion.h"
#include "velmora/conversion/web_context.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"

namespace velmora::conversion {

// The link step, shaped as convertLinks.
using LinkStep = std::function<int(
    const LinkContext& context, const std::vector<CampaignRecord>& campaigns,
    std::string_view itemId, std::string_view activityId, std::string_view couponFlag,
    std::string_view broadcastMode, std::string_view title, ConversionResult& result)>;

// The real link step, convertLinks.
LinkStep defaultLinkStep();

// What a conversion works with. The application builds it from its own
// pieces: the form and log, the clock, the deployment's hosts and default
// credentials (web, defaultCredentials), the public address (web.publicIp),
// the session and the cookie store behind it, and the program home's
// "itemid.txt".
struct ConverterServices {
    form::FormModel& form;
    const form::OperationLog& log;
    Clock& clock;  // the pauses after a stop
    WebContext web;
    affiliate::SessionValues& session;
    const affiliate::CookieSource& cookies;
    std::string defaultCredentials;  // {"list":[{"appkey":"...","appsecret":"..."}]}
    std::filesystem::path dedupeFile;
    LinkStep links = defaultLinkStep();
};

// Takes the last line that is the id out of the dedupe list's text, with its
// line break; an earlier line of the same id stays. False when no line is it.
bool removeLastIdLine(std::string& text, std::string_view itemId);

class Converter final : public OfferConverter {
  public:
    explicit Converter(ConverterServices services);

    // Without halt and end requests: the workbench's conversion.
    std::string convertOffer(std::string& offerText, std::string_view broadcastMode,
                             std::string_view sourceKind, ConversionResult& result) override;
    // The send loop's conversion: its requests cut a pause short.
    std::string convertOfferWith(std::string& offerText, std::string_view broadcastMode,
                                 std::string_view sourceKind, ConversionResult& result,
                                 const WaitControl& control) override;
    // The id's last line goes from the dedupe box and its file in one step.
    void forgetConverted(std::string_view itemId) override;

  private:
    std::string convert(std::string& offerText, std::string_view broadcastMode,
                        std::string_view sourceKind, ConversionResult& result,
                        const WaitControl* control);
    std::string run(std::string& offerText, std::string_view broadcastMode,
                    std::string_view sourceKind, ConversionResult& result,
                    const WaitControl* control);
    void rememberConverted(std::string_view itemId);

    ConverterServices services_;
    // The dedupe box and its file change together, so that two conversions
    // finishing at once (send loop and workbench) never write an older text
    // over a newer one.
    std::mutex dedupeMutex_;
};

// The record handed on in the delivery report: itemId, originUrl, tbkUrl,
// itemTitle, itemDescription and tbCommand, key=value joined by "|", values
// as they are.
std::string itemRecord(const affiliate::MarketplaceEndpoints& endpoints,
                       const ConversionResult& result);

// Whether the text names the marketplace or the mall at all: a dot followed
// by either domain.
bool mentionsMarketplace(std::string_view text, const affiliate::MarketplaceEndpoints& endpoints);

}  // namespace velmora::conversion
