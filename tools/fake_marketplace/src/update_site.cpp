#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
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

std::string signRelease(const std::filesystem::path& privateKeyPem, const ReleaseIdentity& identity,
                        std::string_view file) {
    FILE* in = std::fopen(privateKeyPem.c_str(), "rb");
    if (in == nullptr)
        return {};
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_PrivateKey(in, nullptr, nullptr, nullptr), EVP_PKEY_free);
    std::fclose(in);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          EVP_MD_CTX_free);
    if (!key || !context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return {};
    }
    const std::string message = releaseMessage(identity, sha256Hex(file));
    std::string signature(64, '\0');
    std::size_t size = signature.size();
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1 ||
        size != signature.size()) {
        return {};
    }
    return signature;
}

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
