#include "velmora/tools/fake_marketplace.h"

#include <stdlib.h>

#include "endpoints.h"

namespace velmora::tools {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexDigit(text[i + 1]);
            const int low = hexDigit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

}  // namespace

std::vector<std::string> MarketplaceHosts::all() const {
    return {publisher, item, mallItem, shopMobile, couponSite};
}

const FakeGoods* MarketplaceState::findGoods(std::string_view itemId) const {
    for (const FakeGoods& g : goods) {
        if (g.itemId == itemId)
            return &g;
    }
    return nullptr;
}

FakeMarketplace::FakeMarketplace(MarketplaceHosts hosts, MarketplaceState state)
    : hosts_(std::move(hosts)), state_(std::move(state)) {
    addStandardEndpoints(*this);
}

MarketplaceState fixtureMarketplace() {
    MarketplaceState s;

    FakeGoods shirt;
    shirt.itemId = "520001";
    shirt.title = "纯棉T恤";
    shirt.pictUrl = "//img.market.test/i1/shirt.jpg";
    shirt.couponAmount = "10";
    shirt.zkPrice = "59.9";
    shirt.biz30day = "1234";
    shirt.tkRate = "20.5";
    shirt.sellerId = "7001";
    shirt.userType = "1";
    shirt.nick = "Mian棉";
    shirt.eventRate = "25";
    shirt.targetedRateMapJson = R"({"330":"30"})";
    shirt.shopScores = {"4.8", "4.9", "4.7"};

    FakeGoods cup;
    cup.itemId = "520002";
    cup.title = "保温杯";
    cup.pictUrl = "//img.market.test/i2/cup.jpg";
    cup.couponAmount = "5";
    cup.zkPrice = "29";
    cup.biz30day = "86";
    cup.tkRate = "9";
    cup.sellerId = "7002";
    cup.nick = "杯子小铺";
    cup.freeShipping = false;
    cup.shopScores = {"4.6"};
    cup.newerShopLayout = false;
    s.goods = {shirt, cup};

    s.coupons = {{"7001", "act1", "10", "8800", "1200", true},
                 {"7002", "act2", "5", "300", "20", false}};

    const auto targeted = [&shirt](std::string id, std::string rate, bool manual, std::string exist,
                                   std::string existStatus) {
        FakeCampaign c;
        c.itemId = shirt.itemId;
        c.campaignId = id;
        c.name = "定向" + id;
        c.shopKeeperId = "9001";
        c.commissionRate = std::move(rate);
        c.manualApproval = manual;
        c.exist = std::move(exist);
        c.existStatus = std::move(existStatus);
        c.shopNick = shirt.nick;
        return c;
    };
    s.campaigns = {targeted("330", "30", false, "0", "0"), targeted("331", "15.3", true, "0", "1"),
                   targeted("332", "20", false, "1", "0")};
    s.joined = {{shirt.nick, "777"}};
    return s;
}

FakeMarketplace::~FakeMarketplace() {
    stop();
}

bool FakeMarketplace::start() {
    return server_.start();
}

void FakeMarketplace::stop() {
    server_.stop();
}

std::vector<std::string> FakeMarketplace::connectTo() const {
    std::vector<std::string> mappings;
    const std::string port = std::to_string(server_.port());
    for (const std::string& host : hosts_.all()) {
        if (!host.empty())
            mappings.push_back(host + ":80:127.0.0.1:" + port);
    }
    return mappings;
}

void FakeMarketplace::update(const std::function<void(MarketplaceState&)>& change) {
    std::lock_guard lock(mutex_);
    change(state_);
}

MarketplaceState FakeMarketplace::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void FakeMarketplace::on(const std::string& host, const std::string& path, Handler handler) {
    {
        std::lock_guard lock(mutex_);
        handlers_[{host, path}] = std::move(handler);
    }
    server_.on(path, [this](const RecordedRequest& request) { return dispatch(request); });
}

CannedResponse FakeMarketplace::dispatch(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    const auto it = handlers_.find({requestHost(request), request.path});
    if (it == handlers_.end()) {
        CannedResponse missing;
        missing.status = 404;
        missing.body = "no such page";
        missing.contentType = "text/plain";
        return missing;
    }
    return it->second(request, state_);
}

std::vector<RecordedRequest> FakeMarketplace::requests() const {
    std::vector<RecordedRequest> all = server_.requests();
    std::lock_guard lock(mutex_);
    all.erase(all.begin(),
              all.begin() + static_cast<std::ptrdiff_t>(std::min(requestsSeen_, all.size())));
    return all;
}

std::vector<RecordedRequest> FakeMarketplace::requestsTo(std::string_view host,
                                                         std::string_view path) const {
    std::vector<RecordedRequest> picked;
    for (RecordedRequest& r : requests()) {
        if (requestHost(r) == host && r.path == path)
            picked.push_back(std::move(r));
    }
    return picked;
}

void FakeMarketplace::clearRequests() {
    const std::size_t seen = server_.requests().size();
    std::lock_guard lock(mutex_);
    requestsSeen_ = seen;
}

std::string requestHost(const RecordedRequest& request) {
    std::string host = request.header("Host");
    const std::size_t colon = host.rfind(':');
    if (colon != std::string::npos && host.find(']', colon) == std::string::npos)
        host.resize(colon);
    return host;
}

std::string formField(std::string_view fields, std::string_view name) {
    std::size_t start = 0;
    while (start <= fields.size()) {
        std::size_t end = fields.find('&', start);
        if (end == std::string_view::npos)
            end = fields.size();
        const std::string_view pair = fields.substr(start, end - start);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name)
            return percentDecode(pair.substr(eq + 1));
        start = end + 1;
    }
    return {};
}

MarketplaceRouting::MarketplaceRouting(const FakeMarketplace& marketplace)
    : saved_(httpSettings()) {
    HttpSettings settings = saved_;
    settings.connectTo = marketplace.connectTo();
    setHttpSettings(settings);
    for (const char* name : kProxyVariables) {
        if (const char* value = std::getenv(name)) {
            savedEnv_.emplace_back(name, value);
            unsetenv(name);
        }
    }
}

MarketplaceRouting::~MarketplaceRouting() {
    for (const auto& [name, value] : savedEnv_)
        setenv(name.c_str(), value.c_str(), 1);
    setHttpSettings(saved_);
}

}  // namespace velmora::tools
