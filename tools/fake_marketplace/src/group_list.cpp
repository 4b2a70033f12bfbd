// The QQ group-list web service, as the robot account's plug-in asks it for
// the groups the account joined and created.

#include <nlohmann/json.hpp>

#include "endpoints.h"

namespace velmora::tools {
namespace {

nlohmann::ordered_json groupsJson(const std::vector<FakeQQGroup>& groups) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const FakeQQGroup& g : groups) {
        nlohmann::ordered_json entry;
        entry["gc"] = std::stoll(g.number);
        entry["gn"] = g.name;
        entry["owner"] = 10000;
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace

void addGroupListEndpoint(FakeMarketplace& marketplace) {
    marketplace.on(marketplace.hosts().groupList, "/cgi-bin/get_group_list",
                   [](const RecordedRequest& request, MarketplaceState& state) {
                       const FakeGroupAccount& account = state.groupAccount;
                       CannedResponse response;
                       response.contentType = "application/json; charset=utf-8";
                       const bool known =
                           formField(request.query, "uin") == account.uin &&
                           formField(request.query, "g_tk") == account.csrfToken &&
                           request.header("Cookie").find(account.cookie) != std::string::npos;
                       nlohmann::ordered_json body;
                       if (!known) {
                           body["ec"] = 4;
                           body["em"] = "need login";
                       } else {
                           body["ec"] = 0;
                           body["join"] = groupsJson(account.joined);
                           body["create"] = groupsJson(account.created);
                           body["manage"] = nlohmann::ordered_json::array();
                       }
                       response.body = body.dump();
                       return response;
                   });
}

}  // namespace velmora::tools
