#include "velmora/conversion/converter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "velmora/common/files.h"
#include "velmora/common/http.h"
#include "velmora/conversion/templates.h"
#include "velmora/tools/fake_account.h"
#include "velmora/tools/fake_marketplace.h"

namespace velmora::conversion {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using tools::CannedResponse;
using tools::FakeHttpServer;
using tools::FakeMarketplace;
using tools::MarketplaceRouting;
using tools::MarketplaceState;
using tools::RecordedRequest;
using tools::redirectTo;
using tools::TempDir;

constexpr const char* kClickHost = "s.click.market.test";
constexpr const char* kLandingName = "uland.market.test";

const std::string kShirtLink = "https://item.market.test/item.htm?id=520001";
const std::string kCupLink = "https://item.market.test/item.htm?id=520002";
const std::string kShirtLanding =
    "https://uland.market.test/coupon/edetail?activityId=act1&itemId=520001&pid=mm_1_2_3";

// The messages of the log, without their time prefix.
std::vector<std::string> logLines(const form::FormModel& form) {
    return form::logMessages(form.text(ctl::编辑框_运行日志));
}

// What the pipeline handed to the link step.
struct LinkCall {
    std::vector<CampaignRecord> campaigns;
    std::string itemId, activityId, couponFlag, broadcastMode, title;
};

// One conversion's surroundings: a fresh form, log, clock, session and
// dedupe file; the link step scripted.
struct Rig {
    explicit Rig(const affiliate::MarketplaceEndpoints& endpoints) {
        LinkStep step = [this](const LinkContext& context,
                               const std::vector<CampaignRecord>& campaigns,
                               std::string_view itemId, std::string_view activityId,
                               std::string_view couponFlag, std::string_view broadcastMode,
                               std::string_view title, ConversionResult& out) {
            calls.push_back({campaigns, std::string(itemId), std::string(activityId),
                             std::string(couponFlag), std::string(broadcastMode),
                             std::string(title)});
            return links(context, out);
        };
        ConverterServices services{
            form,           log,     clock, WebContext{endpoints, "1.2.3.4", &clock, {}},
            session,        cookies, "",    dir.path() / "itemid.txt",
            std::move(step)};
        converter = std::make_unique<Converter>(std::move(services));
    }

    // Converts the offer; `offer` then holds the text as the conversion left it.
    std::string convert(std::string text, std::string_view mode = kModeBroadcast) {
        offer = std::move(text);
        return converter->convertOffer(offer, mode, source, result);
    }
    std::string dedupeFileText() const {
        Bytes bytes;
        readFileBytes(dir.path() / "itemid.txt", bytes);
        return gbkToUtf8(bytes);
    }

    form::FormModel form;
    VirtualClock clock{makeLocalTime(2024, 3, 5, 9, 7, 0)};
    form::OperationLog log{form, clock};
    affiliate::SessionValues session;
    affiliate::TextCookieSource cookies{"cookie2=live-session; _tb_token_=tok123"};
    TempDir dir;
    std::vector<LinkCall> calls;
    std::function<int(const LinkContext&, ConversionResult&)> links = allLinks;
    std::unique_ptr<Converter> converter;
    std::string source;
    std::string offer;
    ConversionResult result;

    // The platform's answer with every link made.
    static int allLinks(const LinkContext&, ConversionResult& r) {
        r.wechatClickUrl = "https://s.click.test/wx";
        r.qqClickUrl = "https://s.click.test/qq";
        r.wakeUrl = "https://wake.test/w";
        r.taoPassword = "￥AbCd1234￥";
        r.twoInOneShortUrl = "https://short.test/2in1";
        return 0;
    }
};

class ConverterTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(market_.start());
        ASSERT_TRUE(landing_.start());
        routing_ = std::make_unique<MarketplaceRouting>(market_);
        HttpSettings settings = httpSettings();
        settings.connectTo.push_back(std::string(kClickHost) +
                                     ":80:127.0.0.1:" + std::to_string(market_.port()));
        settings.connectTo.push_back(landing_.connectTo());
        settings.extraCaFile = landing_.caFile();
        setHttpSettings(settings);

        endpoints_ = tools::fakeEndpoints(market_);
        endpoints_.landingHost = std::string(kLandingName) + ":" + std::to_string(landing_.port());
    }

    // The click host of the marketplace: a long link answers with an address
    // that carries et, and the echo of et leads to the cup.
    void scriptClickLinks() {
        const std::string hop =
            std::string("http://") + kClickHost + "/js?tu=https%3A%2F%2Fx%2Fy%3Fet%3Dab%2525cd";
        market_.on(kClickHost, "/t", [hop](const RecordedRequest& r, MarketplaceState&) {
            if (r.query.find("ref=") == std::string::npos)
                return redirectTo(hop);
            return redirectTo(kCupLink + "&ali_trackid=2");
        });
        market_.on(kClickHost, "/s", [this](const RecordedRequest&, MarketplaceState&) {
            return redirectTo(longClickLink());
        });
    }
    static std::string longClickLink() {
        return std::string("http://") + kClickHost + "/t?e=" + std::string(60, 'Q');
    }

    // The encrypted landing link of the cup.
    void scriptLanding() {
        CannedResponse page;
        page.headers = {{"Set-Cookie", "ctoken=TOK1; Path=/"}};
        page.body = "<html></html>";
        landing_.on("/coupon/edetail", page);
        landing_.on("/cp/coupon",
                    CannedResponse{200,
                                   {},
                                   R"({"success":true,"result":{"item":{"itemId":520002}}})",
                                   "application/json;charset=UTF-8"});
    }
    std::string encryptedLanding() const {
        return landing_.origin() + "/coupon/edetail?e=EnC%3D&pid=mm_1_2_3";
    }

    // Every request of the last conversion as host and path: the landing
    // host's first (it is only asked while the offer is read), then the
    // marketplace's in order.
    std::vector<std::string> sequence() const {
        std::vector<std::string> seen;
        for (const RecordedRequest& r : landing_.requests())
            seen.push_back(std::string(kLandingName) + r.path);
        for (const RecordedRequest& r : market_.requests())
            seen.push_back(tools::requestHost(r) + r.path);
        return seen;
    }

    void resetMarket() {
        market_.update([](MarketplaceState& s) { s = tools::fixtureMarketplace(); });
        market_.clearRequests();
    }

    FakeMarketplace market_;
    FakeHttpServer landing_{FakeHttpServer::Options{true, kLandingName}};
    std::unique_ptr<MarketplaceRouting> routing_;
    affiliate::MarketplaceEndpoints endpoints_;
};

struct StopCase {
    const char* name;
    std::string offer;
    std::function<void(Rig&, FakeMarketplace&)> setup;
    std::string status;
    std::vector<std::string> log;
    bool pause;
};

TEST_F(ConverterTest, EveryStatusWithItsLogLineAndPause) {
    const auto conditionsOn = [](Rig& rig) { rig.form.setChecked(ctl::选择框_群发条件, true); };
    const auto none = [](Rig&, FakeMarketplace&) {};
    const auto noLinks = [](Rig& rig) {
        rig.links = [](const LinkContext&, ConversionResult&) { return 0; };
    };
    const std::string campaignsLine = "查询产品推广计划...";
    const std::string sortLine = "自动排序获取最高佣金...";
    const std::string doneLines[] = {"模板匹配...", "商品链转化完成！"};

    const StopCase cases[] = {
        {"no marketplace text",
         "今天的好物推荐",
         none,
         "无商品链接",
         {"没有找到任何淘客或商品链接，请检查！"},
         true},
        {"coupon page alone",
         "领券 https://shop.m.market.test/shop/coupon.htm?seller_id=7001&activity_id=act1",
         none,
         "无商品链接",
         {"没有找到商品链接，请检查！"},
         true},
        {"duplicate",
         kShirtLink,
         [](Rig& rig, FakeMarketplace&) {
             rig.form.setChecked(ctl::选择框_过滤重复商品, true);
             rig.form.setText(ctl::编辑框_过滤重复, "111\r\n520001\r\n");
         },
         "重复商品",
         {"此商品数据库中已存在，取消转化，已跳过！"},
         false},
        {"session lost",
         kShirtLink,
         [](Rig&, FakeMarketplace& m) {
             m.update([](MarketplaceState& s) { s.sessionLive = false; });
         },
         "阿里妈妈掉线",
         {"阿里妈妈掉线啦！"},
         true},
        {"unknown goods",
         "https://item.market.test/item.htm?id=999",
         none,
         "转换异常，跳过",
         {},
         true},
        {"price zero",
         kShirtLink,
         [](Rig&, FakeMarketplace& m) {
             m.update([](MarketplaceState& s) { s.goods[0].zkPrice = "0"; });
         },
         "转换异常，跳过",
         {},
         true},
        {"shop score",
         kCupLink,
         [&](Rig& rig, FakeMarketplace&) { conditionsOn(rig); },
         "DSR低于条件",
         {"DSR低于群发条件，已跳过！【群发条件设置】"},
         true},
        {"coupon count",
         kShirtLanding,
         [&](Rig& rig, FakeMarketplace&) {
             conditionsOn(rig);
             rig.form.setText(ctl::编辑框_优惠券张数, "9000");
         },
         "券数量低于条件",
         {"正在访问并获取优惠券信息...", "优惠券剩余数量不足 ，已跳过！【群发条件设置】"},
         false},
        {"coupon ratio",
         kShirtLink,
         [&](Rig& rig, FakeMarketplace&) {
             conditionsOn(rig);
             rig.form.setText(ctl::编辑框_券面值比例, "20");
         },
         "券面值比例低于条件！",
         {"券面值比例低于条件！"},
         false},
        {"price low",
         kShirtLink,
         [&](Rig& rig, FakeMarketplace&) {
             conditionsOn(rig);
             rig.form.setText(ctl::编辑框_价格低_群发, "50");
         },
         "价格低于50",
         {"价格低于群发条件，已跳过！【群发条件设置】"},
         true},
        {"price high",
         kShirtLink,
         [&](Rig& rig, FakeMarketplace&) {
             conditionsOn(rig);
             rig.form.setText(ctl::编辑框_价格高_群发, "40");
         },
         "价格高于40",
         {"价格高于群发条件，已跳过！【群发条件设置】"},
         true},
        {"not a mall shop, switch off",
         kCupLink,
         [](Rig& rig, FakeMarketplace&) { rig.form.setChecked(ctl::选择框_C店商品, true); },
         "非天猫商品",
         {"此单不是天猫商品，已跳过！【群发条件设置】"},
         true},
        {"sales",
         kShirtLink,
         [&](Rig& rig, FakeMarketplace&) {
             conditionsOn(rig);
             rig.form.setText(ctl::编辑框_销量大于, "5000");
         },
         "销量低于条件",
         {"月销量低于群发条件，已跳过！【群发条件设置】"},
         true},
        {"commission",
         kShirtLink,
         [](Rig& rig, FakeMarketplace&) {
             rig.links = [](const LinkContext& context, ConversionResult&) {
                 context.log.appendLog("佣金低于操作群发条件，已跳过！【群发条件设置】");
                 return -1;
             };
         },
         "佣金低于条件",
         {campaignsLine, sortLine, "佣金低于操作群发条件，已跳过！【群发条件设置】"},
         true},
        {"no QQ link",
         kShirtLink,
         [&](Rig& rig, FakeMarketplace&) {
             noLinks(rig);
             rig.form.setChecked(ctl::选择框_QQ群发送, true);
         },
         "淘客链接转化失败",
         {campaignsLine, sortLine, "QQ转换失败！"},
         true},
        {"no tao-password",
         kShirtLink,
         [&](Rig& rig, FakeMarketplace&) { noLinks(rig); },
         "淘口令获取失败",
         {campaignsLine, sortLine, "微信转换失败！"},
         true},
        {"no link at all",
         kShirtLink,
         [&](Rig& rig, FakeMarketplace&) {
             noLinks(rig);
             rig.form.setChecked(ctl::选择框_微信群发送, false);
         },
         "转化失败",
         {campaignsLine, sortLine, "转换失败！"},
         true},
        {"title keyword",
         kShirtLink,
         [&](Rig& rig, FakeMarketplace&) {
             conditionsOn(rig);
             rig.form.setText(ctl::编辑框_排除关键词, "杯子，纯棉");
         },
         "标题包含关键词【纯棉】，已过滤！",
         {campaignsLine, sortLine, "标题包含关键词【纯棉】，已过滤！"},
         false},
        {"copy keyword",
         "纯棉T恤\r\n" + kShirtLink + "\r\n夏天必备",
         [&](Rig& rig, FakeMarketplace&) {
             conditionsOn(rig);
             rig.form.setText(ctl::编辑框_排除关键词, "夏天");
         },
         "文案包含关键词【夏天】，已过滤！",
         {campaignsLine, sortLine, "文案包含关键词【夏天】，已过滤！"},
         false},
        {"converted",
         kShirtLink,
         none,
         "转化成功",
         {campaignsLine, sortLine, doneLines[0], doneLines[1]},
         false},
        {"text only",
         "今天的好物推荐",
         [](Rig& rig, FakeMarketplace&) {
             rig.form.setChecked(ctl::选择框_长图和短标题, true);
             rig.form.setChecked(ctl::选择框_发无链信息, true);
             rig.source = "监控";
         },
         "文案消息",
         {},
         false},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        resetMarket();
        Rig rig(endpoints_);
        c.setup(rig, market_);
        EXPECT_EQ(rig.convert(c.offer), c.status);
        EXPECT_THAT(logLines(rig.form), ElementsAreArray(c.log));
        EXPECT_EQ(rig.clock.totalSlept(), Milliseconds(c.pause ? 3000 : 0));
    }
}

TEST_F(ConverterTest, WorkbenchIgnoresTheConditionsButNotTheKeywords) {
    Rig rig(endpoints_);
    rig.form.setChecked(ctl::选择框_群发条件, true);
    rig.form.setChecked(ctl::选择框_C店商品, true);
    rig.form.setText(ctl::编辑框_DSR不低于, "4.9");
    rig.form.setText(ctl::编辑框_销量大于, "5000");
    rig.form.setText(ctl::编辑框_排除关键词, "");
    EXPECT_EQ(rig.convert(kCupLink, kModeWorkbench), "转化成功");

    rig.form.setText(ctl::编辑框_排除关键词, "保温");
    EXPECT_EQ(rig.convert(kCupLink, kModeWorkbench), "标题包含关键词【保温】，已过滤！");
}

TEST_F(ConverterTest, RequestsOfEachLinkShapeUpToTheLinkStep) {
    scriptClickLinks();
    scriptLanding();
    const std::string pub = market_.hosts().publisher;
    const std::string session = pub + "/myunion.htm";
    const std::string search = pub + "/items/search.json";
    const std::string item = market_.hosts().item + "/item.htm";
    const std::string click = std::string(kClickHost) + "/t";
    const std::vector<std::string> cupFacts = {session, search, search, item};
    const auto cupAfter = [&](std::vector<std::string> first) {
        first.insert(first.end(), cupFacts.begin(), cupFacts.end());
        return first;
    };
    struct ShapeCase {
        const char* name;
        std::string offer;
        std::vector<std::string> requests;
        std::string itemId;
    };
    const ShapeCase cases[] = {
        {"item address", "保温杯\r\n" + kCupLink + "\r\n好用", cupFacts, "520002"},
        {"long click link", "保温杯\r\n领券 " + longClickLink(), cupAfter({click, click}),
         "520002"},
        {"short click link", std::string("http://") + kClickHost + "/s",
         cupAfter({std::string(kClickHost) + "/s", click, click}), "520002"},
        {"encrypted landing link", encryptedLanding(),
         cupAfter({std::string(kLandingName) + "/coupon/edetail",
                   std::string(kLandingName) + "/cp/coupon"}),
         "520002"},
        {"plain landing link",
         kShirtLanding,
         {session, search, search, market_.hosts().item + "/item.htm",
          market_.hosts().shopMobile + "/shop/coupon.htm",
          pub + "/pubauc/getCommonCampaignByItemId.json", pub + "/campaign/joinedCampaigns.json",
          pub + "/campaign/exitCampaign.json"},
         "520001"},
        {"coupon page only",
         "https://shop.m.market.test/shop/coupon.htm?seller_id=7001&activity_id=act1",
         {},
         ""},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        resetMarket();
        const std::size_t landingBefore = landing_.requests().size();
        Rig rig(endpoints_);
        rig.convert(c.offer);
        std::vector<std::string> seen = sequence();
        seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(landingBefore));
        EXPECT_THAT(seen, ElementsAreArray(c.requests));
        EXPECT_EQ(rig.result.itemId, c.itemId);
        EXPECT_EQ(rig.calls.size(), c.itemId.empty() ? 0u : 1u);
    }
}

TEST_F(ConverterTest, ConvertedOfferOnTheWorkbench) {
    Rig rig(endpoints_);
    EXPECT_EQ(
        rig.convert("纯棉T恤\r\n" + kShirtLanding + "\r\n好物|限时&半价=划算", kModeWorkbench),
        "转化成功");

    const ConversionResult& r = rig.result;
    EXPECT_EQ(r.itemId, "520001");
    EXPECT_EQ(r.title, "纯棉T恤");
    EXPECT_EQ(r.copyText, "好物|限时&半价=划算");
    EXPECT_EQ(r.pictureUrl, "//img.market.test/i1/shirt.jpg_480x480.jpg");
    EXPECT_EQ(r.price, "59.9");
    EXPECT_EQ(r.couponValue, "10");
    EXPECT_EQ(r.afterCouponPrice, "49.9");
    EXPECT_EQ(r.couponRemaining, "8800");
    EXPECT_EQ(r.couponTaken, "1200");
    EXPECT_EQ(r.couponPageUrl,
              " http://shop.m.market.test/shop/coupon.htm?seller_id=7001&activity_id=act1");
    EXPECT_EQ(r.freeShipping, "包邮");
    EXPECT_EQ(r.monthlySales, "1234");
    EXPECT_EQ(r.itemRecord,
              "itemId=520001|originUrl=https://item.market.test/item.htm?id=520001"
              "|tbkUrl=https://short.test/2in1|itemTitle=纯棉T恤"
              "|itemDescription=好物|限时&半价=划算|tbCommand=￥AbCd1234￥");
    EXPECT_EQ(r.wechatText, renderTemplate(kDefaultWechatTemplate, r, Channel::WeChat, rig.clock));
    EXPECT_EQ(r.qqText, renderTemplate(kDefaultQqTemplate, r, Channel::QQ, rig.clock));
    EXPECT_NE(r.wechatText.find("【券后价:49.9】"), std::string::npos);

    ASSERT_EQ(rig.calls.size(), 1u);
    const LinkCall& call = rig.calls[0];
    EXPECT_EQ(call.itemId, "520001");
    EXPECT_EQ(call.activityId, "act1");
    EXPECT_EQ(call.couponFlag, "1");
    EXPECT_EQ(call.broadcastMode, "0");
    EXPECT_EQ(call.title, "纯棉T恤");
    ASSERT_FALSE(call.campaigns.empty());
    EXPECT_EQ(call.campaigns.front().CampaignID, "330");  // 30 less the platform's half point
    // The workbench applied for the best campaign and listed them all.
    EXPECT_EQ(
        market_.requestsTo(market_.hosts().publisher, "/pubauc/applyForCommonCampaign.json").size(),
        1u);
    EXPECT_EQ(rig.form.list(ctl::超级列表框_计划).rowCount(), call.campaigns.size());

    EXPECT_EQ(rig.form.text(ctl::编辑框_过滤重复), "520001\r\n");
    EXPECT_EQ(rig.dedupeFileText(), "520001\r\n");
    EXPECT_EQ(rig.session.token(), "tok123");
}

TEST_F(ConverterTest, CouponlessOfferConvertsWithoutCoupon) {
    Rig rig(endpoints_);
    market_.update([](MarketplaceState& s) { s.goods[1].couponAmount = "0"; });
    EXPECT_EQ(rig.convert(kCupLink), "转化成功");
    ASSERT_EQ(rig.calls.size(), 1u);
    EXPECT_EQ(rig.calls[0].activityId, "");
    EXPECT_EQ(rig.calls[0].couponFlag, "0");
    EXPECT_EQ(rig.calls[0].broadcastMode, "1");
    EXPECT_THAT(logLines(rig.form), testing::Contains("优惠券已失效，只转化单链接..."));
    EXPECT_EQ(rig.result.afterCouponPrice, "29");
}

TEST_F(ConverterTest, MonitoredOfferTakesShortTitleAndOwnPicture) {
    Rig rig(endpoints_);
    rig.form.setChecked(ctl::选择框_长图和短标题, true);
    rig.source = "监控";
    EXPECT_EQ(
        rig.convert("爆款杯子\r\n" + kCupLink + "\r\n冬天暖手imgurl=https://img.test/big.jpg"),
        "转化成功");
    EXPECT_EQ(rig.offer, "爆款杯子\r\n[二合一短-链]\r\n冬天暖手");
    EXPECT_EQ(rig.result.shortTitle, "爆款杯子");
    EXPECT_EQ(rig.result.title, "爆款杯子");
    EXPECT_EQ(rig.result.copyText, "冬天暖手");
    EXPECT_EQ(rig.result.pictureUrl, "https://img.test/big.jpg");
    EXPECT_EQ(rig.calls.at(0).title, "保温杯");  // the links are made with the search's title
    EXPECT_EQ(rig.result.wechatText.rfind("爆款杯子\r\n", 0), 0u);
}

TEST_F(ConverterTest, TextOnlyMessageKeepsItsPictureAndLeavesQqAlone) {
    Rig rig(endpoints_);
    rig.form.setChecked(ctl::选择框_长图和短标题, true);
    rig.form.setChecked(ctl::选择框_发无链信息, true);
    rig.result.qqText = "caller's";
    rig.source = "监控";
    EXPECT_EQ(rig.convert("早安\r\n今天降温imgurl=https://img.test/p.jpg"), "文案消息");
    EXPECT_EQ(rig.offer, "早安\r\n今天降温");
    EXPECT_EQ(rig.result.wechatText, "早安\r\n今天降温");
    EXPECT_EQ(rig.result.pictureUrl, "https://img.test/p.jpg");
    EXPECT_EQ(rig.result.qqText, "caller's");
    EXPECT_TRUE(market_.requests().empty());

    // Not from a monitored group: no text-only message.
    rig.source = "采集";
    EXPECT_EQ(rig.convert("早安"), "无商品链接");
}

TEST_F(ConverterTest, SessionDropThenBackAndPauseCutShort) {
    Rig rig(endpoints_);
    market_.update([](MarketplaceState& s) { s.sessionLive = false; });
    WaitControl control;
    control.requestEnd();
    std::string offer = kCupLink;
    EXPECT_EQ(rig.converter->convertOfferWith(offer, kModeBroadcast, "", rig.result, control),
              "阿里妈妈掉线");
    EXPECT_EQ(rig.clock.totalSlept(), Milliseconds(0));
    EXPECT_EQ(rig.result.title, "");  // nothing was searched
    EXPECT_EQ(rig.session.token(), "");

    market_.update([](MarketplaceState& s) { s.sessionLive = true; });
    EXPECT_EQ(rig.converter->convertOfferWith(offer, kModeBroadcast, "", rig.result, control),
              "转化成功");
    EXPECT_EQ(rig.session.token(), "tok123");
}

TEST_F(ConverterTest, FieldsAreWrittenOnlyByTheStepsReached) {
    const auto filled = [] {
        ConversionResult r;
        for (std::string* f : {&r.itemId,          &r.title,
                               &r.shortTitle,      &r.copyText,
                               &r.pictureUrl,      &r.price,
                               &r.couponValue,     &r.afterCouponPrice,
                               &r.couponRemaining, &r.couponTaken,
                               &r.freeShipping,    &r.monthlySales,
                               &r.couponPageUrl,   &r.wechatClickUrl,
                               &r.qqClickUrl,      &r.wakeUrl,
                               &r.taoPassword,     &r.twoInOneShortUrl,
                               &r.wechatText,      &r.qqText,
                               &r.itemRecord})
            *f = "old";
        return r;
    };

    // Stopped at the coupon count: the facts and coupon are in, nothing after.
    Rig stopped(endpoints_);
    stopped.form.setChecked(ctl::选择框_群发条件, true);
    stopped.form.setText(ctl::编辑框_优惠券张数, "9000");
    stopped.result = filled();
    EXPECT_EQ(stopped.convert(kShirtLanding), "券数量低于条件");
    const ConversionResult& s = stopped.result;
    EXPECT_EQ(s.itemId, "520001");
    EXPECT_EQ(s.copyText, "");
    EXPECT_EQ(s.price, "59.9");
    EXPECT_EQ(s.couponRemaining, "8800");
    for (const std::string* kept :
         {&s.shortTitle, &s.afterCouponPrice, &s.wechatClickUrl, &s.qqClickUrl, &s.wakeUrl,
          &s.taoPassword, &s.twoInOneShortUrl, &s.wechatText, &s.qqText, &s.itemRecord})
        EXPECT_EQ(*kept, "old");

    // Stopped before any search: only the recognised id and copy text.
    Rig early(endpoints_);
    early.form.setChecked(ctl::选择框_过滤重复商品, true);
    early.form.setText(ctl::编辑框_过滤重复, "520002\r\n");
    early.result = filled();
    EXPECT_EQ(early.convert("杯\r\n" + kCupLink + "\r\n好"), "重复商品");
    EXPECT_EQ(early.result.itemId, "520002");
    EXPECT_EQ(early.result.copyText, "好");
    EXPECT_EQ(early.result.title, "old");
    EXPECT_EQ(early.result.couponValue, "old");

    // A caller's stale short title does not replace the title of a plain offer.
    Rig plain(endpoints_);
    plain.result = filled();
    plain.links = [](const LinkContext&, ConversionResult& r) {
        r.taoPassword = "￥P￥";
        return 0;
    };
    EXPECT_EQ(plain.convert(kCupLink), "转化成功");
    EXPECT_EQ(plain.result.title, "保温杯");
    EXPECT_EQ(plain.result.shortTitle, "old");
    // The link step starts from no links: a caller's stale ones never pass the checks.
    EXPECT_EQ(plain.result.qqClickUrl, "");
    EXPECT_EQ(plain.result.wechatClickUrl, "");
    EXPECT_EQ(plain.result.couponPageUrl, "old");  // no activity, no coupon page
    EXPECT_EQ(plain.result.couponValue, "5");      // the search's coupon amount
    EXPECT_EQ(plain.result.copyText, "保温杯");    // none in the offer: the title
}

TEST_F(ConverterTest, DedupeListGrowsOnlyOnSuccess) {
    Rig rig(endpoints_);
    rig.form.setText(ctl::编辑框_过滤重复, "111");  // a hand-edited file without its line break
    rig.form.setChecked(ctl::选择框_QQ群发送, true);
    rig.links = [](const LinkContext&, ConversionResult&) { return 0; };
    EXPECT_EQ(rig.convert(kCupLink), "淘客链接转化失败");
    EXPECT_EQ(rig.form.text(ctl::编辑框_过滤重复), "111");

    rig.links = Rig::allLinks;
    EXPECT_EQ(rig.convert(kCupLink), "转化成功");
    // Without the repeat filter the same goods goes through again.
    EXPECT_EQ(rig.convert(kCupLink), "转化成功");
    EXPECT_EQ(rig.form.text(ctl::编辑框_过滤重复), "111\r\n520002\r\n520002\r\n");
    EXPECT_EQ(rig.dedupeFileText(), "111\r\n520002\r\n520002\r\n");

    rig.form.setChecked(ctl::选择框_过滤重复商品, true);
    EXPECT_EQ(rig.convert(kCupLink), "重复商品");
}

TEST_F(ConverterTest, AForgottenIdLeavesTheListAsItWasAndConvertsAgainWithTheFilterOn) {
    Rig rig(endpoints_);
    rig.form.setChecked(ctl::选择框_过滤重复商品, true);
    rig.form.setText(ctl::编辑框_过滤重复, "111\r\n");
    ASSERT_EQ(rig.convert(kCupLink), "转化成功");
    ASSERT_EQ(rig.form.text(ctl::编辑框_过滤重复), "111\r\n520002\r\n");

    rig.converter->forgetConverted(rig.result.itemId);
    EXPECT_EQ(rig.form.text(ctl::编辑框_过滤重复), "111\r\n");
    EXPECT_EQ(rig.dedupeFileText(), "111\r\n");
    EXPECT_EQ(rig.convert(kCupLink), "转化成功");

    // Only the last line of the id goes; an id that is not there changes nothing.
    rig.form.setText(ctl::编辑框_过滤重复, "520002\r\n111\r\n520002\r\n");
    rig.converter->forgetConverted("520002");
    EXPECT_EQ(rig.form.text(ctl::编辑框_过滤重复), "520002\r\n111\r\n");
    rig.converter->forgetConverted("999");
    EXPECT_EQ(rig.form.text(ctl::编辑框_过滤重复), "520002\r\n111\r\n");
}

TEST_F(ConverterTest, KeywordListIsTakenAtTheStart) {
    Rig rig(endpoints_);
    rig.form.setChecked(ctl::选择框_群发条件, true);
    rig.form.setText(ctl::编辑框_排除关键词, "没有的词");
    rig.links = [&rig](const LinkContext&, ConversionResult& r) {
        rig.form.setText(ctl::编辑框_排除关键词, "保温");
        r.taoPassword = "￥P￥";
        return 0;
    };
    EXPECT_EQ(rig.convert(kCupLink, kModeWorkbench), "转化成功");
    EXPECT_EQ(rig.convert(kCupLink, kModeWorkbench), "标题包含关键词【保温】，已过滤！");
}

TEST(ItemRecord, ValuesGoInAsTheyAre) {
    affiliate::MarketplaceEndpoints e;
    e.itemHost = "item.test";
    ConversionResult r;
    r.itemId = "7";
    r.title = "A=B";
    r.taoPassword = "￥x&y￥";
    EXPECT_EQ(itemRecord(e, r),
              "itemId=7|originUrl=https://item.test/item.htm?id=7|tbkUrl=|itemTitle=A=B"
              "|itemDescription=A=B|tbCommand=￥x&y￥");
}

// The real link step against the fake marketplace. It needs the link
// endpoints of the platform; until the fake serves them the test says so
// and stands aside.
TEST_F(ConverterTest, EmptyPublisherHostIsNamedOnceAndAsksNothing) {
    affiliate::MarketplaceEndpoints endpoints = endpoints_;
    endpoints.publisherHost.clear();
    Rig rig(endpoints);
    market_.clearRequests();
    EXPECT_EQ(rig.convert(kCupLink), "阿里妈妈掉线");
    EXPECT_EQ(rig.convert(kCupLink), "阿里妈妈掉线");
    const std::string log = rig.form.text(ctl::编辑框_运行日志);
    const std::string line = "未配置PUBLISHER_HOST，无法访问该服务";
    const std::size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find(line, first + 1), std::string::npos);
    EXPECT_TRUE(market_.requests().empty());
}

TEST_F(ConverterTest, EndToEndWithThePlatformLinks) {
    Rig rig(endpoints_);
    tools::selectFixturePositions(rig.form, rig.session);
    rig.converter = std::make_unique<Converter>(ConverterServices{
        rig.form, rig.log, rig.clock, WebContext{endpoints_, "1.2.3.4", &rig.clock, {}},
        rig.session, rig.cookies, "", rig.dir.path() / "itemid.txt", defaultLinkStep()});
    EXPECT_EQ(rig.convert("保温杯\r\n" + kCupLink + "\r\n保暖"), "转化成功");
    EXPECT_FALSE(rig.result.taoPassword.empty());
    EXPECT_FALSE(rig.result.wechatClickUrl.empty());
    EXPECT_EQ(rig.result.itemRecord.rfind("itemId=520002|", 0), 0u);
    EXPECT_FALSE(
        market_.requestsTo(market_.hosts().publisher, "/common/code/getAuctionCode.json").empty());
}

}  // namespace
}  // namespace velmora::conversion
