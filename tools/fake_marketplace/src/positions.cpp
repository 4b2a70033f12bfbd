#include <nlohmann/json.hpp>

#include "velmora/tools/fake_positions.h"

namespace velmora::tools {
namespace {

using nlohmann::json;

constexpr std::size_t kPageSize = 150;

CannedResponse jsonAnswer(const json& value) {
    CannedResponse r;
    r.body = value.dump();
    r.contentType = "application/json;charset=UTF-8";
    return r;
}

CannedResponse accepted(json data = json::object()) {
    return jsonAnswer(json{{"ok", true}, {"data", std::move(data)}});
}

CannedResponse refused() {
    return jsonAnswer(json{{"ok", false}, {"info", {{"message", "nologin"}}}});
}

std::string field(const RecordedRequest& request, std::string_view name) {
    return formField(request.method == "POST" ? request.body : request.query, name);
}

bool hasCookie(const RecordedRequest& request, const std::string& pair) {
    const std::string cookies = "; " + request.header("Cookie") + ";";
    return cookies.find("; " + pair + ";") != std::string::npos;
}

bool loggedIn(const RecordedRequest& request, const MarketplaceState& market) {
    return market.sessionLive && hasCookie(request, market.sessionCookie);
}

bool mayWrite(const RecordedRequest& request, const MarketplaceState& market) {
    return request.method == "POST" && loggedIn(request, market) &&
           field(request, "_tb_token_") == market.token;
}

// Every page these positions serve on the publisher host.
constexpr const char* kPaths[] = {
    "/common/site/generalize/guideList.json",
    "/common/adzone/adzoneManage.json",
    "/common/site/generalize/guideAdd.json",
    "/common/adzone/selfAdzoneCreate.json",
    "/common/adzone/adzoneDelete.json",
    "/common/site/generalize/guideSiteDelete.json",
};

}  // namespace

FakePositions::FakePositions(FakeMarketplace& m, PositionsState state)
    : marketplace_(m), state_(std::move(state)) {
    const std::string host = m.hosts().publisher;
    m.on(host, "/common/site/generalize/guideList.json",
         [this](const RecordedRequest& r, MarketplaceState& market) {
             if (!loggedIn(r, market))
                 return refused();
             std::lock_guard lock(mutex_);
             json list = json::array();
             for (const FakeGuide& g : state_.guides)
                 list.push_back(
                     {{"guideID", std::stoll(g.id)}, {"name", g.name}, {"category3", g.category}});
             return accepted({{"guideList", list}});
         });
    m.on(host, "/common/adzone/adzoneManage.json",
         [this](const RecordedRequest& r, MarketplaceState& market) {
             if (!loggedIn(r, market))
                 return refused();
             std::lock_guard lock(mutex_);
             const long long page = std::max(1LL, std::atoll(field(r, "toPage").c_str()));
             json list = json::array();
             const std::size_t first = static_cast<std::size_t>(page - 1) * kPageSize;
             for (std::size_t i = first; i < state_.positions.size() && i < first + kPageSize;
                  ++i) {
                 const FakeAdzone& p = state_.positions[i];
                 list.push_back({{"siteid", std::stoll(p.siteId)},
                                 {"sitename", p.siteName},
                                 {"name", p.name},
                                 {"adzoneid", std::stoll(p.adzoneId)},
                                 {"adzonePid", p.pid}});
             }
             return accepted({{"pagelist", list}});
         });
    m.on(host, "/common/site/generalize/guideAdd.json",
         [this](const RecordedRequest& r, MarketplaceState& market) {
             if (!mayWrite(r, market))
                 return refused();
             std::lock_guard lock(mutex_);
             const std::string category = field(r, "categoryId");
             if ((category == "14" && state_.refuseWeChatGuides) ||
                 (category == "13" && state_.refuseQQGuides) || field(r, "account1").empty() ||
                 field(r, "name").empty())
                 return refused();
             state_.guides.push_back({std::to_string(state_.nextId++), field(r, "name"),
                                      category == "14" ? "微信" : "QQ群"});
             return accepted();
         });
    m.on(host, "/common/adzone/selfAdzoneCreate.json",
         [this](const RecordedRequest& r, MarketplaceState& market) {
             if (!mayWrite(r, market))
                 return refused();
             std::lock_guard lock(mutex_);
             const std::string siteId = field(r, "siteid");
             std::string siteName;
             for (const FakeGuide& g : state_.guides) {
                 if (g.id == siteId)
                     siteName = g.name;
             }
             if (siteName.empty())
                 return refused();
             const std::string adzone = std::to_string(state_.nextId++);
             state_.positions.push_back({siteId, siteName, field(r, "newadzonename"), adzone,
                                         "mm_1_" + siteId + "_" + adzone});
             market.positions.push_back({siteId, adzone});  // now usable for links
             return accepted({{"adzoneId", std::stoll(adzone)}});
         });
    m.on(host, "/common/adzone/adzoneDelete.json",
         [this](const RecordedRequest& r, MarketplaceState& market) {
             if (!mayWrite(r, market))
                 return refused();
             std::lock_guard lock(mutex_);
             const std::string adzone = field(r, "adzoneids");
             const auto before = state_.positions.size();
             std::erase_if(state_.positions,
                           [&](const FakeAdzone& p) { return p.adzoneId == adzone; });
             std::erase_if(market.positions,
                           [&](const FakePosition& p) { return p.adzoneId == adzone; });
             return before == state_.positions.size() ? refused() : accepted();
         });
    m.on(host, "/common/site/generalize/guideSiteDelete.json",
         [this](const RecordedRequest& r, MarketplaceState& market) {
             if (!mayWrite(r, market))
                 return refused();
             std::lock_guard lock(mutex_);
             const std::string site = field(r, "siteId");
             const auto before = state_.guides.size();
             std::erase_if(state_.guides, [&](const FakeGuide& g) { return g.id == site; });
             return before == state_.guides.size() ? refused() : accepted();
         });
}

FakePositions::~FakePositions() {
    // The marketplace's server may outlive these positions; take their
    // pages off, waiting for a request being answered.
    const std::string host = marketplace_.hosts().publisher;
    for (const char* path : kPaths)
        marketplace_.off(host, path);
}

PositionsState FakePositions::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void FakePositions::update(const std::function<void(PositionsState&)>& change) {
    std::lock_guard lock(mutex_);
    change(state_);
}

}  // namespace velmora::tools
