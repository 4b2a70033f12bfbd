// One conversion after another through the fake marketplace on loopback:
// the session check, both searches, the item page, the coupon page for half
// of the offers, the campaigns, the platform's links for both positions (with
// the share password, the short link and the landing visit for the coupon
// offers), the rendering and the dedupe file. The figures are the pipeline's
// own side plus the loopback requests.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "velmora/conversion/converter.h"
#include "velmora/tools/fake_account.h"
#include "velmora/tools/fake_marketplace.h"

#include "bench_check.h"

namespace {

using namespace velmora;
using namespace velmora::conversion;

constexpr int kOffers = 1000;

// The deployment default open-platform app, which the fake knows.
constexpr const char* kDefaultCredentials =
    R"({"list":[{"appkey":"07608992","appsecret":"5e0c7b39d24fa06e3b71c09d4a67f8e3"}]})";

// 1,000 goods, every second one with a coupon on the phone page and a
// targeted campaign; the offers name each goods once.
tools::MarketplaceState thousandGoods(std::vector<std::string>& offers) {
    tools::MarketplaceState s = tools::fixtureMarketplace();
    s.goods.clear();
    s.coupons.clear();
    s.campaigns.clear();
    s.joined.clear();
    for (int i = 0; i < kOffers; ++i) {
        const std::string id = std::to_string(600000 + i);
        const std::string seller = std::to_string(8000 + i);
        tools::FakeGoods g;
        g.itemId = id;
        g.title = "好物" + id;
        g.pictUrl = "//img.market.test/i/" + id + ".jpg";
        g.couponAmount = "5";
        g.zkPrice = "39.9";
        g.biz30day = "500";
        g.tkRate = "12.5";
        g.sellerId = seller;
        g.userType = "1";
        g.nick = "店" + id;
        g.eventRate = "15";
        g.shopScores = {"4.8", "4.9"};
        std::string offer = g.title + "\r\n";
        if (i % 2 == 0) {
            g.targetedRateMapJson = R"({"1":"20"})";
            s.campaigns.push_back({id, "9" + id, "定向" + id, "7", "20", false, "0", "0", g.nick});
            s.coupons.push_back({seller, "act" + id, "10", "500", "20", true});
            offer += "https://uland.market.test/coupon/edetail?activityId=act" + id +
                     "&itemId=" + id + "&pid=mm_1_2_3";
        } else {
            offer += "https://item.market.test/item.htm?id=" + id;
        }
        offer += "\r\n推荐理由：实惠";
        s.goods.push_back(std::move(g));
        offers.push_back(std::move(offer));
    }
    return s;
}

struct Rig {
    Rig() {
        WebContext web;
        web.endpoints = tools::fakeEndpoints(market);
        web.publicIp = "1.2.3.4";
        tools::selectFixturePositions(form, session);
        converter = std::make_unique<Converter>(
            ConverterServices{form, log, systemClock(), web, session, cookies, kDefaultCredentials,
                              dir.path() / "itemid.txt", convertLinks});
    }

    // The real hosts keep connections open between requests, so does the fake.
    static bool startKeepingAlive(tools::FakeMarketplace& m) {
        m.setKeepAlive(true);
        return m.start();
    }

    std::vector<std::string> offers;
    tools::FakeMarketplace market{{}, thousandGoods(offers)};
    bool started = startKeepingAlive(market);
    tools::MarketplaceRouting routing{market};
    tools::TempDir dir;
    form::FormModel form;
    form::OperationLog log{form, systemClock()};
    affiliate::SessionValues session;
    affiliate::TextCookieSource cookies{"cookie2=live-session; _tb_token_=tok123"};
    std::unique_ptr<Converter> converter;
};

void BM_ConvertOffers(benchmark::State& state) {
    Rig rig;
    if (!rig.started) {
        state.SkipWithError("the fake marketplace did not start");
        return;
    }
    std::size_t next = 0;
    for (auto _ : state) {
        std::string offer = rig.offers[next++ % rig.offers.size()];
        ConversionResult result;
        const std::string status = rig.converter->convertOffer(offer, kModeBroadcast, "", result);
        if (!bench::check(state, status == kStatusConverted && !result.wechatText.empty(),
                          "not converted: " + status))
            break;
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertOffers)->Iterations(kOffers)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
