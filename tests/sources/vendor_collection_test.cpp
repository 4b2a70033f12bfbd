#include "velmora/sources/vendor_collection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "eventually.h"
#include "sources_fixture.h"
#include "velmora/broadcast/rows.h"
#include "velmora/sources/offer_pattern.h"

namespace velmora::sources {
namespace {

using testing::ElementsAre;

TEST(OfferPatternTest, BuildsTheOfferTextAndCleansTheCouponLink) {
    const std::string page =
        tools::vendorPage({{"纯棉T恤", "夏天必备", "https://u.test/c?e=1&amp;pid=2&amp;af=3",
                            "https://item.test/item.htm?id=9"}});
    EXPECT_THAT(offersOfPage(page, false),
                ElementsAre("纯棉T恤\r\n优惠券：https://u.test/c?e=1&pid=2&af=3\r\n下单：https://"
                            "item.test/item.htm?id=9\r\n夏天必备"));
}

TEST(OfferPatternTest, KeywordMarksGoOnlyFromSearchPagesInAnyCase) {
    const VendorOffer offer{"<FONT COLOR='red'>杯</FONT>保温<font color='red'>杯</font>", "r", "c",
                            "i"};
    EXPECT_EQ(offerText(offer, true), "杯保温杯\r\n优惠券：c\r\n下单：i\r\nr");
    EXPECT_EQ(offerText(offer, false).substr(0, 18), "<FONT COLOR='red'>");
}

TEST(OfferPatternTest, ATitleNotFollowedByTheRecommendationGivesNoRowOfItsOwn) {
    // The first title's next line is not "推荐理由：": the match starts at the
    // second title, so only one offer comes out, and it is the second.
    const std::string page =
        "标题：孤单标题<br>\n别的行<br>\n" +
        tools::vendorPage({{"真标题", "好", "https://c.test/1", "https://i.test/1"}});
    const std::vector<std::string> found = offersOfPage(page, false);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].substr(0, 9), "真标题");
}

class VendorCollectionTest : public SourcesFixture {
  protected:
    void SetUp() override {
        SourcesFixture::SetUp();
        collection_.registerHandlers(router_);
    }

    void collect() {
        router_.fire(ctl::按钮_Velmora采集);
        collection_.waitForRun();
    }

    std::vector<std::string> vendorPaths() const { return pathsAsked(fake_.vendorHost()); }

    VendorCollection collection_{form_, log_, fake_.vendorHost()};
};

TEST_F(VendorCollectionTest, APageCountBelowOneBecomesOneAndEachCheckedCategoryGetsItsPages) {
    for (const char* typed : {"0", "", "页"}) {
        SCOPED_TRACE(typed);
        market_.clearRequests();
        form_.setText(ctl::编辑框_Velmora页数, typed);
        form_.setChecked(ctl::选择框_美食, true);
        form_.setChecked(ctl::选择框_女装, true);
        collect();
        EXPECT_EQ(form_.text(ctl::编辑框_Velmora页数), "1");
        // Category order, not the order of ticking.
        EXPECT_THAT(vendorPaths(),
                    ElementsAre("/m/caiji_user-3-4376-1.html", "/m/caiji_user-13-4376-1.html"));
    }
    const std::vector<form::Row> rows = form_.list(ctl::超级列表框_采集).rows();
    ASSERT_EQ(rows.size(), 18u);  // three runs of two pages of three offers
    EXPECT_EQ(rows[17].cells, (std::vector<std::string>{
                                  "18",
                                  "类型13第1页商品3\r\n优惠券：https://uland.market.test/coupon/"
                                  "edetail?e=c613013&pid=mm_1_2_3&af=1\r\n下单：https://"
                                  "item.market.test/item.htm?id=613013\r\n好物推荐3",
                                  "未推"}));
    EXPECT_EQ(logged().back(), "Velmora采集结束，共添加6条商品");
    EXPECT_EQ(form_.text(ctl::进度条_Velmora采集), "2/2");
    for (auto id :
         {ctl::选择框_女装, ctl::选择框_车品文体, ctl::按钮_Velmora采集, ctl::编辑框_Velmora页数})
        EXPECT_TRUE(form_.enabled(id));
}

TEST_F(VendorCollectionTest, WithoutACategoryEveryPageOfAllGoodsIsFetched) {
    broadcast::appendSourceRow(form_, ctl::超级列表框_采集, "已有的一条");
    form_.setChecked(ctl::单选框_精选推荐, true);
    form_.setText(ctl::编辑框_Velmora页数, "2");
    collect();
    EXPECT_THAT(vendorPaths(),
                ElementsAre("/m/caiji_user-19-4376-1.html", "/m/caiji_user-19-4376-2.html"));
    // Serials continue from the rows already there.
    EXPECT_EQ(form_.list(ctl::超级列表框_采集).rowAt(6)->cells[0], "7");
}

TEST_F(VendorCollectionTest, AKeywordRunsOnlyTheSearchWhateverIsChecked) {
    form_.setText(ctl::编辑框_搜索关键词_阿里1, "保温 杯");
    form_.setChecked(ctl::选择框_女装, true);
    form_.setText(ctl::编辑框_Velmora页数, "3");
    collect();
    EXPECT_THAT(vendorPaths(),
                ElementsAre("/plus/search.php?kwtype=0&pagesize=1000&typeid=1&q=%E4%BF%9D%E6%B8%A9%"
                            "20%E6%9D%AF"));
    EXPECT_THAT(offers(ctl::超级列表框_采集),
                ElementsAre(testing::StartsWith("保温 杯搜索1商品1\r\n"),
                            testing::StartsWith("保温 杯搜索1商品2\r\n")));
}

// The program's end asks the run to give up: a vendor page that never
// answers is cut short, and the run ends within a few seconds, not after the
// request's own time limits.
TEST_F(VendorCollectionTest, TheEndCutsAHangingPageShort) {
    const std::string first = listingPath(vendorCategories()[0].couponFeedType, 1);
    market_.setFault(fake_.vendorHost(), first, tools::Fault::Hang);
    router_.fire(ctl::按钮_Velmora采集);
    ASSERT_TRUE(testing_support::eventually([&] { return !vendorPaths().empty(); }));
    EXPECT_TRUE(collection_.running());
    collection_.requestEnd();
    EXPECT_TRUE(
        testing_support::eventually([&] { return !collection_.running(); }, std::chrono::seconds(5)));
    collection_.waitForRun();
    market_.clearFaults();
}

TEST_F(VendorCollectionTest, AFailedPageAddsNothingAndTheRunGoesOn) {
    fake_.update([](tools::SourcesState& s) {
        s.failing = {"/m/caiji_user-4-4376-1.html"};
        s.pages["/m/caiji_user-4-4376-2.html"] = "<html>没有商品</html>";
    });
    form_.setChecked(ctl::选择框_男装, true);
    form_.setChecked(ctl::选择框_母婴, true);
    form_.setText(ctl::编辑框_Velmora页数, "2");
    collect();
    EXPECT_EQ(vendorPaths().size(), 4u);
    std::vector<std::string> titles;
    for (const std::string& o : offers(ctl::超级列表框_采集))
        titles.push_back(o.substr(0, o.find('\r')));
    EXPECT_THAT(titles, ElementsAre("类型8第1页商品1", "类型8第1页商品2", "类型8第1页商品3",
                                    "类型8第2页商品1", "类型8第2页商品2", "类型8第2页商品3"));
    EXPECT_EQ(logged().back(), "Velmora采集结束，共添加6条商品");
}

TEST_F(VendorCollectionTest, TheListingKindIsReadAgainBeforeEveryPage) {
    // The marketer switches to 精选推荐 while the first page loads.
    market_.on(fake_.vendorHost(), "/m/caiji_user-3-4376-1.html",
               [this](const tools::RecordedRequest&, tools::MarketplaceState&) {
                   form_.setChecked(ctl::单选框_精选推荐, true);
                   tools::CannedResponse r;
                   r.body = tools::vendorPage({});
                   return r;
               });
    form_.setChecked(ctl::选择框_女装, true);
    form_.setText(ctl::编辑框_Velmora页数, "2");
    collect();
    EXPECT_THAT(vendorPaths(),
                ElementsAre("/m/caiji_user-3-4376-1.html", "/m/caiji_user-30-4376-2.html"));
}

TEST_F(VendorCollectionTest, WithoutTheHostNothingIsAskedAndTheControlsComeBack) {
    VendorCollection off(form_, log_, "");
    off.onCollectClicked();
    off.waitForRun();
    EXPECT_TRUE(market_.requests().empty());
    EXPECT_EQ(logged().back(), "未配置VENDOR_COLLECT_HOST，无法采集");
    EXPECT_TRUE(form_.enabled(ctl::按钮_Velmora采集));
}

}  // namespace
}  // namespace velmora::sources
