#include "velmora/conversion/goods_detail.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "velmora/conversion/campaigns.h"
#include "velmora/conversion/templates.h"
#include "velmora/form/registry.h"
#include "velmora/tools/fake_marketplace.h"

namespace velmora::conversion {
namespace {

using tools::FakeMarketplace;
using tools::MarketplaceRouting;

class GoodsDetailTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(market_.start());
        routing_ = std::make_unique<MarketplaceRouting>(market_);
        const tools::MarketplaceHosts& h = market_.hosts();
        web_.endpoints.publisherHost = h.publisher;
        web_.endpoints.itemHost = h.item;
        web_.endpoints.mallItemHost = h.mallItem;
        web_.endpoints.shopMobileHost = h.shopMobile;
        web_.endpoints.couponSiteHost = h.couponSite;
        web_.endpoints.marketDomain = "market.test";
        web_.endpoints.mallDomain = "mall.test";
        web_.publicIp = "1.2.3.4";
        web_.clock = &clock_;
    }

    void show(const std::string& offer, int listCode = 4,
              const std::string& cookies = "cookie2=live-session; _tb_token_=tok123") {
        const form::ControlId lists[] = {ctl::超级列表框_采集, ctl::超级列表框_大数据,
                                         ctl::超级列表框_群监控, ctl::超级列表框_待推送列表};
        form::ListModel& list = form_.list(lists[listCode - 1]);
        const form::RowId row = list.appendNumbered({"", offer});
        list.setSelected(row, true);
        affiliate::TextCookieSource source(cookies);
        const DetailContext context{
            web_, session_, source, form_, log_, [this](const std::string& url) {
                fetched_ = url;
                return std::string("JPEG");
            }};
        showGoodsDetail(context, listCode);
    }
    std::string lastLog() const {
        const auto lines = form::logMessages(form_.text(ctl::编辑框_运行日志));
        return lines.empty() ? std::string() : lines.back();
    }

    FakeMarketplace market_;
    std::unique_ptr<MarketplaceRouting> routing_;
    VirtualClock clock_{TimePoint{std::chrono::milliseconds{1700000000123}}};
    WebContext web_;
    affiliate::SessionValues session_;
    form::FormModel form_;
    form::OperationLog log_{form_, clock_};
    std::string fetched_;
};

TEST_F(GoodsDetailTest, CouponGoodsFillsThePanelAndTheCampaignList) {
    const std::string offer =
        "纯棉T恤 https://item.market.test/item.htm?id=520001\r\n"
        "领券 https://shop.m.market.test/shop/coupon.htm?activity_id=act1&seller_id=7001";
    show(offer);

    EXPECT_NE(form_.text(ctl::编辑框_运行日志).find("正在访问并获取优惠券信息..."),
              std::string::npos);
    const tools::MarketplaceState state = market_.state();
    const tools::FakeGoods* goods = state.findGoods("520001");
    ASSERT_NE(goods, nullptr);
    EXPECT_EQ(form_.caption(ctl::标签_现售价), goods->zkPrice);
    EXPECT_EQ(form_.caption(ctl::标签_券面值), "10");
    EXPECT_EQ(form_.caption(ctl::标签_优惠券), "8800");
    EXPECT_EQ(form_.caption(ctl::标签_月销量), goods->biz30day);
    EXPECT_EQ(form_.caption(ctl::标签_券后价), afterCouponPrice(goods->zkPrice, "10"));
    EXPECT_EQ(form_.text(ctl::编辑框_文案), offer);
    EXPECT_EQ(fetched_, goods->pictUrl + "_480x480.jpg");
    EXPECT_EQ(form_.picture(ctl::图片框1), "JPEG");
    // The targeted campaigns, the event and the general campaign, best first;
    // nothing applied for while the automatic application is off.
    const form::ListModel& plans = form_.list(ctl::超级列表框_计划);
    ASSERT_GE(plans.rowCount(), 3u);
    EXPECT_TRUE(market_.requestsTo(market_.hosts().publisher, "/pubauc/applyForCommonCampaign.json")
                    .empty());
}

TEST_F(GoodsDetailTest, AutomaticApplicationAppliesForTheBestCampaign) {
    form_.setChecked(ctl::选择框_查询计划自动申请, true);
    form_.setText(ctl::编辑框_申请文案, "Velmora 团队!");
    show(
        "https://item.market.test/item.htm?id=520001\r\n"
        "https://shop.m.market.test/shop/coupon.htm?activity_id=act1&seller_id=7001",
        1);
    EXPECT_FALSE(
        market_.requestsTo(market_.hosts().publisher, "/pubauc/applyForCommonCampaign.json")
            .empty());
}

TEST_F(GoodsDetailTest, WithoutACouponTheSearchAmountIsShown) {
    show("保温杯 https://item.market.test/item.htm?id=520002", 3);
    const tools::MarketplaceState state = market_.state();
    const tools::FakeGoods* goods = state.findGoods("520002");
    ASSERT_NE(goods, nullptr);
    EXPECT_EQ(form_.caption(ctl::标签_券面值), goods->couponAmount);
    EXPECT_EQ(form_.text(ctl::编辑框_运行日志).find("正在访问并获取优惠券信息..."),
              std::string::npos);
}

TEST_F(GoodsDetailTest, EachStopHasItsLogLineAndShowsNothing) {
    const struct {
        const char* name;
        std::string offer;
        std::string cookies;
        const char* log;
    } cases[] = {
        {"no marketplace link", "今日特价 9.9", "cookie2=live-session",
         "没有找到任何淘客或商品链接，请检查！"},
        {"session gone", "https://item.market.test/item.htm?id=520001", "cookie2=expired",
         "阿里妈妈掉线啦！"},
        {"no goods id", "看看 https://www.market.test/", "cookie2=live-session; _tb_token_=tok123",
         "没有找到商品链接，请检查！"},
    };
    for (const auto& c : cases) {
        show(c.offer, 2, c.cookies);
        EXPECT_EQ(lastLog(), c.log) << c.name;
        EXPECT_EQ(form_.caption(ctl::标签_现售价), form::info(ctl::标签_现售价).caption) << c.name;
        EXPECT_EQ(form_.list(ctl::超级列表框_计划).rowCount(), 0u) << c.name;
        form_.list(ctl::超级列表框_大数据).clear();
    }
}

}  // namespace
}  // namespace velmora::conversion
