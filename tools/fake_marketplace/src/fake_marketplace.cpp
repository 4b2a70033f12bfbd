#include "velmora/tools/fake_marketplace.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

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

constexpr std::pair<Fault, std::string_view> kFaultNames[] = {
    {Fault::None, "none"},
    {Fault::Refuse, "refuse"},
    {Fault::ServerError, "server-error"},
    {Fault::Garbage, "garbage"},
    {Fault::InvalidJson, "invalid-json"},
    {Fault::CloseAtOnce, "close"},
    {Fault::Hang, "hang"},
    {Fault::Drip, "drip"},
    {Fault::HugeBody, "huge"},
    {Fault::CompressedBomb, "bomb"},
    {Fault::ForeignRedirect, "foreign-redirect"},
};

constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

}  // namespace

std::string_view faultName(Fault fault) {
    for (const auto& [f, name] : kFaultNames) {
        if (f == fault)
            return name;
    }
    return "?";
}

bool faultFromName(std::string_view name, Fault& out) {
    for (const auto& [f, n] : kFaultNames) {
        if (n == name) {
            out = f;
            return true;
        }
    }
    return false;
}

std::vector<Fault> allFaults() {
    std::vector<Fault> all;
    for (const auto& [f, name] : kFaultNames) {
        if (f != Fault::None)
            all.push_back(f);
    }
    return all;
}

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
    on(std::string(kForeignHost), "/landed", [](const RecordedRequest&, MarketplaceState&) {
        CannedResponse r;
        r.body = "<html>somewhere else</html>";
        return r;
    });
    // A bound socket that never listens: the system refuses connections to it.
    refusingSocket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (refusingSocket_ >= 0 &&
        ::bind(refusingSocket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(refusingSocket_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        refusingPort_ = ntohs(address.sin_port);
    }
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
    if (refusingSocket_ >= 0)
        ::close(refusingSocket_);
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
    std::set<std::string> refused;
    {
        std::lock_guard lock(mutex_);
        refused = refusedHosts_;
    }
    const auto portFor = [&](const std::string& host, int port) {
        return std::to_string(refused.contains(host) ? refusingPort_ : port);
    };
    std::vector<std::string> mappings;
    for (const std::string& host : hosts_.all()) {
        if (!host.empty())
            mappings.push_back(host + ":80:127.0.0.1:" + portFor(host, server_.port()));
    }
    mappings.push_back(std::string(kForeignHost) + ":80:127.0.0.1:" +
                       std::to_string(server_.port()));
    for (const auto& [host, server] : secureServers_)
        mappings.push_back(host + ":443:127.0.0.1:" + portFor(host, server->port()));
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
    serveEverywhere(path);
}

void FakeMarketplace::off(const std::string& host, const std::string& path) {
    // dispatch() runs handlers under this lock.
    std::lock_guard lock(mutex_);
    handlers_.erase({host, path});
}

void FakeMarketplace::serveEverywhere(const std::string& path) {
    server_.on(path, [this](const RecordedRequest& request) { return dispatch(request, false); });
    for (auto& [name, server] : secureServers_)
        server->on(path,
                   [this](const RecordedRequest& request) { return dispatch(request, true); });
}

void FakeMarketplace::setFault(const std::string& host, const std::string& path, Fault fault) {
    bool wasRefused = false;
    bool refused = false;
    bool newPath = false;
    {
        std::lock_guard lock(mutex_);
        wasRefused = refusedHosts_.contains(host);
        if (fault == Fault::None)
            faults_.erase({host, path});
        else
            faults_[{host, path}] = fault;
        for (const auto& [key, f] : faults_)
            refused = refused || (key.first == host && f == Fault::Refuse);
        if (refused)
            refusedHosts_.insert(host);
        else
            refusedHosts_.erase(host);
        newPath = servedPaths_.insert(path).second;
        ++*faultGeneration_;
        // Packed ahead, not while a client waits for the answer.
        if (fault == Fault::CompressedBomb && bomb_.empty())
            bomb_ = gzipZeros(faultOptions_.bombBytes);
    }
    if (newPath)
        serveEverywhere(path);
    if (refused != wasRefused)
        routeHost(host, refused);
}

void FakeMarketplace::clearFaults() {
    std::set<std::string> refused;
    {
        std::lock_guard lock(mutex_);
        faults_.clear();
        refused.swap(refusedHosts_);
        randomProbability_ = 0;
        ++*faultGeneration_;
    }
    for (const std::string& host : refused)
        routeHost(host, false);
}

void FakeMarketplace::setRandomFaults(double probability, std::vector<Fault> kinds,
                                      std::uint32_t seed) {
    std::erase(kinds, Fault::Refuse);
    std::erase(kinds, Fault::None);
    std::lock_guard lock(mutex_);
    randomProbability_ = kinds.empty() ? 0 : probability;
    randomKinds_ = std::move(kinds);
    random_.seed(seed);
    if (std::find(randomKinds_.begin(), randomKinds_.end(), Fault::CompressedBomb) !=
            randomKinds_.end() &&
        bomb_.empty()) {
        bomb_ = gzipZeros(faultOptions_.bombBytes);
    }
    ++*faultGeneration_;
}

void FakeMarketplace::setFaultOptions(FaultOptions options) {
    std::lock_guard lock(mutex_);
    const bool repack = options.bombBytes != faultOptions_.bombBytes && !bomb_.empty();
    faultOptions_ = options;
    if (repack)
        bomb_ = gzipZeros(faultOptions_.bombBytes);
}

std::size_t FakeMarketplace::faultsServed() const {
    std::lock_guard lock(mutex_);
    return faultsServed_;
}

void FakeMarketplace::routeHost(const std::string& host, bool refused) {
    HttpSettings settings = httpSettings();
    bool changed = false;
    for (std::string& entry : settings.connectTo) {
        // "HOST:PORT:127.0.0.1:TARGET"
        if (!entry.starts_with(host + ":"))
            continue;
        const bool secure = entry.compare(host.size() + 1, 4, "443:") == 0;
        int target = server_.port();
        if (secure) {
            const auto it = secureServers_.find(host);
            if (it == secureServers_.end())
                continue;
            target = it->second->port();
        }
        if (refused)
            target = refusingPort_;
        entry = entry.substr(0, entry.rfind(':') + 1) + std::to_string(target);
        changed = true;
    }
    if (changed)
        setHttpSettings(settings);
}

Fault FakeMarketplace::faultFor(const RecordedRequest& request) {
    const std::string host = requestHost(request);
    if (host == kForeignHost)
        return Fault::None;
    if (const auto it = faults_.find({host, request.path}); it != faults_.end())
        return it->second;
    if (randomProbability_ > 0 && !randomKinds_.empty()) {
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        if (chance(random_) < randomProbability_) {
            std::uniform_int_distribution<std::size_t> pick(0, randomKinds_.size() - 1);
            return randomKinds_[pick(random_)];
        }
    }
    return Fault::None;
}

CannedResponse FakeMarketplace::faultAnswer(Fault fault, const RecordedRequest&) {
    CannedResponse r;
    switch (fault) {
        case Fault::None:
            break;
        case Fault::ServerError:
            r.status = 500;
            r.body = "<html><body>Internal Server Error</body></html>";
            break;
        case Fault::Garbage:
        {
            static constexpr char kNoise[] = "\x89\x00\xff\xfe<<\x01\x02 not a page \x7f\x80\x81";
            r.body.assign(kNoise, sizeof kNoise - 1);
        }
            r.contentType = "application/octet-stream";
            break;
        case Fault::InvalidJson:
            r.body = R"({"data":{"pagelist":[{"itemId":5200,"title":"纯棉)";
            r.contentType = "application/json;charset=UTF-8";
            break;
        case Fault::Refuse:  // a connection that got through after all
        case Fault::CloseAtOnce:
            r.closeAtOnce = true;
            break;
        case Fault::Hang: {
            // Held until the faults change (or the server stops), so that a
            // test lifting the fault also frees the server's thread.
            const std::shared_ptr<std::atomic<unsigned>> generation = faultGeneration_;
            const unsigned at = generation->load();
            r.holdWhile = [generation, at] { return generation->load() == at; };
            break;
        }
        case Fault::Drip:
            r.body = R"({"data":{"pagelist":[]},"padding":")" + std::string(4000, 'x') + R"("})";
            r.contentType = "application/json;charset=UTF-8";
            r.dripBytesPerSecond = 4;
            break;
        case Fault::HugeBody:
            r.streamedBytes = faultOptions_.hugeBytes;
            r.contentType = "text/html";
            break;
        case Fault::CompressedBomb:
            r.body = bomb_;
            r.headers.emplace_back("Content-Encoding", "gzip");
            break;
        case Fault::ForeignRedirect:
            r = redirectTo("http://" + std::string(kForeignHost) + "/landed");
            break;
    }
    return r;
}

CannedResponse FakeMarketplace::dispatch(const RecordedRequest& request, bool secure) {
    std::lock_guard lock(mutex_);
    served_.push_back({secure, request});
    if (const Fault fault = faultFor(request); fault != Fault::None) {
        ++faultsServed_;
        return faultAnswer(fault, request);
    }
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
    paths.insert(servedPaths_.begin(), servedPaths_.end());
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
