#include "velmora/sources/affiliate_search.h"

#include <algorithm>

#include "velmora/broadcast/rows.h"
#include "velmora/common/http.h"
#include "velmora/common/json_path.h"
#include "velmora/common/numbers.h"
#include "velmora/common/url.h"
#include "velmora/sources/offer_pattern.h"

namespace velmora::sources {

std::string searchUrl(std::string_view publisherHost, std::string_view publicIp,
                      const SearchQuery& q, const Clock& clock) {
    std::string url = "http://" + std::string(publisherHost);
    url += q.general ? "/items/search.json" : "/items/channel/qqhd.json";
    url += "?q=" + urlEncodeUtf8(q.keyword);
    url += q.general ? "&_t=" : "&channel=qqhd&_t=";
    url += msTimestamp(clock);
    url += "&toPage=" + std::to_string(q.page);
    if (q.freeShipping)
        url += "&freeShipment=1";
    if (q.shopCoupon)
        url += "&dpyhq=1&shopTag=dpyhq";
    // The number boxes go as typed, but percent-encoded: a blank or a Chinese
    // character typed into one must not make the address invalid.
    url += "&startBiz30day=" + urlEncodeUtf8(q.minSales);
    if (q.mallOnly)
        url += "&userType=1";
    url += "&startTkRate=" + urlEncodeUtf8(q.minCommission);
    url += "&startPrice=" + urlEncodeUtf8(q.lowPrice);
    url += "&endPrice=" + urlEncodeUtf8(q.highPrice);
    url += "&auctionTag=&perPageSize=40&t=" + msTimestamp(clock);
    url += "&_tb_token_=&pvid=10_" + std::string(publicIp) + (q.general ? "_352_" : "_");
    url += msTimestamp(clock);
    return url;
}

std::string searchRowText(std::string_view title, std::string_view itemLink) {
    return eraseNoCase(eraseNoCase(title, "<span class=H>"), "</span>") + "\r\n下单：" +
           std::string(itemLink);
}

AffiliateSearch::AffiliateSearch(Services services) : s_(std::move(services)) {}

void AffiliateSearch::registerHandlers(form::EventRouter& router) {
    router.on(ctl::按钮_阿里后台采集, [this] { onSearchClicked(); });
}

void AffiliateSearch::onSearchClicked() {
    if (s_.form.text(ctl::编辑框_搜索关键词_阿里).empty()) {
        s_.dialogs.tell("请输入要搜索的关键词！");
        return;
    }
    s_.form.setEnabled(ctl::按钮_阿里后台采集, false);
    runs_.start([this] { run(); }, [this] { s_.form.setEnabled(ctl::按钮_阿里后台采集, true); });
}

void AffiliateSearch::run() {
    form::FormModel& form = s_.form;
    const std::int64_t pages = leadingInt(form.text(ctl::编辑框_页数_阿里));
    if (pages <= 0)
        return;
    if (s_.publisherHost.empty()) {
        s_.log.appendLog("未配置PUBLISHER_HOST，无法采集");
        return;
    }
    const auto planned = static_cast<std::size_t>(pages);
    const std::string publicIp = s_.publicIp ? s_.publicIp() : std::string();
    SearchQuery q;
    std::size_t added = 0;
    showProgress(form, ctl::进度条_阿里后台采集, 0, planned);
    for (std::int64_t page = 1; page <= pages && !runs_.ending(); ++page) {
        q.keyword = form.text(ctl::编辑框_搜索关键词_阿里);
        q.general = form.checked(ctl::单选框_联盟搜索);
        q.lowPrice = form.text(ctl::编辑框_价格低_阿里);
        q.highPrice = form.text(ctl::编辑框_价格高_阿里);
        q.minCommission = form.text(ctl::编辑框_最低佣金_阿里);
        q.minSales = form.text(ctl::编辑框_最低销量);
        // A fragment once added stays for the later pages of the run.
        q.mallOnly = q.mallOnly || form.checked(ctl::选择框_天猫_阿里);
        q.shopCoupon = q.shopCoupon || form.checked(ctl::选择框_店铺优惠券_阿里);
        q.freeShipping = q.freeShipping || form.checked(ctl::选择框_包邮_阿里);
        q.page = page;

        WebRequest request;
        request.url = searchUrl(s_.publisherHost, publicIp, q, s_.clock);
        JsonDoc doc;
        const std::size_t count =
            json_parse(doc, web_fetch_text(request)) ? json_count(doc, "data.pageList") : 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string at = "data.pageList[" + std::to_string(i) + "].";
            broadcast::appendSourceRow(
                form, ctl::超级列表框_采集,
                searchRowText(json_get(doc, at + "title"), json_get(doc, at + "auctionUrl")));
        }
        added += count;
        showProgress(form, ctl::进度条_阿里后台采集, static_cast<std::size_t>(page), planned);
        if (count < kSearchPageSize)
            break;  // the last page was not full
    }
    showProgress(form, ctl::进度条_阿里后台采集, planned, planned);
    s_.log.appendLog("淘宝联盟采集结束，共添加" + std::to_string(added) + "条商品");
}

}  // namespace velmora::sources
