#include "velmora/settings/marketplace.h"

namespace velmora {

affiliate::MarketplaceEndpoints marketplaceEndpoints(const DeploymentConfig& config) {
    auto role = [&](EndpointRole r) { return config.endpoint(r); };
    affiliate::MarketplaceEndpoints e;
    e.publisherHost = role(EndpointRole::PUBLISHER_HOST);
    e.affiliateCookieDomain = role(EndpointRole::AFFILIATE_COOKIE_DOMAIN);
    e.loginHost = role(EndpointRole::LOGIN_HOST);
    e.itemHost = role(EndpointRole::ITEM_HOST);
    e.mallItemHost = role(EndpointRole::MALL_ITEM_HOST);
    e.marketDomain = role(EndpointRole::MARKET_DOMAIN);
    e.mallDomain = role(EndpointRole::MALL_DOMAIN);
    e.shopMobileHost = role(EndpointRole::SHOP_MOBILE_HOST);
    e.clickHost = role(EndpointRole::CLICK_HOST);
    e.landingHost = role(EndpointRole::LANDING_HOST);
    e.mobileApiHost = role(EndpointRole::MOBILE_API_HOST);
    e.openApiRouter = role(EndpointRole::OPEN_API_ROUTER);
    e.relayHost = role(EndpointRole::RELAY_HOST);
    e.couponSiteHost = role(EndpointRole::COUPON_SITE_HOST);
    return e;
}

}  // namespace velmora
