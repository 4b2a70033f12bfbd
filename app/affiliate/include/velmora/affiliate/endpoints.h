#pragma once

// The marketplace's and the affiliate platform's hosts, as the conversion and
// the session reach them. The deployment configuration fills them; an empty
// one means the deployment has switched that service off.

#include <functional>
#include <string>
#include <string_view>

namespace velmora::affiliate {

struct MarketplaceEndpoints {
    std::string publisherHost;          // PUBLISHER_HOST
    std::string affiliateCookieDomain;  // AFFILIATE_COOKIE_DOMAIN
    std::string loginHost;              // LOGIN_HOST
    std::string itemHost;               // ITEM_HOST
    std::string mallItemHost;           // MALL_ITEM_HOST
    std::string marketDomain;           // MARKET_DOMAIN
    std::string mallDomain;             // MALL_DOMAIN
    std::string shopMobileHost;         // SHOP_MOBILE_HOST
    std::string clickHost;              // CLICK_HOST
    std::string landingHost;            // LANDING_HOST
    std::string mobileApiHost;          // MOBILE_API_HOST
    std::string openApiRouter;          // OPEN_API_ROUTER, a full URL without a query
    std::string relayHost;              // RELAY_HOST
    std::string couponSiteHost;         // COUPON_SITE_HOST
};

// The hosts from a lookup by role name ("PUBLISHER_HOST", ...), such as the
// deployment configuration's.
MarketplaceEndpoints endpointsByRole(const std::function<std::string(std::string_view)>& valueOf);

}  // namespace velmora::affiliate
