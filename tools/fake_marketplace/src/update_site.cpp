#include <nlohmann/json.hpp>

#include "endpoints.h"

namespace velmora::tools {
namespace {

CannedResponse fileOrMissing(const std::string& bytes) {
    CannedResponse r;
    if (bytes.empty()) {
        r.status = 404;
        r.body = "no such file";
        r.contentType = "text/plain";
        return r;
    }
    r.body = bytes;
    r.contentType = "application/octet-stream";
    return r;
}

}  // namespace

void addUpdateEndpoints(FakeMarketplace& marketplace) {
    const std::string host = marketplace.hosts().update;
    if (host.empty())
        return;
    marketplace.on(host, "/renewer.html", [](const RecordedRequest&, MarketplaceState& s) {
        CannedResponse r;
        if (!s.update.page.empty()) {
            r.body = s.update.page;
            return r;
        }
        nlohmann::ordered_json data{{"version", s.update.version}};
        if (!s.update.updateUrl.empty())
            data["update_url"] = s.update.updateUrl;
        r.body = nlohmann::ordered_json{{"code", 0}, {"data", data}}.dump();
        r.contentType = "application/json; charset=utf-8";
        return r;
    });
    marketplace.on(host, "/renewer.exe", [](const RecordedRequest&, MarketplaceState& s) {
        return fileOrMissing(s.update.updater);
    });
    marketplace.on(host, "/renewer.exe.sig", [](const RecordedRequest&, MarketplaceState& s) {
        return fileOrMissing(s.update.updaterSignature);
    });
    marketplace.on(host, kFakeProgramPath, [](const RecordedRequest&, MarketplaceState& s) {
        return fileOrMissing(s.update.program);
    });
    marketplace.on(host, std::string(kFakeProgramPath) + ".sig",
                   [](const RecordedRequest&, MarketplaceState& s) {
                       return fileOrMissing(s.update.programSignature);
                   });
}

}  // namespace velmora::tools
