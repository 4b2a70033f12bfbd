#include "velmora/conversion/campaigns.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "velmora/tools/fake_marketplace.h"

namespace velmora::conversion {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using tools::FakeCampaign;
using tools::FakeMarketplace;
using tools::MarketplaceRouting;
using tools::MarketplaceState;
using tools::RecordedRequest;

constexpr const char* kStamp = "1700000000123";
constexpr const char* kNick = "Mian棉";
constexpr const char* kNickEncoded = "%4D%69%61%6E%E6%A3%89";  // every byte, letters too

FakeCampaign campaign(std::string id, std::string name, std::string rate, bool manual,
                      std::string exist = "0", std::string existStatus = "0") {
    FakeCampaign c;
    c.itemId = "520001";
    c.campaignId = std::move(id);
    c.name = std::move(name);
    c.shopKeeperId = "9001";
    c.commissionRate = std::move(rate);
    c.manualApproval = manual;
    c.exist = std::move(exist);
    c.existStatus = std::move(existStatus);
    c.shopNick = kNick;
    return c;
}

CampaignRecord record(std::string name, std::string id, std::string keeper, std::string rate,
                      std::string properties, std::string status) {
    return {"520001",        std::move(name),       std::move(id),    std::move(keeper),
            std::move(rate), std::move(properties), std::move(status)};
}

CampaignRecord targeted(std::string id, std::string rate, std::string properties,
                        std::string status) {
    const std::string name = "定向" + id;
    return record(name, std::move(id), "9001", std::move(rate), std::move(properties),
                  std::move(status));
}
CampaignRecord eventCampaign(std::string rate = "25") {
    return record("鹊桥计划", "8888", "", std::move(rate), "否", "已通过");
}
CampaignRecord generalCampaign(std::string rate = "20.5") {
    return record("通用计划", "0000", "", std::move(rate), "否", "已通过");
}

class CampaignsTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(market_.start());
        routing_ = std::make_unique<MarketplaceRouting>(market_);
        web_.endpoints.publisherHost = market_.hosts().publisher;
        web_.publicIp = "1.2.3.4";
        web_.clock = &clock_;
        session_.setCookies("cookie2=live-session; _tb_token_=tok123");
        session_.setToken("tok123");
        form_.setText(ctl::编辑框_申请文案, "Velmora 团队!");
    }

    std::vector<RecordedRequest> sent(const char* path) const {
        return market_.requestsTo(market_.hosts().publisher, path);
    }
    std::string logText() const { return form_.text(ctl::编辑框_运行日志); }

    FakeMarketplace market_;
    std::unique_ptr<MarketplaceRouting> routing_;
    VirtualClock clock_{TimePoint{std::chrono::milliseconds{1700000000123}}};
    WebContext web_;
    affiliate::SessionValues session_;
    form::FormModel form_;
    form::OperationLog log_{form_, clock_};
    CampaignContext context_{web_, session_, form_, log_};
};

// The fixture goods 520001 has three targeted campaigns: one open, one
// waiting for the shop, one joined.
TEST_F(CampaignsTest, QueryListsTargetedThenEventThenGeneralAndLeavesAJoinedShop) {
    const auto campaigns = queryCampaigns(context_, "520001", "25", "1", "20.5", kNick);

    EXPECT_THAT(campaigns, ElementsAre(targeted("330", "29.5", "否", "未申请"),
                                       targeted("331", "14.80000019073", "是", "审核中"),
                                       targeted("332", "19.5", "否", "未申请"), eventCampaign(),
                                       generalCampaign()));
    EXPECT_THAT(logText(), HasSubstr("查询产品推广计划..."));

    const auto lists = sent("/pubauc/getCommonCampaignByItemId.json");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].target,
              std::string("/pubauc/getCommonCampaignByItemId.json?itemId=520001&t=") + kStamp +
                  "&_tb_token_=tok123&pvid=10_1.2.3.4_17049_" + kStamp);
    EXPECT_EQ(lists[0].header("Cookie"), "cookie2=live-session; _tb_token_=tok123");

    const auto joined = sent("/campaign/joinedCampaigns.json");
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].target, std::string("/campaign/joinedCampaigns.json?toPage=1&status=2&"
                                            "nickname=") +
                                    kNickEncoded + "&perPageSize=40&t=" + kStamp +
                                    "&pvid=&_tb_token_=tok123&_input_charset=utf-8");
    const auto exits = sent("/campaign/exitCampaign.json");
    ASSERT_EQ(exits.size(), 1u);
    EXPECT_EQ(exits[0].method, "POST");
    EXPECT_EQ(exits[0].target, "/campaign/exitCampaign.json?");
    EXPECT_EQ(exits[0].body,
              std::string("pubCampaignid=777&t=") + kStamp + "&pvid=&_tb_token_=tok123");
    EXPECT_EQ(exits[0].header("Cookie"), "cookie2=live-session; _tb_token_=tok123");
    EXPECT_TRUE(market_.state().joined.empty());
}

// Every joined campaign triggers a leave against the first joined campaign
// the platform lists; once none is left, the leave fails and "已通过" stays.
TEST_F(CampaignsTest, EachJoinedCampaignLeavesAgainAndAFailedLeaveKeepsApproved) {
    market_.update([](MarketplaceState& s) {
        s.campaigns = {campaign("332", "定向332", "20", false, "1"),
                       campaign("333", "定向333", "18", false, "1")};
        s.joined = {{kNick, "777"}};
    });

    const auto campaigns = queryCampaigns(context_, "520001", "", "1", "20.5", kNick);

    EXPECT_THAT(campaigns, ElementsAre(targeted("332", "19.5", "否", "未申请"),
                                       targeted("333", "17.5", "否", "已通过"), generalCampaign()));
    const auto exits = sent("/campaign/exitCampaign.json");
    ASSERT_EQ(exits.size(), 2u);
    EXPECT_EQ(exits[1].body,
              std::string("pubCampaignid=&t=") + kStamp + "&pvid=&_tb_token_=tok123");
}

TEST_F(CampaignsTest, ListsWithoutTargetedCampaigns) {
    market_.update(
        [](MarketplaceState& s) { s.campaigns = {campaign("330", "定向330", "30", false)}; });
    struct Case {
        const char* name;
        std::string eventRate;
        std::string flag;
        bool sessionLive;
        std::vector<CampaignRecord> expected;
        std::size_t requests;
    };
    const Case cases[] = {
        {"flag 0 with event", "25", "0", true, {eventCampaign(), generalCampaign()}, 0},
        {"flag 0 without event", "", "0", true, {generalCampaign()}, 0},
        {"failed query", "25", "1", false, {eventCampaign(), generalCampaign()}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        market_.clearRequests();
        market_.update([&c](MarketplaceState& s) { s.sessionLive = c.sessionLive; });
        EXPECT_EQ(queryCampaigns(context_, "520001", c.eventRate, c.flag, "20.5", kNick),
                  c.expected);
        EXPECT_EQ(market_.requests().size(), c.requests);
    }
}

// An error object in "data" lists no campaign, so nothing is left either.
TEST_F(CampaignsTest, ErrorObjectListsNoTargetedCampaign) {
    market_.on(market_.hosts().publisher, "/pubauc/getCommonCampaignByItemId.json",
               [](const RecordedRequest&, MarketplaceState&) {
                   tools::CannedResponse r;
                   r.body = R"({"ok":false,"data":{"Exist":1,"message":"busy"}})";
                   return r;
               });
    EXPECT_EQ(queryCampaigns(context_, "520001", "", "1", "20.5", kNick),
              std::vector<CampaignRecord>{generalCampaign()});
    EXPECT_TRUE(sent("/campaign/exitCampaign.json").empty());
}

TEST(SortCampaignsTest, HighestRateFirstAndTiesKeepTheirOrder) {
    struct Case {
        const char* name;
        std::vector<CampaignRecord> input;
        std::vector<std::string> expectedIds;
    };
    const Case cases[] = {
        {"by rate",
         {generalCampaign("20.5"), targeted("330", "29.5", "否", "未申请"), eventCampaign("25")},
         {"330", "8888", "0000"}},
        {"ties in list order",
         {targeted("330", "30", "否", "未申请"), targeted("331", "30", "是", "未申请"),
          generalCampaign("30")},
         {"330", "331", "0000"}},
        // Compared in single precision, the platform's 14.8 after rounding
        // equals a typed 14.8.
        {"single precision",
         {eventCampaign("14.8"), targeted("331", "14.80000019073", "否", "未申请"),
          generalCampaign("3")},
         {"8888", "331", "0000"}},
        {"one", {generalCampaign()}, {"0000"}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> ids;
        for (const CampaignRecord& r : sortCampaigns(c.input))
            ids.push_back(r.CampaignID);
        EXPECT_EQ(ids, c.expectedIds);
    }
}

TEST_F(CampaignsTest, ApplicationSendsTheReasonAndReadsTheAnswer) {
    market_.update([](MarketplaceState& s) {
        s.campaigns = {campaign("330", "定向330", "30", false),
                       campaign("331", "定向331", "15.3", true, "0", "1")};
    });
    struct Case {
        const char* campaignId;
        bool sessionLive;
        std::string result;
        std::string logLine;
    };
    const Case cases[] = {
        {"330", true, "1", "申请定向计划成功！"},
        {"331", true, "-1", "此定向计划已经申请过，等待商家审核！"},
        {"330", false, "0", "申请定向计划失败，请检查登录状态！"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        form_.setText(ctl::编辑框_运行日志, "");
        market_.update([&c](MarketplaceState& s) { s.sessionLive = c.sessionLive; });
        EXPECT_EQ(applyCampaign(context_, c.campaignId, "9001", "520001"), c.result);
        EXPECT_THAT(logText(), HasSubstr("申请定向计划..."));
        EXPECT_THAT(logText(), HasSubstr(c.logLine));
    }

    const auto applications = sent("/pubauc/applyForCommonCampaign.json");
    ASSERT_EQ(applications.size(), 3u);
    const RecordedRequest& first = applications[0];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.target, "/pubauc/applyForCommonCampaign.json");
    EXPECT_EQ(first.body,
              std::string("campId=330&keeperid=9001&applyreason=Velmora%20%E5%9B%A2%E9%98%"
                          "9F%21&t=") +
                  kStamp + "&_tb_token_=tok123&pvid=10_1.2.3.4_427_" + kStamp);
    EXPECT_EQ(first.header("Referer"),
              std::string("http://pub.union.test/promo/search/index.htm?q=520001&_t=") + kStamp);
    EXPECT_EQ(first.headerCount("Referer"), 1u);
    EXPECT_EQ(first.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(first.header("Cookie"), "cookie2=live-session; _tb_token_=tok123");
}

TEST_F(CampaignsTest, ApplyForBestMarksTheCampaignTheConversionWillUse) {
    struct Case {
        const char* name;
        bool manualToo;
        std::string targetedAllowed;
        bool sessionLive;
        std::vector<CampaignRecord> sorted;
        std::vector<std::string> expectedStatus;
        std::size_t applications;
    };
    const std::vector<CampaignRecord> usual = {targeted("331", "40", "是", "未申请"),
                                               targeted("330", "29.5", "否", "未申请"),
                                               eventCampaign(), generalCampaign()};
    const Case cases[] = {
        {"manual on top applied",
         true,
         "1",
         true,
         usual,
         {"已通过", "未申请", "已通过", "已通过"},
         1},
        {"manual on top refused, next targeted applied",
         true,
         "1",
         true,
         {targeted("332", "40", "是", "审核中"), targeted("330", "29.5", "否", "未申请"),
          generalCampaign()},
         {"审核中", "已通过", "已通过"},
         2},
        {"manual box off, targeted not allowed",
         false,
         "0",
         true,
         usual,
         {"未申请", "未申请", "已通过", "已通过"},
         0},
        {"targeted application fails",
         false,
         "1",
         false,
         usual,
         {"未申请", "未申请", "已通过", "已通过"},
         1},
        {"targeted already joined",
         false,
         "1",
         true,
         {targeted("330", "29.5", "否", "已通过"), generalCampaign()},
         {"已通过", "已通过"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        market_.clearRequests();
        market_.update([&c](MarketplaceState& s) {
            s = MarketplaceState{};
            s.sessionLive = c.sessionLive;
            s.campaigns = {campaign("330", "定向330", "30", false),
                           campaign("331", "定向331", "40", true),
                           campaign("332", "定向332", "40", true, "0", "1")};
        });
        form_.setChecked(ctl::选择框_申请最高计划, c.manualToo);
        std::vector<CampaignRecord> list = c.sorted;

        applyForBest(context_, list, "520001", c.targetedAllowed);

        std::vector<std::string> status;
        for (const CampaignRecord& r : list)
            status.push_back(r.applyStatus);
        EXPECT_EQ(status, c.expectedStatus);
        EXPECT_EQ(sent("/pubauc/applyForCommonCampaign.json").size(), c.applications);
    }
}

TEST(CommissionAmountTest, RoundsToOneDecimalHalvesAwayFromZero) {
    struct Case {
        const char* rate;
        const char* price;
        const char* amount;
    };
    const Case cases[] = {
        {"29.5", "9.9", "2.9"},          {"25", "1.8", "0.5"}, {"30", "100", "30"},
        {"14.80000019073", "10", "1.5"}, {"", "10", "0"},      {"20", "", "0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(commissionAmount(c.rate, c.price), c.amount) << c.rate << " x " << c.price;
}

TEST(FillCampaignListTest, OneRowPerCampaignReplacingTheOldOnes) {
    form::FormModel form;
    auto& list = form.list(ctl::超级列表框_计划);
    list.append({"1", "旧计划", "1%", "0", "已通过", "否"});

    fillCampaignList(
        form, {targeted("330", "29.5", "否", "未申请"), eventCampaign(), generalCampaign()}, "9.9");

    std::vector<std::vector<std::string>> cells;
    for (const form::Row& row : list.rows())
        cells.push_back(row.cells);
    EXPECT_THAT(cells, ElementsAre(ElementsAre("1", "定向330", "29.5%", "2.9", "未申请", "否"),
                                   ElementsAre("2", "鹊桥计划", "25%", "2.5", "已通过", "否"),
                                   ElementsAre("3", "通用计划", "20.5%", "2", "已通过", "否")));
}

}  // namespace
}  // namespace velmora::conversion
