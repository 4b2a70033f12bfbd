#include "velmora/settings/update_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "update_fixture.h"
#include "velmora/common/release_signature.h"

namespace velmora::testing {
namespace {

using form::Answer;

class CheckForUpdateTest : public UpdateSiteTest {
  protected:
    UpdateDecision check(const DeploymentConfig& deployment) {
        return checkForUpdate(
            {deployment, dialogs, log, shell, runFolder.path(), program(), home.path()});
    }

    std::filesystem::path program() const { return runFolder.path() / "velmora"; }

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

    std::vector<std::string> updaterCall() const {
        return {(runFolder.path() / "renewer").string(), "--home", home.path().string(),
                "--program", program().string()};
    }

    tools::TempDir home;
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
    EXPECT_EQ(logLines, (std::vector<std::string>{"更新页面无法读取（连接被拒绝），不检查新版本",
                                                  "未配置VENDOR_UPDATE_HOST，不检查新版本"}));
}

TEST(ParseUpdatePageTest, BoundsSizeAndNestingBeforeReading) {
    const std::string good = R"({"data":{"version":"1.37","update_url":"http://u/p"}})";
    // Deep but within the size bound, so that the nesting bound must catch it.
    const std::string deep =
        R"({"data":)" + std::string(20000, '[') + std::string(20000, ']') + "}";
    const std::string padded = R"({"data":{"version":"1.37","update_url":"http://u/p","pad":")" +
                               std::string(kMaxUpdatePageBytes, 'x') + "\"}}";
    struct Case {
        const char* name;
        std::string text;
        std::string version;
        std::string problem;
    };
    const Case cases[] = {
        {"page", good, "1.37", ""},
        {"just deep enough",
         R"({"data":{"version":"1.37","x":)" + std::string(500, '[') + std::string(500, ']') + "}}",
         "1.37", ""},
        {"20000 levels", deep, "", "嵌套过深"},
        {"larger than a page", padded, "", "回应过大"},
        {"not JSON", "<html>维护中</html>", "", "不是JSON"},
    };
    for (const Case& c : cases) {
        const UpdatePage page = parseUpdatePage(c.text);
        EXPECT_EQ(page.version, c.version) << c.name;
        EXPECT_EQ(page.problem, c.problem) << c.name;
    }
}

TEST_F(CheckForUpdateTest, ADeepPageIsRefusedWithALogLineAndStartUpGoesOn) {
    servePage("", "",
              R"({"data":{"version":"1.37","update_url":"http://u/p","x":)" +
                  std::string(20000, '[') + std::string(20000, ']') + "}}");

    EXPECT_EQ(check(config()), UpdateDecision::GoOn);

    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_EQ(logLines, std::vector<std::string>{"更新页面无法读取（嵌套过深），不检查新版本"});
}

TEST_F(CheckForUpdateTest, AnInstalledCopyPointsToThePackageManagerAndChangesNothing) {
    servePage("1.37", address(tools::kFakeProgramPath));
    const std::string updater = "#!/bin/sh\necho renewer\n";
    serveUpdater(updater, ReleaseKey::shared().sign(updater, "renewer"));
    ASSERT_TRUE(writeFileAtomic(program(), "the installed program"));
    // Read-only for everyone, root included by the mode bits' rule.
    ASSERT_EQ(::chmod(runFolder.path().c_str(), 0555), 0);
    dialogs.setNextAnswer(Answer::Yes);

    const UpdateDecision decision = check(config());
    ::chmod(runFolder.path().c_str(), 0700);

    EXPECT_EQ(decision, UpdateDecision::GoOn);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0],
              (form::MessageBoxRequest{"发现新版本1.37，请通过系统的软件包管理器升级", "升级提示",
                                       form::Buttons::Ok, form::Icon::Information}));
    EXPECT_EQ(updaterFetches(), 0u);
    EXPECT_TRUE(market.requestsTo(market.hosts().update, tools::kFakeProgramPath).empty());
    EXPECT_TRUE(shell.started.empty());
    EXPECT_EQ(folderNames(), std::vector<std::string>{"velmora"});
}

TEST(ProgramFolderWritableTest, DecidesByTheModeBitsAlsoForRoot) {
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        bool writable;
    };
    const uid_t self = ::geteuid();
    const uid_t stranger = self + 12345;
    const Case cases[] = {
        {"own, 0700", 0700, self, true},
        {"own, read-only 0555", 0555, self, false},
        {"another's, 0755", 0755, stranger, false},
        {"another's, 0777", 0777, stranger, true},
    };
    for (const Case& c : cases) {
        tools::TempDir folder;
        // Changing the owner needs root; as another user only the own cases run.
        if (c.owner != self && ::chown(folder.path().c_str(), c.owner, static_cast<gid_t>(-1)) != 0)
            continue;
        ASSERT_EQ(::chmod(folder.path().c_str(), c.mode), 0);
        EXPECT_EQ(programFolderWritable(folder.path()), c.writable) << c.name;
        ::chmod(folder.path().c_str(), 0700);
    }
    EXPECT_FALSE(programFolderWritable("/usr/bin"));
    EXPECT_FALSE(programFolderWritable("/usr/libexec/velmora"));
    EXPECT_FALSE(programFolderWritable("/no/such/folder"));
}

TEST_F(CheckForUpdateTest, AcceptedFetchesTheSignedUpdaterAndStartsItWithHomeAndProgram) {
    servePage("1.37", address(tools::kFakeProgramPath));
    const std::string updater = "#!/bin/sh\necho renewer\n";
    serveUpdater(updater, ReleaseKey::shared().sign(updater, "renewer"));
    ASSERT_TRUE(writeFileAtomic(program(), "the old program"));
    dialogs.setNextAnswer(Answer::Yes);

    EXPECT_EQ(check(config()), UpdateDecision::Exit);

    const auto file = runFolder.path() / "renewer";
    Bytes saved;
    ASSERT_TRUE(readFileBytes(file, saved));
    EXPECT_EQ(saved, updater);
    EXPECT_TRUE(executable(file));
    // Nothing deletes the old program: the updater replaces it once the new
    // one is verified.
    EXPECT_EQ(shell.started, std::vector<std::vector<std::string>>{updaterCall()});
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"renewer", "velmora"}));
}

TEST_F(CheckForUpdateTest, AnUpdaterAlreadyThereIsStartedWithoutFetching) {
    servePage("1.35", address(tools::kFakeProgramPath));
    const auto file = runFolder.path() / "renewer";
    ASSERT_TRUE(writeFileAtomic(file, "an older updater"));
    dialogs.setNextAnswer(Answer::Yes);

    EXPECT_EQ(check(config()), UpdateDecision::Exit);

    EXPECT_EQ(updaterFetches(), 0u);
    EXPECT_EQ(shell.started, std::vector<std::vector<std::string>>{updaterCall()});
}

TEST_F(CheckForUpdateTest, AnUpdaterThatFailsItsCheckIsDeletedAndTheOldProgramGoesOn) {
    struct Case {
        const char* name;
        std::string signature;
        std::string key;
        std::string reason;
    };
    const std::string updater = "#!/bin/sh\necho renewer\n";
    const std::string key = ReleaseKey::shared().publicKey();
    const ReleaseKey& vendor = ReleaseKey::shared();
    const Case cases[] = {
        {"tampered", vendor.sign(updater + "tampered", "renewer"), key, "下载的程序签名不符"},
        {"signed as the main program", vendor.sign(updater, "velmora", "1.37"), key,
         "下载的程序签名不符"},
        {"unsigned", "", key, "下载的程序没有签名"},
        {"no key", vendor.sign(updater, "renewer"), "",
         "未配置更新公钥（UpdatePublicKey），无法校验下载的程序"},
    };
    ASSERT_TRUE(writeFileAtomic(program(), "the old program"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = dialogs.shown().size();
        logLines.clear();
        servePage("1.37", address(tools::kFakeProgramPath));
        serveUpdater(updater, c.signature);
        dialogs.setNextAnswer(Answer::Yes);

        EXPECT_EQ(check(config(c.key)), UpdateDecision::GoOn);

        EXPECT_EQ(folderNames(), std::vector<std::string>{"velmora"});
        EXPECT_TRUE(shell.started.empty());
        auto shown = dialogs.shown();
        shown.erase(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(before));
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[1].text, c.reason + "，已删除，不会运行，当前版本继续运行。");
        ASSERT_FALSE(logLines.empty());
        EXPECT_EQ(logLines.back(), "更新程序renewer未通过签名校验（" + c.reason +
                                       "），已删除，不会运行，当前版本继续运行。");
    }
}

TEST_F(CheckForUpdateTest, AnUpdaterThatCannotStartLeavesTheProgramRunning) {
    servePage("1.37", address(tools::kFakeProgramPath));
    ASSERT_TRUE(writeFileAtomic(runFolder.path() / "renewer", "an updater"));
    ASSERT_TRUE(writeFileAtomic(program(), "the old program"));
    shell.succeed = false;
    dialogs.setNextAnswer(Answer::Yes);

    EXPECT_EQ(check(config()), UpdateDecision::GoOn);

    ASSERT_EQ(dialogs.shown().size(), 2u);
    EXPECT_EQ(dialogs.shown()[1].text, "更新程序无法启动，当前版本继续运行。");
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"renewer", "velmora"}));
}

TEST(ReleaseSignatureTest, OnlyTheVendorsSignatureOverFileNameAndVersionVerifies) {
    const ReleaseKey& key = ReleaseKey::shared();
    const std::string file(25000, 'v');
    const std::string signature = key.sign(file, "velmora", "1.37");
    ASSERT_EQ(signature.size(), 64u);
    std::string tampered = file;
    tampered[12345] = 'w';
    const ReleaseIdentity main{"velmora", "1.37"};
    auto message = [](const ReleaseIdentity& id, const std::string& bytes) {
        return releaseMessage(id, sha256Hex(bytes));
    };
    struct Case {
        const char* name;
        std::string key;
        std::string message;
        std::string signature;
        ReleaseCheck expected;
    };
    const Case cases[] = {
        {"signed", key.publicKey(), message(main, file), signature, ReleaseCheck::Verified},
        {"key with blanks", " " + key.publicKey() + " ", message(main, file), signature,
         ReleaseCheck::Verified},
        {"one byte changed", key.publicKey(), message(main, tampered), signature,
         ReleaseCheck::BadSignature},
        {"another version", key.publicKey(), message({"velmora", "9.99"}, file), signature,
         ReleaseCheck::BadSignature},
        {"the other program", key.publicKey(), message({"renewer", "1.37"}, file), signature,
         ReleaseCheck::BadSignature},
        {"the bare file", key.publicKey(), file, signature, ReleaseCheck::BadSignature},
        {"short signature", key.publicKey(), message(main, file), signature.substr(1),
         ReleaseCheck::NoSignature},
        {"no signature", key.publicKey(), message(main, file), "", ReleaseCheck::NoSignature},
        {"no key", "", message(main, file), signature, ReleaseCheck::NoKey},
        {"key not base64 of 32 bytes", "c2hvcnQ=", message(main, file), signature,
         ReleaseCheck::BadKey},
        {"another key", "cnlcxgjvNmrDV4Immz6sWJM98oHwx6HQ6u0gGu0ULX0=", message(main, file),
         signature, ReleaseCheck::BadSignature},
    };
    for (const Case& c : cases)
        EXPECT_EQ(verifyEd25519(c.key, c.message, c.signature), c.expected) << c.name;
}

TEST(ReleaseSignatureTest, TheMessageHasItsDocumentedBytes) {
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(releaseMessage({"velmora", "1.37"}, "ab12"),
              "velmora-release 1\nname=velmora\nversion=1.37\nsha256=ab12\n");
    EXPECT_EQ(releaseMessage({"renewer", ""}, "ab12"),
              "velmora-release 1\nname=renewer\nversion=\nsha256=ab12\n");
}

TEST(ReleaseSignatureTest, TheFakeUpdateHostSignsAsTheReleaseScriptDoes) {
    const ReleaseKey& key = ReleaseKey::shared();
    const std::string file = "a release";
    // Ed25519 signatures are deterministic: the same message gives the same bytes.
    EXPECT_EQ(tools::signRelease(key.keyFile(), {"velmora", "1.37"}, file),
              key.sign(file, "velmora", "1.37"));
    EXPECT_EQ(tools::signRelease(key.keyFile(), {"renewer", ""}, file), key.sign(file, "renewer"));
    EXPECT_TRUE(tools::signRelease("/no/such/key.pem", {"renewer", ""}, file).empty());
}

TEST(SignReleaseScriptTest, RefusesWhatCannotBeCheckedLater) {
    tools::TempDir dir;
    const auto file = dir.path() / "velmora";
    ASSERT_TRUE(writeFileAtomic(file, "a release"));
    const std::string base = std::string(VELMORA_SIGN_RELEASE) + " sign '" +
                             ReleaseKey::shared().keyFile().string() + "' '" + file.string() + "'";
    struct Case {
        const char* arguments;
        bool signs;
    };
    const Case cases[] = {
        {" --name velmora --version 1.37", true},
        {" --name renewer", true},
        {" --name velmora", false},                      // the main program needs its version
        {" --name other --version 1.37", false},         // only the two programs
        {" --name velmora --version '1.37\nx'", false},  // one line each
        {"", false},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(file.string() + ".sig");
        const int status = std::system((base + c.arguments + " 2>/dev/null").c_str());
        EXPECT_EQ(status == 0, c.signs) << c.arguments;
        EXPECT_EQ(std::filesystem::exists(file.string() + ".sig"), c.signs) << c.arguments;
    }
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

}  // namespace
}  // namespace velmora::testing
