#include "velmora/conversion/goods_detail.h"

#include <optional>
#include <vector>

#include "velmora/common/http.h"
#include "velmora/conversion/campaigns.h"
#include "velmora/conversion/goods_info.h"
#include "velmora/conversion/recognition.h"
#include "velmora/conversion/templates.h"
#include "velmora/form/registry.h"

namespace velmora::conversion {

namespace {

std::optional<form::ControlId> listOf(int listCode) {
    switch (listCode) {
        case 1:
            return ctl::超级列表框_采集;
        case 2:
            return ctl::超级列表框_大数据;
        case 3:
            return ctl::超级列表框_群监控;
        case 4:
            return ctl::超级列表框_待推送列表;
        default:
            return std::nullopt;
    }
}

bool namesTheMarketplace(std::string_view text, const affiliate::MarketplaceEndpoints& ep) {
    auto dotted = [&](const std::string& domain) {
        return !domain.empty() && text.find("." + domain) != std::string_view::npos;
    };
    return dotted(ep.marketDomain) || dotted(ep.mallDomain);
}

}  // namespace

void showGoodsDetail(const DetailContext& c, int listCode) {
    const std::optional<form::ControlId> list = listOf(listCode);
    if (!list)
        return;
    const std::vector<form::Row> selected = c.form.list(*list).selectedRows();
    // Column 1 holds the offer text in all four lists.
    const std::string text =
        selected.empty() || selected.front().cells.size() < 2 ? "" : selected.front().cells[1];
    const affiliate::MarketplaceEndpoints& ep = c.web.endpoints;

    if (!namesTheMarketplace(text, ep)) {
        c.log.appendLog("没有找到任何淘客或商品链接，请检查！");
        return;
    }
    if (!affiliate::checkSession(ep, c.cookies, c.session, c.web.roles.get())) {
        c.log.appendLog("阿里妈妈掉线啦！");
        return;
    }
    const Recognition found = recognizePlain(text, ep);
    if (found.itemId.empty()) {
        c.log.appendLog("没有找到商品链接，请检查！");
        return;
    }

    const GoodsFacts facts = searchGoods(c.web, searchAddress(ep, found.itemId));
    CouponInfo coupon;
    if (!found.activityId.empty()) {
        c.log.appendLog("正在访问并获取优惠券信息...");
        std::string page = couponPageUrl(ep, facts.sellerId, found.activityId);
        coupon = fetchCouponInfo(c.web, page);
    }
    if (coupon.couponValue.empty())
        coupon.couponValue = facts.couponAmount;
    const std::string afterCoupon = afterCouponPrice(facts.zkPrice, coupon.couponValue);

    const std::string pictureUrl = pictureUrlOf(facts);
    c.form.setPicture(ctl::图片框1,
                      c.fetchPicture ? c.fetchPicture(pictureUrl) : fetchAddressBytes(pictureUrl));
    c.form.setCaption(ctl::标签_现售价, facts.zkPrice);
    c.form.setCaption(ctl::标签_券后价, afterCoupon);
    c.form.setCaption(ctl::标签_券面值, coupon.couponValue);
    c.form.setCaption(ctl::标签_优惠券, coupon.couponRemaining);
    c.form.setCaption(ctl::标签_月销量, facts.biz30day);
    c.form.setText(ctl::编辑框_文案, text);

    const CampaignContext campaigns{c.web, c.session, c.form, c.log};
    std::vector<CampaignRecord> sorted =
        sortCampaigns(queryCampaigns(campaigns, found.itemId, facts.eventRate,
                                     facts.hasTargetedCampaigns, facts.tkRate, facts.nick));
    if (c.form.checked(ctl::选择框_查询计划自动申请))
        applyForBest(campaigns, sorted, found.itemId, found.activityId.empty() ? "0" : "1");
    fillCampaignList(c.form, sorted, afterCoupon);
}

}  // namespace velmora::conversion
