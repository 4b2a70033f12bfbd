#include "velmora/tools/fake_sources.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "endpoints.h"
#include "velmora/common/gbk.h"
#include "velmora/common/url.h"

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

// The picks' goods, with their price after the coupon and the coupon's value.
struct CloudPick {
    const char* title;
    const char* price;
    const char* coupon;
    const char* reason;
};
constexpr CloudPick kCloudPicks[] = {
    {"加厚珊瑚绒睡衣女冬季套装", "39.9", "20", "软糯加厚，冬天穿着不冷，两件套超值"},
    {"304不锈钢保温杯大容量", "19.9", "10", "12小时长效保温，办公出行都合适"},
    {"无线蓝牙耳机半入耳式", "49", "30", "续航24小时，音质清晰，通话降噪"},
    {"儿童加绒卫衣男童秋冬", "35.8", "15", "内里加绒，柔软亲肤，多色可选"},
    {"网红零食大礼包一整箱", "29.9", "20", "30包不同口味，追剧解馋必备"},
    {"纯棉四件套床上用品", "89", "50", "A类纯棉，裸睡级面料，不起球"},
    {"车载手机支架出风口", "9.9", "5", "单手取放，稳固不抖，适配多数车型"},
    {"男士运动跑步鞋透气", "79", "40", "飞织鞋面，轻便透气，缓震回弹"},
};

const CloudPick& cloudPickOf(int id) {
    constexpr int count = static_cast<int>(sizeof(kCloudPicks) / sizeof(kCloudPicks[0]));
    return kCloudPicks[((id - 1001) % count + count) % count];
}

std::string cloudPickItemLink(int id, int k) {
    return "https://item.market.test/item.htm?id=" + std::to_string(560000 + id * 10 + k);
}

}  // namespace

std::string cloudPickTitle(int id, int k) {
    return std::string(cloudPickOf(id).title) + (k > 1 ? "（" + std::to_string(k) + "号款）" : "");
}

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
            serve(
                vendorHost_,
                "/m/caiji_user-" + std::to_string(type) + "-4376-" + std::to_string(page) + ".html",
                [this](const RecordedRequest& r, MarketplaceState&) { return listing(r); });
        }
    }
    serve(
        vendorHost_, "/list-1.html",
        [this](const RecordedRequest& r, MarketplaceState&) { return cloudPicksPage(r); });
    serve(vendorHost_, "/go.php", [](const RecordedRequest& r, MarketplaceState&) {
        // The real site goes on to the goods; here the marketer stays at the card.
        return redirectTo("/list-1.html#pick-" + formField(r.query, "aid"));
    });
    for (int id = 1001; id <= 1000 + kMaxCloudPicks; ++id) {
        serve(
            vendorHost_, "/view-" + std::to_string(id) + "-1.html",
            [this](const RecordedRequest& r, MarketplaceState&) { return cloudPickOffers(r); });
    }
    serve(
        vendorHost_, "/plus/search.php",
        [this](const RecordedRequest& r, MarketplaceState&) { return keywordSearch(r); });
    const std::string& publisher = marketplace_.hosts().publisher;
    serve(publisher, "/items/search.json",
                    [this](const RecordedRequest& r, MarketplaceState& m) {
                        return platformSearch(r, m, true);
                    });
    serve(publisher, "/items/channel/qqhd.json",
                    [this](const RecordedRequest& r, MarketplaceState& m) {
                        return platformSearch(r, m, false);
                    });
}

FakeSources::~FakeSources() {
    for (const auto& [host, path] : served_)
        marketplace_.off(host, path);
}

void FakeSources::serve(const std::string& host, const std::string& path,
                        FakeMarketplace::Handler handler) {
    marketplace_.on(host, path, std::move(handler));
    served_.emplace_back(host, path);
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

std::optional<CannedResponse> FakeSources::scripted(const RecordedRequest& request) const {
    if (std::find(state_.failing.begin(), state_.failing.end(), request.path) !=
        state_.failing.end())
        return serverError();
    if (const auto it = state_.pages.find(request.path); it != state_.pages.end())
        return html(it->second);
    return std::nullopt;
}

CannedResponse FakeSources::listing(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    if (auto answer = scripted(request))
        return *answer;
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

CannedResponse FakeSources::cloudPicksPage(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    if (auto answer = scripted(request))
        return *answer;
    std::string page = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Velmora云端爆款</title>
<style>
body { margin: 0; font: 14px "Noto Sans CJK SC", sans-serif; background: #f2f4f7; color: #222; }
header { background: #e4393c; color: #fff; padding: 14px 24px; font-size: 20px; }
header small { font-size: 13px; opacity: .85; margin-left: 12px; }
main { display: flex; flex-wrap: wrap; gap: 16px; padding: 16px 24px; }
.pick { width: 280px; background: #fff; border-radius: 6px; box-shadow: 0 1px 3px rgba(0,0,0,.12);
        padding: 12px; }
.pick .pic { height: 120px; border-radius: 4px; background: linear-gradient(135deg,#ffd3a5,#fd6585);
             color: #fff; font-size: 30px; display: flex; align-items: center; justify-content: center; }
.pick h3 { font-size: 15px; margin: 10px 0 4px; }
.pick p { color: #666; margin: 0 0 8px; min-height: 38px; }
.price { color: #e4393c; font-size: 18px; }
.coupon { border: 1px solid #e4393c; color: #e4393c; border-radius: 3px; padding: 0 4px; margin-left: 8px; }
.actions { margin-top: 10px; display: flex; gap: 8px; }
.actions a { flex: 1; text-align: center; text-decoration: none; padding: 6px 0; border-radius: 4px; }
a.gosoft { background: #e4393c; color: #fff; }
a.gogo { background: #fff; color: #e4393c; border: 1px solid #e4393c; }
</style></head><body>
<header>Velmora云端爆款<small>每日精选好货，一键加入群发列表</small></header>
<main>
)";
    const int count = std::clamp(state_.cloudPicks, 0, kMaxCloudPicks);
    for (int id = 1001; id <= 1000 + count; ++id) {
        const CloudPick& pick = cloudPickOf(id);
        const std::string aid = std::to_string(id);
        const std::string goUrl = urlEncodeUtf8(cloudPickItemLink(id, 1));
        page +=
            "<div class=\"pick\" id=\"pick-" + aid + "\"><div class=\"pic\">爆款</div><h3>" +
            cloudPickTitle(id, 1) + "</h3><p>" + pick.reason + "</p><span class=\"price\">券后￥" +
            pick.price + "</span><span class=\"coupon\">" + pick.coupon +
            "元券</span>\n<div class=\"actions\"><a class=\"gosoft\" href=\"/go.php?aid=" + aid +
            "&amp;gosoft=" + aid + "&amp;gourl=" + goUrl +
            "\">一键群发</a><a class=\"gogo\" href=\"/go.php?aid=" + aid + "&amp;gogo=" + aid +
            "&amp;gourl=" + goUrl + "\">手动转链</a></div></div>\n";
    }
    return html(page + "</main></body></html>\n");
}

CannedResponse FakeSources::cloudPickOffers(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    if (auto answer = scripted(request))
        return *answer;
    int id = 0;
    std::sscanf(request.path.c_str(), "/view-%d-1.html", &id);
    const CloudPick& pick = cloudPickOf(id);
    std::vector<FakeVendorOffer> offers;
    for (int k = 1; k <= state_.offersPerView; ++k) {
        const std::string key = std::to_string(id * 10 + k);
        offers.push_back(
            {cloudPickTitle(id, k), pick.reason,
             "https://uland.market.test/coupon/edetail?e=v" + key + "&amp;pid=mm_1_2_3&amp;af=1",
             cloudPickItemLink(id, k)});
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
