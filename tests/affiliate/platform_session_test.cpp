#include "velmora/affiliate/platform_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "velmora/tools/fake_marketplace.h"

namespace velmora::affiliate {
namespace {

using testing::HasSubstr;
using tools::FakeMarketplace;
using tools::MarketplaceRouting;
using tools::MarketplaceState;

// The send loop waits out a drop by checking the session until the cookie
// store holds a live one again; a re-login request only says so for now.
TEST(PlatformSession, ChecksTheStoreAndAsksForLoginInTheLog) {
    FakeMarketplace market;
    ASSERT_TRUE(market.start());
    MarketplaceRouting routing(market);
    MarketplaceEndpoints endpoints;
    endpoints.publisherHost = market.hosts().publisher;
    form::FormModel form;
    VirtualClock clock;
    form::OperationLog log(form, clock);
    TextCookieSource cookies("cookie2=live-session; _tb_token_=tok123");
    SessionValues values;
    PlatformSession session(endpoints, cookies, values, log);

    market.update([](MarketplaceState& s) { s.sessionLive = false; });
    EXPECT_FALSE(session.checkSession());
    session.requestRelogin();
    EXPECT_THAT(form.text(ctl::编辑框_运行日志), HasSubstr("正在重新登录阿里妈妈联盟中..."));
    EXPECT_EQ(market.requestsTo(market.hosts().publisher, "/myunion.htm").size(), 1u);

    market.update([](MarketplaceState& s) { s.sessionLive = true; });
    EXPECT_TRUE(session.checkSession());
    EXPECT_EQ(values.token(), "tok123");
}

TEST(EndpointsByRole, EachRoleToItsField) {
    const MarketplaceEndpoints e =
        endpointsByRole([](std::string_view role) { return "<" + std::string(role) + ">"; });
    EXPECT_EQ(e.publisherHost, "<PUBLISHER_HOST>");
    EXPECT_EQ(e.affiliateCookieDomain, "<AFFILIATE_COOKIE_DOMAIN>");
    EXPECT_EQ(e.loginHost, "<LOGIN_HOST>");
    EXPECT_EQ(e.itemHost, "<ITEM_HOST>");
    EXPECT_EQ(e.mallItemHost, "<MALL_ITEM_HOST>");
    EXPECT_EQ(e.marketDomain, "<MARKET_DOMAIN>");
    EXPECT_EQ(e.mallDomain, "<MALL_DOMAIN>");
    EXPECT_EQ(e.shopMobileHost, "<SHOP_MOBILE_HOST>");
    EXPECT_EQ(e.clickHost, "<CLICK_HOST>");
    EXPECT_EQ(e.landingHost, "<LANDING_HOST>");
    EXPECT_EQ(e.mobileApiHost, "<MOBILE_API_HOST>");
    EXPECT_EQ(e.openApiRouter, "<OPEN_API_ROUTER>");
    EXPECT_EQ(e.relayHost, "<RELAY_HOST>");
    EXPECT_EQ(e.couponSiteHost, "<COUPON_SITE_HOST>");
}

}  // namespace
}  // namespace velmora::affiliate
