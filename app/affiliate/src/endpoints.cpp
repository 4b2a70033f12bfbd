#include "velmora/affiliate/endpoints.h"

namespace velmora::affiliate {

MarketplaceEndpoints endpointsByRole(const std::function<std::string(std::string_view)>& valueOf) {
    MarketplaceEndpoints e;
    e.publisherHost = valueOf("PUBLISHER_HOST");
    e.affiliateCookieDomain = valueOf("AFFILIATE_COOKIE_DOMAIN");
    e.loginHost = valueOf("LOGIN_HOST");
    e.itemHost = valueOf("ITEM_HOST");
    e.mallItemHost = valueOf("MALL_ITEM_HOST");
    e.marketDomain = valueOf("MARKET_DOMAIN");
    e.mallDomain = valueOf("MALL_DOMAIN");
    e.shopMobileHost = valueOf("SHOP_MOBILE_HOST");
    e.clickHost = valueOf("CLICK_HOST");
    e.landingHost = valueOf("LANDING_HOST");
    e.mobileApiHost = valueOf("MOBILE_API_HOST");
    e.openApiRouter = valueOf("OPEN_API_ROUTER");
    e.relayHost = valueOf("RELAY_HOST");
    e.couponSiteHost = valueOf("COUPON_SITE_HOST");
    return e;
}

}  // namespace velmora::affiliate
