#pragma once

// The vendor's update host on the fake marketplace, a release key made with
// tools/sign-release, and a fresh run folder per test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velmora/common/files.h"
#include "velmora/form/dialogs.h"
#include "velmora/platform/shell.h"
#include "velmora/settings/deployment_config.h"
#include "velmora/tools/fake_marketplace.h"

namespace velmora::testing {

// One key pair per test program, made and used through the release script.
class ReleaseKey {
  public:
    static const ReleaseKey& shared() {
        static ReleaseKey key;
        return key;
    }
    const std::string& publicKey() const { return publicKey_; }
    std::filesystem::path keyFile() const { return dir_.path() / "release-key.pem"; }

    // The detached signature sign-release writes for the bytes as the named
    // program ("velmora" or "renewer") of the version (none: left out).
    std::string sign(const std::string& bytes, const std::string& name,
                     const std::string& version = {}) const {
        std::lock_guard lock(mutex_);
        const auto file = dir_.path() / "release";
        std::filesystem::remove(file.string() + ".sig");
        if (!writeFileAtomic(file, bytes))
            return {};
        std::string arguments =
            "sign '" + keyFile().string() + "' '" + file.string() + "' --name " + name;
        if (!version.empty())
            arguments += " --version '" + version + "'";
        run(arguments);
        Bytes signature;
        readFileBytes(file.string() + ".sig", signature);
        return signature;
    }

  private:
    ReleaseKey() { publicKey_ = run("keygen '" + keyFile().string() + "'"); }

    // The script's first output line.
    static std::string run(const std::string& arguments) {
        const std::string command = std::string(VELMORA_SIGN_RELEASE) + " " + arguments;
        FILE* out = ::popen(command.c_str(), "r");
        if (out == nullptr)
            return {};
        char line[256] = {};
        std::string text;
        if (std::fgets(line, sizeof line, out) != nullptr)
            text = line;
        ::pclose(out);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }

    tools::TempDir dir_;
    std::string publicKey_;
    mutable std::mutex mutex_;
};

class UpdateSiteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(ReleaseKey::shared().publicKey().empty());
        ASSERT_TRUE(market.start());
        routing = std::make_unique<tools::MarketplaceRouting>(market);
    }

    // The deployment of the run folder: the fake's update host and, unless
    // told otherwise, the release key.
    DeploymentConfig config(const std::string& key = ReleaseKey::shared().publicKey()) const {
        return DeploymentConfig::fromText(
            "[endpoints]\nVENDOR_UPDATE_HOST=" + market.hosts().update +
            "\n[deployment]\nUpdatePublicKey=" + key + "\n");
    }

    std::string address(const std::string& path) const {
        return "http://" + market.hosts().update + path;
    }

    // What the run folder holds, by name.
    std::vector<std::string> folderNames() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(runFolder.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static bool executable(const std::filesystem::path& file) {
        using std::filesystem::perms;
        return (std::filesystem::status(file).permissions() & perms::owner_exec) != perms::none;
    }

    tools::FakeMarketplace market;
    std::unique_ptr<tools::MarketplaceRouting> routing;
    tools::TempDir runFolder;
    form::ScriptedDialogs dialogs;
    platform::SimulatedShell shell;
    std::vector<std::string> logLines;
    std::mutex logMutex;
    std::function<void(std::string_view)> log = [this](std::string_view line) {
        std::lock_guard lock(logMutex);
        logLines.emplace_back(line);
    };
};

}  // namespace velmora::testing
