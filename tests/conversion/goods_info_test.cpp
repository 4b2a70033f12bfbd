#include "velmora/conversion/goods_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "velmora/tools/fake_marketplace.h"

namespace velmora::conversion {
namespace {

using testing::MatchesRegex;
using testing::StartsWith;
using tools::CannedResponse;
using tools::FakeMarketplace;
using tools::MarketplaceRouting;
using tools::MarketplaceState;
using tools::RecordedRequest;

constexpr const char* kStamp = "1700000000123";
constexpr const char* kPhoneAgent =
    "Mozilla/5.0 (iPhone; U; CPU iPhone OS 4_3_3 like Mac OS X; en-us) AppleWebKit/533.17.9 "
    "(KHTML, like Gecko) Version/5.0.2 Mobile/8J2 Safari/6533.18.5";

class GoodsInfoTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(market_.start());
        routing_ = std::make_unique<MarketplaceRouting>(market_);
        web_.endpoints.publisherHost = market_.hosts().publisher;
        web_.endpoints.itemHost = market_.hosts().item;
        web_.endpoints.shopMobileHost = market_.hosts().shopMobile;
        web_.endpoints.couponSiteHost = market_.hosts().couponSite;
        web_.publicIp = "1.2.3.4";
        web_.clock = &clock_;
    }

    std::vector<RecordedRequest> sent(const std::string& host, const char* path) const {
        return market_.requestsTo(host, path);
    }

    FakeMarketplace market_;
    std::unique_ptr<MarketplaceRouting> routing_;
    VirtualClock clock_{TimePoint{std::chrono::milliseconds{1700000000123}}};
    WebContext web_;
};

TEST_F(GoodsInfoTest, SearchReadsTheFirstGoodsAndAsksAgainForFreeShipping) {
    const std::string address = searchAddress(web_.endpoints, "520001");
    EXPECT_EQ(address, "http://item.market.test/item.htm?id=520001");

    const GoodsFacts facts = searchGoods(web_, address);

    EXPECT_EQ(facts.title, "纯棉T恤");
    EXPECT_EQ(facts.pictUrl, "//img.market.test/i1/shirt.jpg");
    EXPECT_EQ(pictureUrlOf(facts), "//img.market.test/i1/shirt.jpg_480x480.jpg");
    EXPECT_EQ(facts.couponAmount, "10");
    EXPECT_EQ(facts.zkPrice, "59.9");
    EXPECT_EQ(facts.biz30day, "1234");
    EXPECT_EQ(facts.tkRate, "20.5");
    EXPECT_EQ(facts.sellerId, "7001");
    EXPECT_EQ(facts.userType, "1");
    EXPECT_EQ(facts.nick, "Mian棉");
    EXPECT_EQ(facts.hasTargetedCampaigns, "1");
    EXPECT_EQ(facts.eventRate, "25");
    EXPECT_EQ(facts.freeShipping, "包邮");

    const auto searches = sent(market_.hosts().publisher, "/items/search.json");
    ASSERT_EQ(searches.size(), 2u);
    const std::string query =
        std::string("q=http%3A%2F%2Fitem.market.test%2Fitem.htm%3Fid%3D520001") + "&_t=" + kStamp +
        "&auctionTag=&perPageSize=40&shopTag=&t=" + kStamp + "&pvid=10_1.2.3.4_5859_" + kStamp;
    EXPECT_EQ(searches[0].target, "/items/search.json?" + query);
    EXPECT_EQ(searches[1].target, "/items/search.json?" + query + "&freeShipment=1");
    for (const RecordedRequest& r : searches) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.headerCount("Cookie"), 0u);
    }
}

TEST_F(GoodsInfoTest, SearchOutcomes) {
    struct Case {
        const char* name;
        std::function<void(FakeMarketplace&)> setUp;
        std::string title;
        std::string hasTargeted;
        std::string freeShipping;
    };
    const Case cases[] = {
        {"free shipping", [](FakeMarketplace&) {}, "纯棉T恤", "1", "包邮"},
        {"no free shipping",
         [](FakeMarketplace& m) {
             m.update([](MarketplaceState& s) { s.goods[0].freeShipping = false; });
         },
         "纯棉T恤", "1", "不包邮"},
        {"no targeted campaigns",
         [](FakeMarketplace& m) {
             m.update([](MarketplaceState& s) { s.goods[0].targetedRateMapJson.clear(); });
         },
         "纯棉T恤", "0", "包邮"},
        {"unknown goods",
         [](FakeMarketplace& m) { m.update([](MarketplaceState& s) { s.goods.clear(); }); }, "", "",
         "不包邮"},
        // A second search that fails counts as free shipping.
        {"search broken",
         [](FakeMarketplace& m) {
             m.on(m.hosts().publisher, "/items/search.json",
                  [](const RecordedRequest&, MarketplaceState&) {
                      CannedResponse r;
                      r.status = 503;
                      return r;
                  });
         },
         "", "", "包邮"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        market_.update([](MarketplaceState& s) { s = tools::fixtureMarketplace(); });
        c.setUp(market_);
        const GoodsFacts facts = searchGoods(web_, searchAddress(web_.endpoints, "520001"));
        EXPECT_EQ(facts.title, c.title);
        EXPECT_EQ(facts.hasTargetedCampaigns, c.hasTargeted);
        EXPECT_EQ(facts.freeShipping, c.freeShipping);
        if (c.title.empty()) {
            EXPECT_EQ(facts.zkPrice, "");
            EXPECT_EQ(pictureUrlOf(facts), "");
        }
    }
}

TEST_F(GoodsInfoTest, AFailedFirstSearchIsNotAskedAgainForFreeShipping) {
    for (const int status : {503, 200}) {
        SCOPED_TRACE(status);
        market_.clearRequests();
        market_.on(market_.hosts().publisher, "/items/search.json",
                   [status](const RecordedRequest&, MarketplaceState&) {
                       CannedResponse r;
                       r.status = status;
                       r.body = status == 200 ? "{}" : "";
                       return r;
                   });
        const GoodsFacts facts = searchGoods(web_, searchAddress(web_.endpoints, "520001"));
        EXPECT_EQ(facts.freeShipping, "包邮");
        // An answer, even one without goods, still gets the second search.
        EXPECT_EQ(sent(market_.hosts().publisher, "/items/search.json").size(),
                  status == 200 ? 2u : 1u);
    }
}

TEST_F(GoodsInfoTest, ShopScoreIsTheLargerOfTheFirstTwoInEitherLayout) {
    struct Case {
        bool newerLayout;
        std::vector<std::string> scores;
        std::string expected;
    };
    const Case cases[] = {
        {true, {"4.8", "4.9", "4.7"}, "4.9"},
        {true, {"4.9", "4.8", "4.7"}, "4.9"},
        {false, {"4.7", "4.8", "5.0"}, "4.8"},
        {false, {"4.6"}, "4.6"},
        {true, {}, ""},
        {false, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.scores) + (c.newerLayout ? " newer" : " older"));
        market_.update([&c](MarketplaceState& s) {
            s.goods[0].newerShopLayout = c.newerLayout;
            s.goods[0].shopScores = c.scores;
        });
        EXPECT_EQ(fetchShopScore(web_, "520001"), c.expected);
    }
    EXPECT_EQ(fetchShopScore(web_, "999"), "");

    const auto pages = sent(market_.hosts().item, "/item.htm");
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(pages[0].target, "/item.htm?id=520001");
    EXPECT_EQ(pages[0].headerCount("Cookie"), 0u);
}

// The phone coupon page's address as a conversion hands it on: with a
// leading space.
std::string couponAddress(const FakeMarketplace& market, const char* sellerId,
                          const char* activityId) {
    return " http://" + market.hosts().shopMobile + "/shop/coupon.htm?seller_id=" + sellerId +
           "&activity_id=" + activityId;
}

TEST_F(GoodsInfoTest, PhonePageGivesTheCouponAndKeepsTheAddress) {
    std::string couponUrl = couponAddress(market_, "7001", "act1");
    const std::string original = couponUrl;

    const CouponInfo info = fetchCouponInfo(web_, couponUrl);

    EXPECT_EQ(info.couponValue, "10");
    EXPECT_EQ(info.couponRemaining, "8800");
    EXPECT_EQ(info.couponTaken, "1200");
    EXPECT_EQ(couponUrl, original);
    const auto pages = sent(market_.hosts().shopMobile, "/shop/coupon.htm");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].target, "/shop/coupon.htm?seller_id=7001&activity_id=act1");
    EXPECT_EQ(pages[0].header("User-Agent"), kPhoneAgent);
    EXPECT_EQ(pages[0].headerCount("Cookie"), 0u);
    EXPECT_TRUE(sent(market_.hosts().couponSite, "/tools/index/").empty());
}

TEST_F(GoodsInfoTest, LookupSiteStandsInAndTheAddressLosesItsSpaces) {
    std::string couponUrl = couponAddress(market_, "7002", "act2");

    const CouponInfo info = fetchCouponInfo(web_, couponUrl);

    EXPECT_EQ(info.couponValue, "5");
    EXPECT_EQ(info.couponRemaining, "300");
    EXPECT_EQ(info.couponTaken, "20");
    EXPECT_EQ(couponUrl,
              "http://shop.m.market.test/shop/coupon.htm?seller_id=7002&activity_id=act2");
    const auto lookups = sent(market_.hosts().couponSite, "/tools/index/");
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].method, "GET");
    EXPECT_THAT(lookups[0].target,
                MatchesRegex("/tools/index/\\?coupon=http%3A%2F%2Fshop%2Em%2Emarket%2Etest%2Fshop%"
                             "2Fcoupon%2Ehtm%3Fseller%5Fid%3D7002%26activity%5Fid%3Dact2"
                             "&ajax=cross[a-z0-9]{12}"));
}

TEST_F(GoodsInfoTest, CouponNobodyKnowsLeavesEverythingEmpty) {
    std::string couponUrl = couponAddress(market_, "7001", "gone");
    const CouponInfo info = fetchCouponInfo(web_, couponUrl);
    EXPECT_EQ(info.couponValue, "");
    EXPECT_EQ(info.couponRemaining, "");
    EXPECT_EQ(info.couponTaken, "");
    EXPECT_THAT(couponUrl, StartsWith("http://"));
}

TEST(RandomTokenTest, DigitsAboutOneThirdLettersTheRest) {
    std::mt19937 engine(20240601);
    EXPECT_EQ(randomToken(0, engine), "");
    const std::string token = randomToken(3000, engine);
    ASSERT_EQ(token.size(), 3000u);
    std::size_t digits = 0;
    for (const char c : token) {
        ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << c;
        digits += c >= '0' && c <= '9';
    }
    EXPECT_GT(digits, 850u);
    EXPECT_LT(digits, 1150u);
    EXPECT_EQ(randomToken(12).size(), 12u);
}

}  // namespace
}  // namespace velmora::conversion
