#pragma once

// Reading an offer text: which goods it promotes, which coupon activity it
// names and which line describes it. Click links and encrypted coupon links
// are resolved to the goods over the web; every failure is an empty id.

#include <string>
#include <string_view>

#include "velmora/affiliate/endpoints.h"

namespace velmora::conversion {

// Put in place of every goods link of a monitored message. Not a template
// placeholder: it is never replaced.
inline constexpr std::string_view kMonitorLinkMarker = "[二合一短-链]";

struct Recognition {
    std::string itemId;      // from the last link line; empty when none
    std::string activityId;  // from the last line that mentions an activity
    std::string copyText;    // the offer's descriptive line
    std::string shortTitle;  // monitored messages only: the first line without a link
};

// An offer collected or typed in.
Recognition recognizePlain(std::string_view offerText,
                           const affiliate::MarketplaceEndpoints& endpoints);

// A message relayed from a monitored group. Rewrites offerText: every goods
// link line becomes kMonitorLinkMarker and every activity line after the
// first line is deleted.
Recognition recognizeMonitor(std::string& offerText,
                             const affiliate::MarketplaceEndpoints& endpoints);

// The item page address a link leads to: the link itself when it carries
// "id=", otherwise the result of following an affiliate click link by hand.
// Empty when the link is not a marketplace link or any step fails.
std::string resolveItemUrl(std::string_view link, const affiliate::MarketplaceEndpoints& endpoints);

// The goods id behind an encrypted coupon landing link, asked of the landing
// host's coupon service. Empty on any failure.
std::string resolveLandingItem(std::string_view line,
                               const affiliate::MarketplaceEndpoints& endpoints);

// Whether a web address is one the recognition may request: http or https
// on a host inside the marketplace's or the mall's domain, or one of the
// configured click, item and landing hosts.
bool isMarketplaceUrl(std::string_view url, const affiliate::MarketplaceEndpoints& endpoints);

// The link a line holds: "http" and everything after the line's first
// "http", blanks removed. Just "http" when the line names none.
std::string cutLink(std::string_view line);

}  // namespace velmora::conversion
