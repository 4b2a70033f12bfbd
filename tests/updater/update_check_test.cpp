#include "velmora/settings/update_check.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "update_fixture.h"
#include "velmora/common/release_signature.h"

namespace velmora::testing {
namespace {

using form::Answer;

class CheckForUpdateTest : public UpdateSiteTest {
  protected:
    UpdateDecision check(const DeploymentConfig& deployment) {
        return checkForUpdate(
            {deployment, dialogs, log, shell, runFolder.path(), runFolder.path() / "Velmora助手"});
    }

    void servePage(std::string version, std::string url, std::string page = {}) {
        market.update([&](tools::MarketplaceState& s) {
            s.update.version = std::move(version);
            s.update.updateUrl = std::move(url);
            s.update.page = std::move(page);
        });
    }

    void serveUpdater(const std::string& bytes, const std::string& signature) {
        market.update([&](tools::MarketplaceState& s) {
            s.update.updater = bytes;
            s.update.updaterSignature = signature;
        });
    }

    std::size_t updaterFetches() const {
        return market.requestsTo(market.hosts().update, "/renewer.exe").size();
    }
};

TEST(AppVersionTest, IsTheVersionTheBuildNames) {
    EXPECT_EQ(AppVersion, "1.36");
}

TEST_F(CheckForUpdateTest, OnlyAnotherVersionWithAnAddressAsksTheQuestion) {
    struct Case {
        const char* name;
        std::string version;
        std::string url;
        std::string page;
        bool asked;
    };
    const std::string url = address(tools::kFakeProgramPath);
    const Case cases[] = {
        {"same version", "1.36", url, {}, false},
        {"older version", "1.35", url, {}, true},
        {"newer version", "1.37", url, {}, true},
        {"no address", "1.37", "", {}, false},
        {"not JSON", "", "", "<html>维护中</html>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = dialogs.shown().size();
        dialogs.setNextAnswer(Answer::No);
        servePage(c.version, c.url, c.page);
        EXPECT_EQ(check(config()), UpdateDecision::GoOn);
        auto shown = dialogs.shown();
        shown.erase(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(before));
        if (c.asked) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0],
                      (form::MessageBoxRequest{"发现新版本，是否立即升级？", "升级提示",
                                               form::Buttons::YesNo, form::Icon::Question}));
        } else {
            EXPECT_TRUE(shown.empty());
        }
        EXPECT_TRUE(shell.started.empty());
    }
    EXPECT_EQ(updaterFetches(), 0u);
}

TEST_F(CheckForUpdateTest, AnUnreachablePageOrNoHostLetsStartUpGoOn) {
    EXPECT_EQ(check(DeploymentConfig::fromText("[endpoints]\nVENDOR_UPDATE_HOST=127.0.0.1:1\n")),
              UpdateDecision::GoOn);
    EXPECT_EQ(check(DeploymentConfig()), UpdateDecision::GoOn);
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_EQ(logLines, std::vector<std::string>{"未配置VENDOR_UPDATE_HOST，不检查新版本"});
}

TEST_F(CheckForUpdateTest, AcceptedFetchesTheSignedUpdaterStartsItAndLeavesTheCleanUp) {
    servePage("1.37", address(tools::kFakeProgramPath));
    const std::string updater = "#!/bin/sh\necho renewer\n";
    serveUpdater(updater, ReleaseKey::shared().sign(updater));
    dialogs.setNextAnswer(Answer::Yes);

    EXPECT_EQ(check(config()), UpdateDecision::Exit);

    const auto file = runFolder.path() / "renewer";
    Bytes saved;
    ASSERT_TRUE(readFileBytes(file, saved));
    EXPECT_EQ(saved, updater);
    EXPECT_TRUE(executable(file));
    const auto script = runFolder.path() / "tem.sh";
    ASSERT_EQ(shell.started.size(), 2u);
    EXPECT_EQ(shell.started[0], std::vector<std::string>{file.string()});
    EXPECT_EQ(shell.started[1], (std::vector<std::string>{"/bin/sh", script.string()}));
    Bytes text;
    ASSERT_TRUE(readFileBytes(script, text));
    EXPECT_EQ(text, selfDeleteScript(runFolder.path() / "Velmora助手", script));
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"renewer", "tem.sh"}));
}

TEST_F(CheckForUpdateTest, AnUpdaterAlreadyThereIsStartedWithoutFetching) {
    servePage("1.35", address(tools::kFakeProgramPath));
    const auto file = runFolder.path() / "renewer";
    ASSERT_TRUE(writeFileAtomic(file, "an older updater"));
    dialogs.setNextAnswer(Answer::Yes);

    EXPECT_EQ(check(config()), UpdateDecision::Exit);

    EXPECT_EQ(updaterFetches(), 0u);
    ASSERT_FALSE(shell.started.empty());
    EXPECT_EQ(shell.started[0], std::vector<std::string>{file.string()});
}

TEST_F(CheckForUpdateTest, AnUpdaterThatFailsItsCheckIsDeletedAndNotStarted) {
    struct Case {
        const char* name;
        std::string signature;
        std::string key;
        std::string reason;
    };
    const std::string updater = "#!/bin/sh\necho renewer\n";
    const std::string key = ReleaseKey::shared().publicKey();
    const Case cases[] = {
        {"tampered", ReleaseKey::shared().sign(updater + "tampered"), key, "下载的程序签名不符"},
        {"unsigned", "", key, "下载的程序没有签名"},
        {"no key", ReleaseKey::shared().sign(updater), "",
         "未配置更新公钥（UpdatePublicKey），无法校验下载的程序"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = dialogs.shown().size();
        logLines.clear();
        servePage("1.37", address(tools::kFakeProgramPath));
        serveUpdater(updater, c.signature);
        dialogs.setNextAnswer(Answer::Yes);

        EXPECT_EQ(check(config(c.key)), UpdateDecision::Exit);

        EXPECT_TRUE(folderNames().empty());
        EXPECT_TRUE(shell.started.empty());
        auto shown = dialogs.shown();
        shown.erase(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(before));
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[1].text, c.reason + "，已删除，不会运行。");
        ASSERT_FALSE(logLines.empty());
        EXPECT_EQ(logLines.back(),
                  "更新程序renewer未通过签名校验（" + c.reason + "），已删除，不会运行");
    }
}

TEST(ReleaseSignatureTest, OnlyTheVendorsSignatureOverTheWholeFileVerifies) {
    const ReleaseKey& key = ReleaseKey::shared();
    const std::string file(25000, 'v');
    const std::string signature = key.sign(file);
    ASSERT_EQ(signature.size(), 64u);
    std::string tampered = file;
    tampered[12345] = 'w';
    struct Case {
        const char* name;
        std::string key;
        std::string file;
        std::string signature;
        ReleaseCheck expected;
    };
    const Case cases[] = {
        {"signed", key.publicKey(), file, signature, ReleaseCheck::Verified},
        {"key with blanks", " " + key.publicKey() + " ", file, signature, ReleaseCheck::Verified},
        {"one byte changed", key.publicKey(), tampered, signature, ReleaseCheck::BadSignature},
        {"short signature", key.publicKey(), file, signature.substr(1), ReleaseCheck::NoSignature},
        {"no signature", key.publicKey(), file, "", ReleaseCheck::NoSignature},
        {"no key", "", file, signature, ReleaseCheck::NoKey},
        {"key not base64 of 32 bytes", "c2hvcnQ=", file, signature, ReleaseCheck::BadKey},
        {"another key", "cnlcxgjvNmrDV4Immz6sWJM98oHwx6HQ6u0gGu0ULX0=", file, signature,
         ReleaseCheck::BadSignature},
    };
    for (const Case& c : cases)
        EXPECT_EQ(verifyEd25519(c.key, c.file, c.signature), c.expected) << c.name;
}

TEST(DeploymentUpdateKeysTest, KeyAndShellListComeFromTheDeploymentSection) {
    const DeploymentConfig defaults;
    EXPECT_TRUE(defaults.updatePublicKey().empty());
    for (const char* name :
         {"nautilus", "dolphin", "thunar", "caja", "pcmanfm", "nemo", "explorer.exe"}) {
        const auto& list = defaults.desktopShellProcesses();
        EXPECT_NE(std::find(list.begin(), list.end(), name), list.end()) << name;
    }
    const auto set = DeploymentConfig::fromText(
        "[Deployment]\nupdatepublickey = AAAA\nDesktopShellProcesses = spacefm , Finder\n");
    EXPECT_EQ(set.updatePublicKey(), "AAAA");
    EXPECT_EQ(set.desktopShellProcesses(), (std::vector<std::string>{"spacefm", "Finder"}));
}

// Runs the clean-up script as the program leaves it, from a working folder
// of its own, and waits for it.
int runScript(const std::filesystem::path& script, const std::filesystem::path& workFolder) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(workFolder.c_str()) != 0)
            ::_exit(127);
        ::execl("/bin/sh", "sh", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SelfDeleteTest, AHostilePathDeletesExactlyThatFileAndRunsNothingElse) {
    tools::TempDir folder;
    tools::TempDir work;
    const auto program = folder.path() / "it's Velmora 助手 $(touch x) `touch y`";
    const auto neighbour = folder.path() / "it's Velmora";
    const auto script = folder.path() / "tem.sh";
    ASSERT_TRUE(writeFileAtomic(program, "old program"));
    ASSERT_TRUE(writeFileAtomic(neighbour, "keep me"));
    platform::SimulatedShell shell;

    ASSERT_TRUE(scheduleSelfDelete(shell, program, script));
    ASSERT_EQ(shell.started.size(), 1u);
    EXPECT_EQ(shell.started[0], (std::vector<std::string>{"/bin/sh", script.string()}));
    EXPECT_EQ(runScript(script, work.path()), 0);

    EXPECT_FALSE(std::filesystem::exists(program));
    EXPECT_FALSE(std::filesystem::exists(script));
    EXPECT_TRUE(std::filesystem::exists(neighbour));
    for (const auto* dir : {&folder, &work}) {
        EXPECT_FALSE(std::filesystem::exists(dir->path() / "x"));
        EXPECT_FALSE(std::filesystem::exists(dir->path() / "y"));
    }
}

}  // namespace
}  // namespace velmora::testing
