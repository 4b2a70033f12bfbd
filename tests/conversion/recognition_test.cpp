#include "velmora/conversion/recognition.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "velmora/common/http.h"
#include "velmora/tools/fake_http.h"

namespace velmora::conversion {
namespace {

using tools::CannedResponse;
using tools::FakeHttpServer;
using tools::RecordedRequest;
using tools::redirectTo;

affiliate::MarketplaceEndpoints testEndpoints() {
    affiliate::MarketplaceEndpoints e;
    e.marketDomain = "mkt.test";
    e.mallDomain = "mall.test";
    e.itemHost = "item.mkt.test";
    e.mallItemHost = "detail.mall.test";
    e.shopMobileHost = "shop.m.mkt.test";
    e.clickHost = "click.mkt.test";
    e.landingHost = "coupons.mkt.test";
    return e;
}

struct PlainCase {
    const char* name;
    const char* offer;
    const char* itemId;
    const char* activityId;
    const char* copyText;
};

TEST(RecognizePlain, Table) {
    const PlainCase cases[] = {
        {"item link then description", "保温杯\r\nhttps://item.mkt.test/item.htm?id=123\r\n好用",
         "123", "", "好用"},
        {"mall item", "https://detail.mall.test/item.htm?id=77&sku=1", "77", "", ""},
        {"landing link decides",
         "https://item.mkt.test/item.htm?id=1\r\nhttps://coupons.mkt.test/coupon/"
         "?activityId=abc&itemId=2\r\n描述",
         "2", "abc", "描述"},
        {"landing link without id empties the id",
         "https://item.mkt.test/item.htm?id=1\r\nhttps://coupons.mkt.test/coupon/?activityId=abc",
         "", "abc", ""},
        {"coupon page after the link",
         "https://item.mkt.test/item.htm?id=5\r\nhttps://shop.m.mkt.test/c?activity_id=A\r\n"
         "【推荐理由】超值【推荐理由】",
         "5", "A", "超值"},
        {"a description naming the domain is a link line",
         "https://item.mkt.test/item.htm?id=5\r\n去mkt.test看看\r\n【推荐理由】超值", "", "",
         "【推荐理由】超值"},
        {"domain line at the end", "https://item.mkt.test/item.htm?id=5\r\n去mkt.test看看", "", "",
         ""},
        {"link last keeps the earlier copy",
         "https://item.mkt.test/item.htm?id=5\r\n描述一\r\nhttps://item.mkt.test/item.htm?id=6",
         "6", "", "描述一"},
        {"first id= inside pvid=", "https://item.mkt.test/item.htm?spm=a&pvid=9&id=5", "9", "", ""},
        {"coupon page only", "领券 https://shop.m.mkt.test/shop/coupon.htm?activity_id=xyz 点", "",
         "xyz", ""},
        {"later activity line empties the activity id",
         "https://coupons.mkt.test/c?activityId=abc&itemId=3\r\nactivity ends soon", "3", "",
         "activity ends soon"},
        {"activity id cut at a blank", "活动 coupons.mkt.test/x?activityId=a b&itemId=4", "4", "a",
         ""},
        {"no scheme, no request", "店铺 mkt.test/abc", "", "", ""},
        {"no link at all", "今日特价\r\n好物", "", "", ""},
    };
    for (const PlainCase& c : cases) {
        const Recognition r = recognizePlain(c.offer, testEndpoints());
        EXPECT_EQ(r.itemId, c.itemId) << c.name;
        EXPECT_EQ(r.activityId, c.activityId) << c.name;
        EXPECT_EQ(r.copyText, c.copyText) << c.name;
        EXPECT_EQ(r.shortTitle, "") << c.name;
    }
}

struct MonitorCase {
    const char* name;
    const char* offer;
    const char* rewritten;
    const char* itemId;
    const char* activityId;
    const char* shortTitle;
    const char* copyText;
};

TEST(RecognizeMonitor, Table) {
    const MonitorCase cases[] = {
        {"link and coupon page replaced",
         "超值好物\r\nhttps://item.mkt.test/item.htm?id=5\r\nhttps://shop.m.mkt.test/shop/"
         "coupon.htm?activity_id=A1&seller_id=9\r\n到手价9.9",
         "超值好物\r\n[二合一短-链]\r\n到手价9.9", "5", "A1", "超值好物", "到手价9.9"},
        {"two prices in the last line",
         "标题\r\nhttps://item.mkt.test/item.htm?id=5\r\n原价￥20 券后￥10",
         "标题\r\n[二合一短-链]\r\n原价￥20 券后￥10", "5", "", "标题", ""},
        {"one price in the last line", "标题\r\nhttps://item.mkt.test/item.htm?id=5\r\n券后￥10",
         "标题\r\n[二合一短-链]\r\n券后￥10", "5", "", "标题", "券后￥10"},
        {"coupon page first stays",
         "https://shop.m.mkt.test/c.htm?activity_id=A2\r\n标题\r\nhttps://item.mkt.test/"
         "item.htm?id=8",
         "https://shop.m.mkt.test/c.htm?activity_id=A2\r\n标题\r\n[二合一短-链]", "8", "A2", "标题",
         ""},
        {"link twice, empty last line",
         "\r\n抢\r\nhttps://item.mkt.test/item.htm?id=3\r\n再说一遍\r\nhttps://item.mkt.test/"
         "item.htm?id=3\r\n",
         "\r\n抢\r\n[二合一短-链]\r\n再说一遍\r\n[二合一短-链]\r\n", "3", "", "抢", ""},
        {"no link", "只是聊天", "只是聊天", "", "", "只是聊天", "只是聊天"},
    };
    for (const MonitorCase& c : cases) {
        std::string offer = c.offer;
        const Recognition r = recognizeMonitor(offer, testEndpoints());
        EXPECT_EQ(offer, c.rewritten) << c.name;
        EXPECT_EQ(r.itemId, c.itemId) << c.name;
        EXPECT_EQ(r.activityId, c.activityId) << c.name;
        EXPECT_EQ(r.shortTitle, c.shortTitle) << c.name;
        EXPECT_EQ(r.copyText, c.copyText) << c.name;
    }
}

TEST(MarketplaceUrl, OnlyMarketplaceHostsAreAsked) {
    const auto e = testEndpoints();
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://click.mkt.test/t?e=1", true},
        {"http://MKT.TEST:8080/x", true},
        {"https://a.b.mall.test", true},
        {"https://coupons.mkt.test/c", true},
        {"https://evilmkt.test/x", false},
        {"https://mkt.test.evil.example/x", false},
        {"https://evil.example/?u=mkt.test", false},
        {"https://mkt.test@evil.example/x", false},
        {"https://evil.example\\@mkt.test/x", false},
        {"http://127.0.0.1:80/mkt.test", false},
        {"ftp://mkt.test/x", false},
        {"http", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isMarketplaceUrl(c.url, e), c.allowed) << c.url;
    EXPECT_FALSE(isMarketplaceUrl("https://x.mkt.test/", affiliate::MarketplaceEndpoints{}));
}

// The click host, reached by name: requests go to a local fake server.
class ClickResolution : public testing::Test {
  protected:
    void SetUp() override {
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            unsetenv(name);
        ASSERT_TRUE(click.start());
        const std::string port = std::to_string(click.port());
        origin = "http://click.mkt.test:" + port;
        HttpSettings settings;
        settings.connectTo = {"click.mkt.test:" + port + ":127.0.0.1:" + port};
        setHttpSettings(settings);
    }
    void TearDown() override {
        // Stopped before the handlers' captures go.
        click.stop();
        setHttpSettings({});
    }

    // A long click link: the first answer points to an address carrying et,
    // the echo of et with that address as referrer points to the item.
    void scriptClick(std::string itemAddress) {
        click.on("/t", [this, itemAddress](const RecordedRequest& r) {
            if (r.query.find("ref=") == std::string::npos)
                return redirectTo(origin + "/js?tu=https%3A%2F%2Fx%2Fy%3Fet%3Dab%2525cd");
            return redirectTo(itemAddress);
        });
    }

    std::string longLink() const { return origin + "/t?e=" + std::string(60, 'Q'); }

    FakeHttpServer click;
    std::string origin;
};

TEST_F(ClickResolution, LongLinkTwoRequests) {
    scriptClick("https://detail.mall.test/item.htm?id=42&ali_trackid=1");
    EXPECT_EQ(resolveItemUrl(longLink(), testEndpoints()),
              "https://detail.mall.test/item.htm?id=42");
    const auto requests = click.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].query, "e=" + std::string(60, 'Q'));
    EXPECT_EQ(requests[0].header("Cookie"), "");
    EXPECT_EQ(requests[1].query, "e=" + std::string(60, 'Q') + "&ref=&et=ab%25cd");
    // The fake server reads the Referer percent-decoded.
    EXPECT_EQ(requests[1].header("Referer"), origin + "/js?tu=https://x/y?et=ab%25cd");
}

TEST_F(ClickResolution, ShortLinkThreeRequestsAndIdAtTheEnd) {
    scriptClick("https://item.mkt.test/item.htm?id=43");
    click.on("/s", redirectTo(longLink()));
    EXPECT_EQ(resolveItemUrl(origin + "/s", testEndpoints()),
              "https://item.mkt.test/item.htm?id=43");
    EXPECT_EQ(click.requests().size(), 3u);
}

TEST_F(ClickResolution, FromAnOfferLine) {
    scriptClick("https://item.mkt.test/item.htm?id=44&x=1");
    const Recognition r = recognizePlain(
        "标题\r\n领券 " + longLink().substr(0, 30) + " " + longLink().substr(30) + "\r\n描述",
        testEndpoints());
    EXPECT_EQ(r.itemId, "44");
    EXPECT_EQ(r.copyText, "描述");
}

TEST_F(ClickResolution, FailuresGiveNoAddress) {
    click.on("/none", CannedResponse{200, {}, "no redirect", "text/plain"});
    click.on("/s", redirectTo("https://evil.example/t?e=1"));
    click.on("/t", [this](const RecordedRequest& r) {
        if (r.query.find("ref=") == std::string::npos)
            return redirectTo(origin + "/js?et%3Dx");
        return redirectTo("https://item.mkt.test/item.htm?spm=1");
    });
    const auto e = testEndpoints();
    EXPECT_EQ(resolveItemUrl(origin + "/none?e=" + std::string(60, 'Q'), e), "");
    EXPECT_EQ(resolveItemUrl(origin + "/none", e), "");
    EXPECT_EQ(resolveItemUrl(origin + "/s", e), "");  // no hop off the marketplace
    EXPECT_EQ(resolveItemUrl(longLink(), e), "");     // the item address carries no id
    const std::size_t asked = click.requests().size();
    EXPECT_EQ(
        resolveItemUrl(
            "http://127.0.0.1:" + std::to_string(click.port()) + "/t?e=" + std::string(60, 'Q'), e),
        "");
    EXPECT_EQ(click.requests().size(), asked);
    // An address that already names an id costs nothing.
    EXPECT_EQ(resolveItemUrl("https://anything/?id=1", e), "https://anything/?id=1");
    EXPECT_EQ(click.requests().size(), asked);
}

// The landing host answers over HTTPS with a certificate of its own.
class LandingResolution : public testing::Test {
  protected:
    void SetUp() override {
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            unsetenv(name);
        ASSERT_TRUE(landing.start());
        endpoints.landingHost = "coupons.mkt.test:" + std::to_string(landing.port());
        HttpSettings settings;
        settings.connectTo = {landing.connectTo()};
        settings.extraCaFile = landing.caFile();
        setHttpSettings(settings);
        CannedResponse page;
        page.headers = {{"Set-Cookie", "ctoken=TOK1; Path=/"}, {"Set-Cookie", "t=9"}};
        page.body = "<html></html>";
        landing.on("/coupon/edetail", page);
    }
    void TearDown() override { setHttpSettings({}); }

    std::string line() const {
        return "领券：" + landing.origin() + "/coupon/edetail?e=EnC%3D&pid=mm_1_2_3";
    }

    FakeHttpServer landing{FakeHttpServer::Options{true, "coupons.mkt.test"}};
    affiliate::MarketplaceEndpoints endpoints = testEndpoints();
};

TEST_F(LandingResolution, AsksTheCouponServiceWithTheCtoken) {
    landing.on("/cp/coupon",
               CannedResponse{200,
                              {},
                              R"({"success":true,"result":{"item":{"itemId":888,"title":"杯"}}})",
                              "application/json;charset=UTF-8"});
    EXPECT_EQ(resolveLandingItem(line(), endpoints), "888");
    const auto requests = landing.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/coupon/edetail");
    EXPECT_EQ(requests[1].path, "/cp/coupon");
    EXPECT_EQ(requests[1].query, "ctoken=TOK1&e=EnC%3D&pid=mm_1_2_3&itemId=&af=1");
    EXPECT_NE(requests[1].header("Cookie").find("ctoken=TOK1"), std::string::npos);

    // The recogniser takes this shape for an encrypted landing link.
    EXPECT_EQ(recognizePlain(line() + "\r\n描述", endpoints).itemId, "888");
}

TEST_F(LandingResolution, AnswerWithoutSuccessGivesNothing) {
    landing.on(
        "/cp/coupon",
        CannedResponse{
            200, {}, R"({"success":false,"result":{"item":{"itemId":1}}})", "application/json"});
    EXPECT_EQ(resolveLandingItem(line(), endpoints), "");
    landing.on("/cp/coupon", CannedResponse{200, {}, R"(x"success":true,)", "text/plain"});
    EXPECT_EQ(resolveLandingItem(line(), endpoints), "");
}

}  // namespace
}  // namespace velmora::conversion
