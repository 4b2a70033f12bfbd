#include "velmora/tools/fake_sources.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "endpoints.h"
#include "velmora/common/gbk.h"

namespace velmora::tools {
namespace {

CannedResponse html(std::string body) {
    CannedResponse r;
    r.body = std::move(body);
    r.contentType = "text/html;charset=utf-8";
    return r;
}

CannedResponse serverError() {
    CannedResponse r;
    r.status = 500;
    r.body = "<html><body>Internal Server Error</body></html>";
    return r;
}

int numberField(const std::string& text, int fallback) {
    try {
        return text.empty() ? fallback : std::stoi(text);
    } catch (...) {
        return fallback;
    }
}

// An address in the search's q: the single-goods lookup of the conversion.
bool isItemAddress(const std::string& q) {
    return q.find("item.htm") != std::string::npos;
}

}  // namespace

std::string vendorPage(const std::vector<FakeVendorOffer>& offers) {
    std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>采集</title></head><body>\n";
    for (const FakeVendorOffer& o : offers) {
        page += "<div class=\"goods\"><p>标题：" + o.title + "<br>\n推荐理由：" + o.recommendation +
                "</p>\n<p class=\"links\">优惠券链接：" + o.couponLink + "<br>\n商品链接：" +
                o.itemLink + "<br>\n</p></div>\n";
    }
    return page + "</body></html>\n";
}

FakeSources::FakeSources(FakeMarketplace& marketplace, SourcesState state, std::string vendorHost)
    : marketplace_(marketplace), vendorHost_(std::move(vendorHost)), state_(std::move(state)) {
    // Listing pages have one path each; the server matches paths exactly, so
    // the listing is served for the paths a run can ask (types 1..40, pages
    // up to 20) and any other path gets the 404 of an unknown page.
    for (int type = 1; type <= 40; ++type) {
        for (int page = 1; page <= 20; ++page) {
            marketplace_.on(
                vendorHost_,
                "/m/caiji_user-" + std::to_string(type) + "-4376-" + std::to_string(page) + ".html",
                [this](const RecordedRequest& r, MarketplaceState&) { return listing(r); });
        }
    }
    marketplace_.on(
        vendorHost_, "/plus/search.php",
        [this](const RecordedRequest& r, MarketplaceState&) { return keywordSearch(r); });
    const std::string& publisher = marketplace_.hosts().publisher;
    marketplace_.on(publisher, "/items/search.json",
                    [this](const RecordedRequest& r, MarketplaceState& m) {
                        return platformSearch(r, m, true);
                    });
    marketplace_.on(publisher, "/items/channel/qqhd.json",
                    [this](const RecordedRequest& r, MarketplaceState& m) {
                        return platformSearch(r, m, false);
                    });
}

std::string FakeSources::connectTo() const {
    return vendorHost_ + ":80:127.0.0.1:" + std::to_string(marketplace_.port());
}

SourcesState FakeSources::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void FakeSources::update(const std::function<void(SourcesState&)>& change) {
    std::lock_guard lock(mutex_);
    change(state_);
}

CannedResponse FakeSources::listing(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    if (std::find(state_.failing.begin(), state_.failing.end(), request.path) !=
        state_.failing.end())
        return serverError();
    if (const auto it = state_.pages.find(request.path); it != state_.pages.end())
        return html(it->second);
    int type = 0;
    int page = 0;
    std::sscanf(request.path.c_str(), "/m/caiji_user-%d-4376-%d.html", &type, &page);
    std::vector<FakeVendorOffer> offers;
    if (page <= state_.pagesPerType) {
        for (int k = 1; k <= state_.offersPerPage; ++k) {
            const std::string id = std::to_string(600000 + type * 1000 + page * 10 + k);
            offers.push_back(
                {"类型" + std::to_string(type) + "第" + std::to_string(page) + "页商品" +
                     std::to_string(k),
                 "好物推荐" + std::to_string(k),
                 "https://uland.market.test/coupon/edetail?e=c" + id + "&amp;pid=mm_1_2_3&amp;af=1",
                 "https://item.market.test/item.htm?id=" + id});
        }
    }
    return html(vendorPage(offers));
}

CannedResponse FakeSources::keywordSearch(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    if (std::find(state_.failing.begin(), state_.failing.end(), request.path) !=
        state_.failing.end())
        return serverError();
    const std::string keyword = formField(request.query, "q");
    const std::string type = formField(request.query, "typeid");
    std::vector<FakeVendorOffer> offers;
    for (int k = 1; k <= state_.searchOffers; ++k) {
        const std::string id = std::to_string(700000 + numberField(type, 0) * 100 + k);
        offers.push_back(
            {"<font color='red'>" + keyword + "</font>搜索" + type + "商品" + std::to_string(k),
             "搜到的好物", "https://uland.market.test/coupon/edetail?e=s" + id,
             "https://item.market.test/item.htm?id=" + id});
    }
    return html(vendorPage(offers));
}

CannedResponse FakeSources::platformSearch(const RecordedRequest& request, MarketplaceState& market,
                                           bool general) {
    const std::string q = formField(request.query, "q");
    if (general && isItemAddress(q))
        return goodsSearchAnswer(request, market);
    int hits = 0;
    {
        std::lock_guard lock(mutex_);
        if (std::find(state_.failing.begin(), state_.failing.end(), request.path) !=
            state_.failing.end())
            return serverError();
        hits = state_.searchHits;
    }
    const int perPage = std::max(1, numberField(formField(request.query, "perPageSize"), 40));
    const int page = std::max(1, numberField(formField(request.query, "toPage"), 1));
    nlohmann::json list = nlohmann::json::array();
    for (int n = (page - 1) * perPage + 1; n <= std::min(hits, page * perPage); ++n) {
        const std::string id = std::to_string(800000 + n);
        list.push_back(
            {{"title", std::string(general ? "" : "鹊桥") + "<span class=H>" + q + "</span>商品" +
                           std::to_string(n)},
             {"auctionUrl", "http://" + marketplace_.hosts().item + "/item.htm?id=" + id},
             {"auctionId", std::stoll(id)}});
    }
    CannedResponse r;
    r.contentType = "application/json;charset=UTF-8";
    r.body = nlohmann::json{
        {"data",
         {{"head", {{"status", list.empty() ? "NORESULT" : "OK"}}},
          {"pageList", list.empty() ? nlohmann::json() : list}}},
        {"ok",
         true}}.dump();
    return r;
}

}  // namespace velmora::tools
