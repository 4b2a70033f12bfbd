#include "velmora/sources/affiliate_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sources_fixture.h"

namespace velmora::sources {
namespace {

using testing::ElementsAre;

constexpr const char* kCup = "%E4%BF%9D%E6%B8%A9%E6%9D%AF";  // 保温杯

class AffiliateSearchTest : public SourcesFixture {
  protected:
    void SetUp() override {
        SourcesFixture::SetUp();
        search_.registerHandlers(router_);
        form_.setText(ctl::编辑框_搜索关键词_阿里, "保温杯");
    }

    void search() {
        router_.fire(ctl::按钮_阿里后台采集);
        search_.waitForRun();
    }

    std::vector<std::string> queries(const char* path) const {
        std::vector<std::string> out;
        for (const tools::RecordedRequest& r : market_.requestsTo(market_.hosts().publisher, path))
            out.push_back(r.query);
        return out;
    }

    AffiliateSearch search_{{form_, log_, dialogs_, clock_, market_.hosts().publisher,
                             [] { return std::string("1.2.3.4"); }}};
};

TEST_F(AffiliateSearchTest, PagingStopsAtTheFirstShortPageAndCheckedFragmentsStay) {
    form_.setText(ctl::编辑框_页数_阿里, "3");
    form_.setChecked(ctl::选择框_包邮_阿里, true);
    // While the first page loads the marketer unticks 包邮 and ticks 天猫.
    market_.on(market_.hosts().publisher, "/items/search.json",
               [this](const tools::RecordedRequest& r, tools::MarketplaceState&) {
                   form_.setChecked(ctl::选择框_包邮_阿里, false);
                   form_.setChecked(ctl::选择框_天猫_阿里, true);
                   const int page = std::stoi(tools::formField(r.query, "toPage"));
                   nlohmann::json list = nlohmann::json::array();
                   for (int n = 1; n <= (page == 1 ? 40 : 12); ++n)
                       list.push_back({{"title", "<span class=H>保温杯</span>" + std::to_string(n)},
                                       {"auctionUrl", "http://i.test/item.htm?id=" +
                                                          std::to_string(page * 100 + n)}});
                   tools::CannedResponse answer;
                   answer.contentType = "application/json;charset=UTF-8";
                   answer.body = nlohmann::json{{"data", {{"pageList", list}}}}.dump();
                   return answer;
               });
    search();

    const std::string stamp = "1700000000123";
    const std::string tail =
        "&startTkRate=5&startPrice=5&endPrice=100&auctionTag=&perPageSize=40&t=" + stamp +
        "&_tb_token_=&pvid=10_1.2.3.4_352_" + stamp;
    EXPECT_THAT(queries("/items/search.json"),
                ElementsAre(std::string("q=") + kCup + "&_t=" + stamp +
                                "&toPage=1&freeShipment=1&startBiz30day=100" + tail,
                            std::string("q=") + kCup + "&_t=" + stamp +
                                "&toPage=2&freeShipment=1&startBiz30day=100&userType=1" + tail));
    const std::vector<std::string> rows = offers(ctl::超级列表框_采集);
    ASSERT_EQ(rows.size(), 52u);
    EXPECT_EQ(rows[0], "保温杯1\r\n下单：http://i.test/item.htm?id=101");
    EXPECT_EQ(rows[51], "保温杯12\r\n下单：http://i.test/item.htm?id=212");
    EXPECT_EQ(logged().back(), "淘宝联盟采集结束，共添加52条商品");
    EXPECT_EQ(form_.text(ctl::进度条_阿里后台采集), "3/3");
    EXPECT_TRUE(form_.enabled(ctl::按钮_阿里后台采集));
}

TEST_F(AffiliateSearchTest, TheQqhdChannelHasItsOwnPathAndFields) {
    form_.setChecked(ctl::单选框_鹊桥搜索, true);
    form_.setChecked(ctl::选择框_店铺优惠券_阿里, true);
    form_.setText(ctl::编辑框_最低销量, "200");
    search();
    EXPECT_TRUE(queries("/items/search.json").empty());
    EXPECT_THAT(queries("/items/channel/qqhd.json"),
                ElementsAre(std::string("q=") + kCup +
                            "&channel=qqhd&_t=1700000000123&toPage=1&dpyhq=1&shopTag=dpyhq&"
                            "startBiz30day=200&startTkRate=5&startPrice=5&endPrice=100&"
                            "auctionTag=&perPageSize=40&t=1700000000123&_tb_token_=&pvid=10_1.2.3."
                            "4_1700000000123"));
    // The fake holds 52 hits: the first page is full, so one page is all.
    EXPECT_EQ(offers(ctl::超级列表框_采集).size(), 40u);
}

TEST_F(AffiliateSearchTest, NoPageMeansNoRequest) {
    for (const char* pages : {"0", "-2", "页"}) {
        form_.setText(ctl::编辑框_页数_阿里, pages);
        search();
        EXPECT_TRUE(form_.enabled(ctl::按钮_阿里后台采集));
    }
    EXPECT_TRUE(market_.requests().empty());
    EXPECT_TRUE(form_.list(ctl::超级列表框_采集).rows().empty());
}

TEST_F(AffiliateSearchTest, AnEmptyKeywordIsRefusedWithAMessage) {
    form_.setText(ctl::编辑框_搜索关键词_阿里, "");
    search();
    ASSERT_EQ(dialogs_.shown().size(), 1u);
    EXPECT_EQ(dialogs_.shown()[0].text, "请输入要搜索的关键词！");
    EXPECT_TRUE(market_.requests().empty());
}

TEST_F(AffiliateSearchTest, AFailedAnswerEndsThePaging) {
    fake_.update([](tools::SourcesState& s) { s.failing = {"/items/search.json"}; });
    form_.setText(ctl::编辑框_页数_阿里, "5");
    search();
    EXPECT_EQ(queries("/items/search.json").size(), 1u);
    EXPECT_TRUE(offers(ctl::超级列表框_采集).empty());
    EXPECT_EQ(logged().back(), "淘宝联盟采集结束，共添加0条商品");
}

TEST(SearchUrlTest, NumberBoxesGoAsTypedButPercentEncoded) {
    const VirtualClock clock{TimePoint{std::chrono::milliseconds{1700000000123}}};
    struct Case {
        const char* typed;
        const char* sent;
    };
    for (const Case& c : {Case{"5", "5"}, Case{"5.5", "5.5"}, Case{" 5", "%205"},
                          Case{"5 0", "5%200"}, Case{"五", "%E4%BA%94"}, Case{"1&x=2", "1%26x%3D2"}}) {
        SearchQuery q;
        q.keyword = "杯";
        q.lowPrice = q.highPrice = q.minCommission = q.minSales = c.typed;
        const std::string url = searchUrl("pub.test", "1.2.3.4", q, clock);
        const std::string sent(c.sent);
        EXPECT_NE(url.find("&startBiz30day=" + sent + "&startTkRate=" + sent + "&startPrice=" +
                           sent + "&endPrice=" + sent + "&auctionTag="),
                  std::string::npos)
            << url;
        EXPECT_EQ(url.find(' '), std::string::npos) << url;
    }
}

TEST(SearchRowTextTest, KeywordMarksGoInAnyLetterCase) {
    EXPECT_EQ(searchRowText("<SPAN CLASS=H>保温</SPAN>杯<span class=h>子</Span>", "http://u"),
              "保温杯子\r\n下单：http://u");
}

}  // namespace
}  // namespace velmora::sources
