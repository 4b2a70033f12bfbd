#include "velmora/conversion/link_conversion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>

#include "velmora/common/crypto.h"
#include "velmora/tools/fake_account.h"
#include "velmora/tools/fake_marketplace.h"

namespace velmora::conversion {
namespace {

using testing::HasSubstr;
using testing::Not;
using tools::CannedResponse;
using tools::FakeMarketplace;
using tools::fakeShortLink;
using tools::MarketplaceRouting;
using tools::MarketplaceState;
using tools::RecordedRequest;
using Scheme = FakeMarketplace::Scheme;

constexpr const char* kStamp = "1700000000123";
constexpr const char* kAuctionPath = "/common/code/getAuctionCode.json";
constexpr const char* kSharePath =
    "/h5/mtop.taobao.wireless.share.password.getpasswordshareinfo/1.0/";
constexpr const char* kDefaultCredentials =
    R"({"list":[{"appkey":"07608992","appsecret":"5e0c7b39d24fa06e3b71c09d4a67f8e3"}]})";
constexpr const char* kTestApp = "23456789|9c1f0e5b7a3d4c2b8e6f1a0d5c3b7e9f";
constexpr const char* kLowCommission = "佣金低于操作群发条件，已跳过！【群发条件设置】";

// The 2-in-1 landing link of the fixture's shirt with its coupon, WeChat position.
constexpr const char* kLanding =
    "https://uland.market.test/coupon/edetail?activityId=act1&pid=mm_10_1001_2001"
    "&itemId=520001&src=Velmora_velmoracn&dx=1";

// The platform's links for the shirt: kind letter, goods, adzone.
std::string click(const std::string& code) {
    return "https://s.click.market.test/" + code;
}

CampaignRecord campaign(std::string name, std::string id, std::string rate,
                        std::string properties = "否", std::string status = "已通过") {
    return {"520001",        std::move(name),       std::move(id),    "9001",
            std::move(rate), std::move(properties), std::move(status)};
}
CampaignRecord general(std::string rate = "20.5") {
    return {"520001", "通用计划", "0000", "", std::move(rate), "否", "已通过"};
}
CampaignRecord event(std::string rate = "25") {
    return {"520001", "鹊桥计划", "8888", "", std::move(rate), "否", "已通过"};
}

class LinkConversionTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(market_.start());
        routing_ = std::make_unique<MarketplaceRouting>(market_);
        const auto& hosts = market_.hosts();
        web_.endpoints.publisherHost = hosts.publisher;
        web_.endpoints.landingHost = hosts.landing;
        web_.endpoints.mobileApiHost = hosts.mobileApi;
        web_.endpoints.openApiRouter = "https://" + hosts.openApi + "/router/rest";
        web_.endpoints.relayHost = hosts.relay;
        web_.publicIp = "1.2.3.4";
        web_.clock = &clock_;
        session_.setCookies("cookie2=live-session; _tb_token_=tok123");
        session_.setToken("tok123");
        session_.setOpenPlatformCredentials({kTestApp});
        tools::selectFixturePositions(form_, session_);
    }

    std::vector<RecordedRequest> sent(const std::string& host, const std::string& path,
                                      Scheme scheme = Scheme::Any) const {
        return market_.requestsTo(host, path, scheme);
    }
    std::vector<RecordedRequest> auctionRequests() const {
        return sent(market_.hosts().publisher, kAuctionPath);
    }
    std::string logText() const { return form_.text(ctl::编辑框_运行日志); }

    // The platform answers with the given data members only.
    void platformAnswers(std::string data) {
        market_.on(market_.hosts().publisher, kAuctionPath,
                   [data](const RecordedRequest&, MarketplaceState&) {
                       CannedResponse r;
                       r.body = R"({"data":)" + data + R"(,"ok":true})";
                       r.contentType = "application/json;charset=UTF-8";
                       return r;
                   });
    }

    FakeMarketplace market_;
    std::unique_ptr<MarketplaceRouting> routing_;
    VirtualClock clock_{TimePoint{std::chrono::milliseconds{1700000000123}}};
    WebContext web_;
    affiliate::SessionValues session_;
    form::FormModel form_;
    form::OperationLog log_{form_, clock_};
    std::mt19937 random_{7};
    LinkContext context_{web_, session_, form_, log_, kDefaultCredentials, &random_};
};

TEST_F(LinkConversionTest, CampaignWalk) {
    struct Case {
        const char* name;
        std::vector<CampaignRecord> campaigns;
        std::string couponFlag = "1";
        std::string mode = "1";
        bool conditions = false;
        std::string minimumRate = "10";
        bool applyManual = false;
        std::function<void(MarketplaceState&)> change = {};
        int expected = 0;
        std::string code = {};  // the platform link code of the converted campaign; empty: none
        std::vector<std::string> applied = {};
        bool lowLogged = false;
    };
    const Case cases[] = {
        {.name = "general", .campaigns = {general()}, .code = "g520001"},
        {.name = "event first", .campaigns = {event(), general()}, .code = "e520001"},
        {.name = "targeted freshly applied",
         .campaigns = {campaign("定向330", "330", "29.5", "否", "未申请"), general()},
         .code = "t520001",
         .applied = {"330"}},
        {.name = "targeted without a coupon is passed over",
         .campaigns = {campaign("定向330", "330", "29.5", "否", "未申请"), general()},
         .couponFlag = "0",
         .code = "g520001"},
        {.name = "targeted applied before (-1) is passed over",
         .campaigns = {campaign("定向332", "332", "19.5", "否", "未申请"), general()},
         .code = "g520001",
         .applied = {"332"}},
        {.name = "targeted application failing (0) is passed over",
         .campaigns = {campaign("定向999", "999", "40", "否", "未申请"), general()},
         .code = "g520001",
         .applied = {"999"}},
        {.name = "targeted already approved",
         .campaigns = {campaign("定向332", "332", "19.5", "否", "已通过"), general()},
         .code = "t520001"},
        {.name = "targeted waiting for the shop",
         .campaigns = {campaign("定向332", "332", "19.5", "否", "审核中"), general()},
         .code = "t520001"},
        {.name = "general below the commission",
         .campaigns = {general("9.5"), event("8")},
         .conditions = true,
         .expected = -1,
         .lowLogged = true},
        {.name = "within the tolerance passes",
         .campaigns = {general("10")},
         .conditions = true,
         .minimumRate = "10.00000005",
         .code = "g520001"},
        {.name = "low commission on the workbench",
         .campaigns = {general("9.5")},
         .mode = "0",
         .conditions = true,
         .code = "g520001"},
        {.name = "low commission with the conditions off",
         .campaigns = {general("9.5")},
         .code = "g520001"},
        {.name = "freshly applied targeted below the commission ends the walk with 0",
         .campaigns = {campaign("定向330", "330", "5", "否", "未申请"), general()},
         .conditions = true,
         .applied = {"330"},
         .lowLogged = true},
        {.name = "approved targeted below the commission stops",
         .campaigns = {campaign("定向332", "332", "5", "否", "已通过"), general()},
         .conditions = true,
         .expected = -1,
         .lowLogged = true},
        {.name = "manual campaign on top applied for, then the next usable one",
         .campaigns = {campaign("定向331", "331", "14.8", "是", "未申请"), general()},
         .applyManual = true,
         .change = [](MarketplaceState& s) { s.campaigns[1].existStatus = "0"; },
         .code = "g520001",
         .applied = {"331"}},
        {.name = "manual campaign on top left alone when not asked",
         .campaigns = {campaign("定向331", "331", "14.8", "是", "未申请"), general()},
         .code = "g520001"},
        {.name = "manual campaign lower down is never applied for",
         .campaigns = {general(), campaign("定向331", "331", "14.8", "是", "未申请")},
         .applyManual = true,
         .code = "g520001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        market_.update([](MarketplaceState& s) { s = tools::fixtureMarketplace(); });
        if (c.change)
            market_.update(c.change);
        market_.clearRequests();
        form_.setText(ctl::编辑框_运行日志, "");
        form_.setChecked(ctl::选择框_群发条件, c.conditions);
        form_.setText(ctl::编辑框_佣金大于, c.minimumRate);
        form_.setChecked(ctl::选择框_申请最高计划, c.applyManual);

        ConversionResult result;
        EXPECT_EQ(convertLinks(context_, c.campaigns, "520001", "", c.couponFlag, c.mode, "纯棉T恤",
                               result),
                  c.expected);

        if (c.code.empty()) {
            EXPECT_TRUE(auctionRequests().empty());
            EXPECT_EQ(result.wechatClickUrl, "");
            EXPECT_EQ(result.taoPassword, "");
        } else {
            EXPECT_EQ(result.wechatClickUrl, click(c.code + "x2001"));
            EXPECT_EQ(result.qqClickUrl, click(c.code + "x2002"));
            // The platform's own coupon makes the WeChat links.
            EXPECT_EQ(result.taoPassword, "￥c" + c.code + "x2001￥");
            EXPECT_EQ(result.wakeUrl, click("c" + c.code + "x2001"));
            EXPECT_EQ(result.twoInOneShortUrl, result.wakeUrl);
        }
        std::vector<std::string> applied;
        for (const RecordedRequest& r :
             sent(market_.hosts().publisher, "/pubauc/applyForCommonCampaign.json"))
            applied.push_back(tools::formField(r.body, "campId"));
        EXPECT_EQ(applied, c.applied);
        EXPECT_EQ(logText().find(kLowCommission) != std::string::npos, c.lowLogged);
    }
}

TEST_F(LinkConversionTest, AuctionCodeQueryPerLinkKind) {
    const std::string head =
        std::string(kAuctionPath) + "?auctionid=520001&adzoneid=2002&siteid=1002";
    const std::string generalQuery =
        head + "&scenes=1&t=" + kStamp + "&_tb_token_=tok123&pvid=10_1.2.3.4_17049_" + kStamp;
    struct Case {
        const char* name;
        LinkKind kind;
        bool eventFound;
        std::vector<std::string> targets;
        std::string clickUrl;
    };
    const Case cases[] = {
        {"general", LinkKind::General, true, {generalQuery + "&dx=1"}, click("g520001x2002")},
        {"targeted",
         LinkKind::Targeted,
         true,
         {head + "&t=" + kStamp + "&pvid=&_tb_token_=tok123&_input_charset=utf-8&dx=1"},
         click("t520001x2002")},
        {"event",
         LinkKind::Event,
         true,
         {head + "&scenes=3&channel=tk_qqhd&t=" + kStamp +
          "&_tb_token_=tok123&pvid=19_1.2.3.4_362_" + kStamp},
         click("e520001x2002")},
        {"event not found, asked again as general",
         LinkKind::Event,
         false,
         {head + "&scenes=3&channel=tk_qqhd&t=" + kStamp +
              "&_tb_token_=tok123&pvid=19_1.2.3.4_362_" + kStamp,
          generalQuery + "&dx=1&src=Velmora_velmoracn"},
         click("g520001x2002")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        market_.update([&c](MarketplaceState& s) { s.goods[0].eventLinkFound = c.eventFound; });
        market_.clearRequests();

        const ChannelLinks links =
            makeChannelLinks(context_, "520001", c.kind, "act1", Channel::QQ, "1", "纯棉T恤");

        EXPECT_EQ(links.clickUrl, c.clickUrl);
        EXPECT_EQ(links.taoPassword, "");
        std::vector<std::string> targets;
        for (const RecordedRequest& r : market_.requests()) {
            targets.push_back(r.target);
            EXPECT_EQ(r.header("Cookie"), "cookie2=live-session; _tb_token_=tok123");
        }
        EXPECT_EQ(targets, c.targets);
    }
}

TEST_F(LinkConversionTest, EventRetryAddsDxToTheLandingLink) {
    market_.update([](MarketplaceState& s) { s.goods[0].eventLinkFound = false; });
    makeChannelLinks(context_, "520001", LinkKind::Event, "act1", Channel::WeChat, "1", "纯棉T恤");
    ASSERT_EQ(auctionRequests().size(), 2u);
    const auto landing = sent(market_.hosts().landing, "/coupon/edetail");
    ASSERT_EQ(landing.size(), 1u);
    EXPECT_EQ(landing[0].query,
              "activityId=act1&pid=mm_10_1001_2001&itemId=520001&src=Velmora_velmoracn&dx=1");
}

TEST_F(LinkConversionTest, EventLandingLinkHasNoDx) {
    makeChannelLinks(context_, "520001", LinkKind::Event, "act1", Channel::WeChat, "1", "纯棉T恤");
    const auto landing = sent(market_.hosts().landing, "/coupon/edetail", Scheme::Https);
    ASSERT_EQ(landing.size(), 1u);
    EXPECT_EQ(landing[0].query,
              "activityId=act1&pid=mm_10_1001_2001&itemId=520001&src=Velmora_velmoracn");
}

TEST_F(LinkConversionTest, WeChatWithCouponTakesShareApiAndShortLink) {
    const ChannelLinks links = makeChannelLinks(context_, "520001", LinkKind::General, "act1",
                                                Channel::WeChat, "1", "纯棉T恤");

    EXPECT_EQ(links.clickUrl, click("g520001x2001"));
    EXPECT_EQ(links.taoPassword, "￥SHARE8888￥");
    EXPECT_EQ(links.wakeUrl, "https://m.market.test/h.share1");
    EXPECT_EQ(links.twoInOneShortUrl, fakeShortLink(kLanding));
    EXPECT_THAT(logText(), HasSubstr("取淘口令..."));
    EXPECT_THAT(logText(),
                HasSubstr("淘口令：￥SHARE8888￥ | 唤醒链接：https://m.market.test/h.share1"
                          " | 二合一短链：" +
                          fakeShortLink(kLanding)));

    std::vector<std::string> order;
    for (const RecordedRequest& r : market_.requests())
        order.push_back(tools::requestHost(r) + r.path);
    const auto& h = market_.hosts();
    EXPECT_EQ(order,
              (std::vector<std::string>{h.publisher + kAuctionPath, h.landing + "/coupon/edetail",
                                        h.landing + "/cp/coupon", h.mobileApi + kSharePath,
                                        h.mobileApi + kSharePath, h.openApi + "/router/rest"}));
    EXPECT_EQ(sent(h.landing, "/coupon/edetail", Scheme::Https).size(), 1u);
    EXPECT_EQ(sent(h.openApi, "/router/rest", Scheme::Https).size(), 1u);
    const auto coupon = sent(h.landing, "/cp/coupon", Scheme::Http);
    ASSERT_EQ(coupon.size(), 1u);
    EXPECT_EQ(coupon[0].query,
              "ctoken=ctk5f2a&activityId=act1&pid=mm_10_1001_2001&itemId=520001"
              "&src=Velmora_velmoracn&dx=1");
    // The share calls carry the landing cookies, never the session's.
    for (const RecordedRequest& r : sent(h.mobileApi, kSharePath))
        EXPECT_THAT(r.header("Cookie"), Not(HasSubstr("cookie2")));
    EXPECT_TRUE(sent(h.relay, "/taobao/dock").empty());
}

TEST_F(LinkConversionTest, WeChatWithCouponFallbacks) {
    struct Case {
        const char* name;
        std::function<void(MarketplaceState&)> change;
        std::vector<std::string> credentials;
        std::string password;
        std::string wake;
        std::string shortLink;
        std::size_t relayCalls;
    };
    const Case cases[] = {
        {"coupon gone: relay password, platform's coupon link",
         [](MarketplaceState& s) { s.coupons.clear(); },
         {kTestApp},
         "￥RELAY6666￥",
         click("cg520001x2001"),
         fakeShortLink(kLanding),
         1},
        {"relay down too: the platform's password",
         [](MarketplaceState& s) {
             s.coupons.clear();
             s.relayUp = false;
         },
         {kTestApp},
         "￥g520001x2001￥",
         click("cg520001x2001"),
         fakeShortLink(kLanding),
         1},
        {"no platform coupon: the click link wakes",
         [](MarketplaceState& s) {
             s.coupons.clear();
             s.goods[0].couponAmount = "0";
         },
         {kTestApp},
         "￥RELAY6666￥",
         click("g520001x2001"),
         fakeShortLink(kLanding),
         1},
        {"short link refused: the long landing link",
         [](MarketplaceState&) {},
         {"23456789|wrong-secret"},
         "￥SHARE8888￥",
         "https://m.market.test/h.share1",
         kLanding,
         0},
        {"a ')' in the title spoils the share answer: relay",
         [](MarketplaceState& s) { s.goods[0].title = "纯棉T恤(男款)"; },
         {kTestApp},
         "￥RELAY6666￥",
         click("cg520001x2001"),
         fakeShortLink(kLanding),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        market_.update([](MarketplaceState& s) { s = tools::fixtureMarketplace(); });
        market_.update(c.change);
        session_.setOpenPlatformCredentials(c.credentials);
        market_.clearRequests();

        const ChannelLinks links = makeChannelLinks(context_, "520001", LinkKind::General, "act1",
                                                    Channel::WeChat, "1", "纯棉T恤");

        EXPECT_EQ(links.taoPassword, c.password);
        EXPECT_EQ(links.wakeUrl, c.wake);
        EXPECT_EQ(links.twoInOneShortUrl, c.shortLink);
        EXPECT_EQ(sent(market_.hosts().relay, "/taobao/dock").size(), c.relayCalls);
    }
}

TEST_F(LinkConversionTest, WeChatWithoutCouponUsesThePlatformsCoupon) {
    const ChannelLinks links = makeChannelLinks(context_, "520001", LinkKind::General, "",
                                                Channel::WeChat, "1", "纯棉T恤");
    EXPECT_EQ(links.taoPassword, "￥cg520001x2001￥");
    EXPECT_EQ(links.wakeUrl, click("cg520001x2001"));
    EXPECT_EQ(links.twoInOneShortUrl, click("cg520001x2001"));
    EXPECT_THAT(logText(), HasSubstr("淘口令：￥cg520001x2001￥ | 唤醒链接：" +
                                     click("cg520001x2001") + "\r\n"));
    EXPECT_EQ(market_.requests().size(), 1u);
}

TEST_F(LinkConversionTest, WeChatWithoutCouponFallbacks) {
    const std::string clickUrl = click("g520001x2001");
    struct Case {
        const char* name;
        std::string data;  // the platform's data members
        bool relayUp;
        std::string password;
        std::size_t relayCalls;
        std::size_t shareCalls;
    };
    const Case cases[] = {
        {"half the platform's coupon: its link password",
         R"({"shortLinkUrl":")" + clickUrl +
             R"(","couponLinkTaoToken":"￥cp￥","taoToken":"￥tk￥"})",
         true, "￥cp￥", 0, 0},
        {"no coupon: the plain password",
         R"({"shortLinkUrl":")" + clickUrl + R"(","taoToken":"￥tk￥"})", true, "￥tk￥", 0, 0},
        {"no password: the relay", R"({"shortLinkUrl":")" + clickUrl + R"("})", true,
         "￥RELAY6666￥", 1, 0},
        {"relay down: the share service, without a coupon",
         R"({"shortLinkUrl":")" + clickUrl + R"("})", false, "", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        market_.update([&c](MarketplaceState& s) { s.relayUp = c.relayUp; });
        platformAnswers(c.data);
        market_.clearRequests();

        const ChannelLinks links = makeChannelLinks(context_, "520001", LinkKind::General, "",
                                                    Channel::WeChat, "1", "纯棉T恤");

        EXPECT_EQ(links.clickUrl, clickUrl);
        EXPECT_EQ(links.wakeUrl, clickUrl);
        EXPECT_EQ(links.twoInOneShortUrl, clickUrl);
        EXPECT_EQ(links.taoPassword, c.password);
        EXPECT_EQ(sent(market_.hosts().relay, "/taobao/dock").size(), c.relayCalls);
        EXPECT_EQ(sent(market_.hosts().mobileApi, kSharePath).size(), c.shareCalls);
    }
    // An empty activityId reads as the rest of the link, so the last resort
    // asks for a coupon that cannot exist.
    const auto coupon = sent(market_.hosts().landing, "/cp/coupon", Scheme::Http);
    ASSERT_EQ(coupon.size(), 1u);
    EXPECT_EQ(coupon[0].query,
              "ctoken=ctk5f2a&activityId=&pid=mm_10_1001_2001&itemId=520001&src=Velmora_velmoracn"
              "&dx=1&pid=mm_10_1001_2001&itemId=520001&src=Velmora_velmoracn&dx=1");
    EXPECT_THAT(logText(), HasSubstr("优惠券已失效！"));
}

TEST_F(LinkConversionTest, QqChannelTakesOnlyItsClickLink) {
    ConversionResult result;
    result.qqText = "kept";
    ASSERT_EQ(convertLinks(context_, {general()}, "520001", "act1", "1", "1", "纯棉T恤", result),
              0);

    EXPECT_EQ(result.wechatClickUrl, click("g520001x2001"));
    EXPECT_EQ(result.qqClickUrl, click("g520001x2002"));
    EXPECT_EQ(result.taoPassword, "￥SHARE8888￥");
    EXPECT_EQ(result.twoInOneShortUrl, fakeShortLink(kLanding));
    EXPECT_EQ(result.qqText, "kept");
    const auto auctions = auctionRequests();
    ASSERT_EQ(auctions.size(), 2u);
    EXPECT_EQ(tools::formField(auctions[1].query, "adzoneid"), "2002");
    // One landing visit, one pair of share calls: all for the WeChat position.
    EXPECT_EQ(sent(market_.hosts().landing, "/coupon/edetail").size(), 1u);
    EXPECT_EQ(sent(market_.hosts().mobileApi, kSharePath).size(), 2u);
}

TEST_F(LinkConversionTest, WorkbenchPidServesBothChannels) {
    market_.update([](MarketplaceState& s) { s.positions.push_back({"3001", "4001"}); });
    form_.setText(ctl::编辑框_PID, "mm_99_3001_4001");
    struct Case {
        const char* mode;
        std::string wechatAdzone;
        std::string qqAdzone;
        std::string landingPid;
    };
    const Case cases[] = {{"0", "4001", "4001", "mm_99_3001_4001"},
                          {"1", "2001", "2002", "mm_10_1001_2001"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        market_.clearRequests();
        ConversionResult result;
        ASSERT_EQ(
            convertLinks(context_, {general()}, "520001", "act1", "1", c.mode, "纯棉T恤", result),
            0);
        const auto auctions = auctionRequests();
        ASSERT_EQ(auctions.size(), 2u);
        EXPECT_EQ(tools::formField(auctions[0].query, "adzoneid"), c.wechatAdzone);
        EXPECT_EQ(tools::formField(auctions[1].query, "adzoneid"), c.qqAdzone);
        EXPECT_EQ(tools::formField(auctions[0].query, "siteid"),
                  c.wechatAdzone == "4001" ? "3001" : "1001");
        EXPECT_EQ(result.qqClickUrl, click("g520001x" + c.qqAdzone));
        const auto landing = sent(market_.hosts().landing, "/coupon/edetail");
        ASSERT_EQ(landing.size(), 1u);
        EXPECT_EQ(tools::formField(landing[0].query, "pid"), c.landingPid);
    }
}

TEST_F(LinkConversionTest, ShareApiSignsTwiceWithTheTokenCookie) {
    market_.update([](MarketplaceState& s) { s.goods[0].title = "纯棉T_恤"; });
    const std::string data =
        R"({"url":"http://uland.market.test/coupon/edetail?activityId=act1&pid=mm_10_1001_2001)"
        R"(&dx=1&itemId=520001&spm=a311n.8189758.2192021.1001","passwordType":"tao",)"
        R"("sourceType":"other","title":"纯棉T_恤...  原价59.9元，抢券立省10元",)"
        R"("bizId":"mama-taobaolianmeng"})";
    // JSON punctuation encoded, "_" kept outside the title, encoded inside.
    const std::string encoded =
        "%7B%22url%22%3A%22http%3A%2F%2Fuland.market.test%2Fcoupon%2Fedetail%3FactivityId%3Da"
        "ct1%26pid%3Dmm_10_1001_2001%26dx%3D1%26itemId%3D520001%26spm%3Da311n.8189758.2192021"
        ".1001%22%2C%22passwordType%22%3A%22tao%22%2C%22sourceType%22%3A%22other%22%2C%22titl"
        "e%22%3A%22%E7%BA%AF%E6%A3%89T%5F%E6%81%A4...%20%20%E5%8E%9F%E4%BB%B759.9%E5%85%83%EF"
        "%BC%8C%E6%8A%A2%E5%88%B8%E7%AB%8B%E7%9C%8110%E5%85%83%22%2C%22bizId%22%3A%22mama-tao"
        "baolianmeng%22%7D";

    std::string wake;
    EXPECT_EQ(taoPasswordViaShareApi(context_, kLanding, wake), "￥SHARE8888￥");
    EXPECT_EQ(wake, "https://m.market.test/h.share1");

    const auto calls = sent(market_.hosts().mobileApi, kSharePath);
    ASSERT_EQ(calls.size(), 2u);
    const std::string token = market_.state().h5Token;
    const std::string queryHead =
        std::string("v=1.0&api=mtop.taobao.wireless.share.password.getpasswordshareinfo") +
        "&appKey=85129792&t=" + kStamp;
    EXPECT_EQ(calls[0].query, queryHead + "&callback=mtopjsonp1&type=jsonp&sign=" +
                                  md5Hex(std::string("&") + kStamp + "&85129792&" + data) +
                                  "&data=" + encoded);
    EXPECT_EQ(calls[1].query, queryHead + "&callback=mtopjsonp2&type=jsonp&sign=" +
                                  md5Hex(token + "&" + kStamp + "&85129792&" + data) +
                                  "&data=" + encoded);
    EXPECT_THAT(calls[0].header("Cookie"), Not(HasSubstr("_m_h5_tk")));
    EXPECT_THAT(calls[1].header("Cookie"), HasSubstr("_m_h5_tk=" + token + "_"));
    EXPECT_THAT(calls[1].header("Cookie"), HasSubstr("ctoken=ctk5f2a"));
}

TEST_F(LinkConversionTest, ShareApiWithAnEncryptedLandingLink) {
    const std::string landing =
        "https://uland.market.test/coupon/edetail?e=EnC2&pid=mm_10_1001_2001&dx=1";
    std::string wake;
    EXPECT_EQ(taoPasswordViaShareApi(context_, landing, wake), "￥SHARE8888￥");

    const auto coupon = sent(market_.hosts().landing, "/cp/coupon", Scheme::Https);
    ASSERT_EQ(coupon.size(), 1u);
    EXPECT_EQ(coupon[0].query, "ctoken=ctk5f2a&e=EnC2&pid=mm_10_1001_2001&af=1&dx=1");
    const auto calls = sent(market_.hosts().mobileApi, kSharePath);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(
        tools::formField(calls[1].query, "data"),
        R"({"url":")" + landing +
            R"(&spm=a311n.8189758.2192021.1001","passwordType":"tao","sourceType":"other",)"
            R"("title":"保温杯...  原价29元，抢券立省5元","bizId":"mama-taobaolianmeng&dx=1"})");
}

TEST_F(LinkConversionTest, ShareApiFailsWithoutACoupon) {
    struct Case {
        const char* name;
        std::function<void(FakeMarketplace&)> change;
    };
    const Case cases[] = {
        {"coupon gone",
         [](FakeMarketplace& m) { m.update([](MarketplaceState& s) { s.coupons.clear(); }); }},
        {"no ctoken from the landing page",
         [](FakeMarketplace& m) {
             m.on(m.hosts().landing, "/coupon/edetail",
                  [](const RecordedRequest&, MarketplaceState&) { return CannedResponse{}; });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(market_);
        market_.clearRequests();
        form_.setText(ctl::编辑框_运行日志, "");
        std::string wake = "old";
        EXPECT_EQ(taoPasswordViaShareApi(context_, kLanding, wake), "");
        EXPECT_EQ(wake, "");
        EXPECT_THAT(logText(), HasSubstr("优惠券已失效！"));
        EXPECT_EQ(sent(market_.hosts().landing, "/cp/coupon").size(), 1u);
        EXPECT_TRUE(sent(market_.hosts().mobileApi, kSharePath).empty());
    }
}

// The answer is cut at the first ")", so a title holding one breaks it.
TEST_F(LinkConversionTest, ShareAnswerWithAParenthesisGivesNoPassword) {
    market_.update([](MarketplaceState& s) { s.goods[0].title = "纯棉T恤(男款)"; });
    std::string wake = "old";
    EXPECT_EQ(taoPasswordViaShareApi(context_, kLanding, wake), "");
    EXPECT_EQ(wake, "");
    EXPECT_THAT(logText(), Not(HasSubstr("淘口令转化失败！")));
}

TEST_F(LinkConversionTest, ShareApiWithoutTheMobileApiFails) {
    web_.endpoints.mobileApiHost.clear();
    std::string wake;
    EXPECT_EQ(taoPasswordViaShareApi(context_, kLanding, wake), "");
    EXPECT_THAT(logText(), HasSubstr("淘口令转化失败！"));
}

TEST_F(LinkConversionTest, ShortLinkSignsWithTheCredential) {
    const std::string address = kLanding;
    EXPECT_EQ(shortenLink(context_, address), fakeShortLink(address));

    const auto calls = sent(market_.hosts().openApi, "/router/rest", Scheme::Https);
    ASSERT_EQ(calls.size(), 1u);
    const LocalTime now = clock_.localNow();
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%d-%02d-%02d%%20%02d%%3A%02d%%3A%02d", now.year, now.month,
                  now.day, now.hour, now.minute, now.second);
    const std::string query = calls[0].query;
    const std::string head =
        "app_key=23456789&method=taobao.tbk.spread.get&format=json&partner_id=wo-mgtbbmmm"
        "&requests=%7B%22url%22%3A%22https%3A%2F%2Fuland.market.test%2Fcoupon%2Fedetail%3F"
        "activityId%3Dact1%26pid%3Dmm%5F10%5F1001%5F2001%26itemId%3D520001%26src%3DVelmora%5F"
        "velmoracn%26dx%3D1%22%7D&sign_method=md5&timestamp=" +
        std::string(stamp) + "&v=2.0&sign=";
    ASSERT_EQ(query.substr(0, head.size()), head);
    EXPECT_THAT(query.substr(head.size()), testing::MatchesRegex("[0-9A-F]{32}"));
    EXPECT_EQ(calls[0].headerCount("Cookie"), 0u);
}

TEST_F(LinkConversionTest, ShortLinkCredentialsAndFallback) {
    struct Case {
        const char* name;
        std::vector<std::string> credentials;
        std::string router;
        std::set<std::string> appKeys;
        std::string expected;  // empty: the short link
    };
    const std::string router = "https://" + market_.hosts().openApi + "/router/rest";
    const Case cases[] = {
        {"the deployment's default", {}, router, {"07608992"}, ""},
        {"key|secret with a bar inside",
         {"23456789|x|9c1f0e5b7a3d4c2b8e6f1a0d5c3b7e9f"},
         router,
         {"23456789"},
         ""},
        {"wrong secret", {"23456789|wrong"}, router, {"23456789"}, kLanding},
        {"unknown app",
         {"11111111|9c1f0e5b7a3d4c2b8e6f1a0d5c3b7e9f"},
         router,
         {"11111111"},
         kLanding},
        {"router switched off", {kTestApp}, "", {}, kLanding},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session_.setOpenPlatformCredentials(c.credentials);
        web_.endpoints.openApiRouter = c.router;
        market_.clearRequests();
        EXPECT_EQ(shortenLink(context_, kLanding),
                  c.expected.empty() ? fakeShortLink(kLanding) : c.expected);
        std::set<std::string> keys;
        for (const RecordedRequest& r : market_.requests())
            keys.insert(tools::formField(r.query, "app_key"));
        EXPECT_EQ(keys, c.appKeys);
    }
}

TEST_F(LinkConversionTest, ShortLinkPicksAnyCredential) {
    session_.setOpenPlatformCredentials({kTestApp, "07608992|5e0c7b39d24fa06e3b71c09d4a67f8e3"});
    std::set<std::string> keys;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(shortenLink(context_, kLanding), fakeShortLink(kLanding));
        keys.insert(tools::formField(market_.requests().back().query, "app_key"));
    }
    EXPECT_EQ(keys, (std::set<std::string>{"07608992", "23456789"}));
}

TEST_F(LinkConversionTest, EmptyRoleIsNamedOnceAndItsServiceIsNotAsked) {
    using Endpoints = affiliate::MarketplaceEndpoints;
    struct Case {
        const char* role;
        std::string Endpoints::*emptied;
        std::string host;  // where no request may go
        // A role asked only after another service failed: that one fails too.
        std::string Endpoints::*alsoEmptied = nullptr;
    };
    const auto& hosts = market_.hosts();
    const Case cases[] = {
        {"LANDING_HOST", &Endpoints::landingHost, hosts.landing},
        {"MOBILE_API_HOST", &Endpoints::mobileApiHost, hosts.mobileApi},
        {"OPEN_API_ROUTER", &Endpoints::openApiRouter, hosts.openApi},
        {"RELAY_HOST", &Endpoints::relayHost, hosts.relay, &Endpoints::mobileApiHost},
    };
    const WebContext configured = web_;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        web_ = configured;
        web_.endpoints.*c.emptied = "";
        if (c.alsoEmptied != nullptr)
            web_.endpoints.*c.alsoEmptied = "";
        web_.roles = std::make_shared<affiliate::RoleNotice>(log_);
        form_.setText(ctl::编辑框_运行日志, "");
        market_.clearRequests();

        for (int i = 0; i < 2; ++i) {
            ConversionResult result;
            ASSERT_EQ(
                convertLinks(context_, {general()}, "520001", "act1", "1", "1", "纯棉T恤", result),
                0);
            EXPECT_EQ(result.wechatClickUrl, click("g520001x2001"));
        }
        const std::string line = "未配置" + std::string(c.role) + "，无法访问该服务";
        const std::string log = logText();
        const std::size_t first = log.find(line);
        ASSERT_NE(first, std::string::npos);
        EXPECT_EQ(log.find(line, first + 1), std::string::npos);
        for (const RecordedRequest& r : market_.requests())
            EXPECT_NE(r.header("Host").substr(0, c.host.size()), c.host) << r.target;
    }
}

TEST_F(LinkConversionTest, RelayPostsTheEncodedParameter) {
    EXPECT_EQ(taoPasswordViaRelay(context_, "纯棉T恤",
                                  "https://uland.market.test/coupon/edetail?activityId=act1"),
              "￥RELAY6666￥");
    const auto posts = sent(market_.hosts().relay, "/taobao/dock");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(posts[0].header("Content-Type"),
              "application/json;charset=UTF-8 Accept:application/json, text/javascript, */*; "
              "q=0.01");
    EXPECT_EQ(posts[0].header("Referer"), "http://relay.api.test");
    EXPECT_EQ(posts[0].headerCount("Cookie"), 0u);
    // The title's GBK bytes, everything but letters and digits escaped.
    EXPECT_EQ(posts[0].body,
              "methodName=taobao.wireless.share.tpwd.create&parameter=%7B%22text%22%3A%22%B4%BF%"
              "C3%DET%D0%F4%22%2C%22url%22%3A%22https%3A%2F%2Fuland%2Emarket%2Etest%2Fcoupon%"
              "2Fedetail%3FactivityId%3Dact1%22%7D&loginType=1");
}

TEST_F(LinkConversionTest, RelayFailuresGiveMinusOne) {
    struct Case {
        const char* name;
        std::string title;
        std::string address;
        std::string relayHost;
        bool relayUp;
        std::size_t posts;
    };
    const std::string relay = market_.hosts().relay;
    const Case cases[] = {
        {"no title", "", "https://x.test/a", relay, true, 0},
        {"no address", "杯", "", relay, true, 0},
        {"service error", "杯", "https://x.test/a", relay, false, 1},
        {"relay switched off", "杯", "https://x.test/a", "", true, 0},
        {"relay unreachable", "杯", "https://x.test/a", "127.0.0.1:1", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        market_.update([&c](MarketplaceState& s) { s.relayUp = c.relayUp; });
        web_.endpoints.relayHost = c.relayHost;
        market_.clearRequests();
        EXPECT_EQ(taoPasswordViaRelay(context_, c.title, c.address), "-1");
        EXPECT_EQ(sent(relay, "/taobao/dock").size(), c.posts);
    }
}

TEST_F(LinkConversionTest, FakeRefusesWhatTheRealServicesRefuse) {
    const auto get = [](std::string url, std::string cookies = {}) {
        WebRequest request;
        request.url = std::move(url);
        request.cookies = std::move(cookies);
        return web_fetch_text(request);
    };
    const auto& h = market_.hosts();
    const std::string token = market_.state().h5Token;
    EXPECT_THAT(get("http://" + h.publisher + kAuctionPath +
                        "?auctionid=520001&adzoneid=2001&siteid=1001&_tb_token_=wrong",
                    "cookie2=live-session"),
                HasSubstr("nologin"));
    EXPECT_THAT(get("http://" + h.publisher + kAuctionPath +
                        "?auctionid=520001&adzoneid=9&siteid=1001&_tb_token_=tok123",
                    "cookie2=live-session"),
                HasSubstr("\"ok\":false"));
    EXPECT_THAT(get("http://" + h.mobileApi + kSharePath +
                        "?v=1.0&api=mtop.taobao.wireless.share.password.getpasswordshareinfo"
                        "&appKey=85129792&t=1&callback=cb&type=jsonp&sign=" +
                        md5Hex("&1&85129792&{}") + "&data=%7B%7D",
                    "_m_h5_tk=" + token + "_1"),
                HasSubstr("FAIL_SYS_ILLEGAL_ACCESS::非法请求"));
    EXPECT_THAT(get("https://" + h.landing + "/cp/coupon?ctoken=ctk5f2a&e=EnC2&pid=p&af=1&dx=1"),
                HasSubstr("\"success\":false"));
}

TEST(MsTimestamp, SevenMillisecondsPastASecondEndInZeroZeroSeven) {
    const VirtualClock clock{TimePoint{std::chrono::milliseconds{1700000000007}}};
    EXPECT_EQ(msTimestamp(clock), "1700000000007");
}

TEST(LinkKindOf, NamesTheEventAndGeneralCampaigns) {
    EXPECT_EQ(linkKindOf("鹊桥计划"), LinkKind::Event);
    EXPECT_EQ(linkKindOf("通用计划"), LinkKind::General);
    EXPECT_EQ(linkKindOf("定向330"), LinkKind::Targeted);
}

}  // namespace
}  // namespace velmora::conversion
