#include "velmora/tools/fake_marketplace.h"

#include <stdlib.h>

#include <algorithm>
#include <set>

#include "endpoints.h"
#include "velmora/common/crypto.h"
#include "velmora/common/files.h"

namespace velmora::tools {
namespace {

std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            if (const std::string byte = fromHex(text.substr(i + 1, 2)); !byte.empty()) {
                out += byte;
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
    return {publisher, item,    mallItem, shopMobile, couponSite, landing,
            mobileApi, openApi, relay,    update,     groupList};
}

std::vector<std::string> MarketplaceHosts::secure() const {
    return {landing, openApi};
}

std::string fakeShortLink(std::string_view address) {
    return "https://" + std::string(kFakeClickHost) + "/sp" + md5Hex(address).substr(0, 8);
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
    for (const std::string& host : hosts_.secure()) {
        if (!host.empty()) {
            secureServers_[host] =
                std::make_unique<FakeHttpServer>(FakeHttpServer::Options{true, host});
        }
    }
    addStandardEndpoints(*this);
    addUpdateEndpoints(*this);
    addGroupListEndpoint(*this);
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
                 {"7002", "act2", "5", "300", "20", false, "EnC2"}};
    s.positions = {{"1001", "2001"}, {"1002", "2002"}};
    s.openApps = {{"07608992", "5e0c7b39d24fa06e3b71c09d4a67f8e3"},
                  {"23456789", "9c1f0e5b7a3d4c2b8e6f1a0d5c3b7e9f"}};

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
    s.groupAccount.joined = {{"123", "发单一群"}, {"456", "发单二群"}, {"4000000001", "大号群"}};
    s.groupAccount.created = {{"880001", "自建一群"}, {"880002", "自建二群"}};
    return s;
}

FakeMarketplace::~FakeMarketplace() {
    stop();
}

bool FakeMarketplace::start() {
    if (!server_.start())
        return false;
    if (secureServers_.empty())
        return true;
    std::string bundle;
    for (auto& [host, server] : secureServers_) {
        Bytes pem;
        if (!server->start() || !readFileBytes(server->caFile(), pem))
            return false;
        bundle += pem;
    }
    caDir_ = std::make_unique<TempDir>();
    caFile_ = (caDir_->path() / "marketplace-ca.pem").string();
    return !caDir_->path().empty() && writeFileAtomic(caFile_, bundle);
}

void FakeMarketplace::setKeepAlive(bool on) {
    server_.setKeepAlive(on);
    for (auto& [host, server] : secureServers_)
        server->setKeepAlive(on);
}

void FakeMarketplace::stop() {
    server_.stop();
    for (auto& [host, server] : secureServers_)
        server->stop();
}

std::vector<const FakeHttpServer*> FakeMarketplace::servers() const {
    std::vector<const FakeHttpServer*> all{&server_};
    for (const auto& [host, server] : secureServers_)
        all.push_back(server.get());
    return all;
}

std::vector<std::string> FakeMarketplace::connectTo() const {
    std::vector<std::string> mappings;
    const std::string port = std::to_string(server_.port());
    for (const std::string& host : hosts_.all()) {
        if (!host.empty())
            mappings.push_back(host + ":80:127.0.0.1:" + port);
    }
    for (const auto& [host, server] : secureServers_)
        mappings.push_back(host + ":443:127.0.0.1:" + std::to_string(server->port()));
    return mappings;
}

std::string FakeMarketplace::caFile() const {
    return caFile_;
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
    server_.on(path, [this](const RecordedRequest& request) { return dispatch(request, false); });
    for (auto& [name, server] : secureServers_)
        server->on(path,
                   [this](const RecordedRequest& request) { return dispatch(request, true); });
}

CannedResponse FakeMarketplace::dispatch(const RecordedRequest& request, bool secure) {
    std::lock_guard lock(mutex_);
    served_.push_back({secure, request});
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
    std::vector<std::vector<RecordedRequest>> received;
    for (const FakeHttpServer* server : servers())
        received.push_back(server->requests());
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> all;
    for (const Served& s : served_)
        all.push_back(s.request);
    // A path no handler serves never reaches dispatch; the servers' own
    // records keep those.
    std::set<std::string> paths;
    for (const auto& [key, handler] : handlers_)
        paths.insert(key.second);
    const std::vector<const FakeHttpServer*> each = servers();
    for (std::size_t i = 0; i < each.size(); ++i) {
        const auto seen = unservedSeen_.find(each[i]);
        const std::size_t skip = seen == unservedSeen_.end() ? 0 : seen->second;
        for (std::size_t j = std::min(skip, received[i].size()); j < received[i].size(); ++j) {
            if (paths.count(received[i][j].path) == 0)
                all.push_back(received[i][j]);
        }
    }
    return all;
}

std::vector<RecordedRequest> FakeMarketplace::requestsTo(std::string_view host,
                                                         std::string_view path,
                                                         Scheme scheme) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> picked;
    for (const Served& s : served_) {
        if (scheme == Scheme::Http && s.secure)
            continue;
        if (scheme == Scheme::Https && !s.secure)
            continue;
        if (requestHost(s.request) == host && s.request.path == path)
            picked.push_back(s.request);
    }
    return picked;
}

void FakeMarketplace::clearRequests() {
    std::map<const FakeHttpServer*, std::size_t> seen;
    for (const FakeHttpServer* server : servers())
        seen[server] = server->requests().size();
    std::lock_guard lock(mutex_);
    served_.clear();
    unservedSeen_ = std::move(seen);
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
    if (!marketplace.caFile().empty())
        settings.extraCaFile = marketplace.caFile();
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
