#include "velmora/updater/updater.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "update_fixture.h"
#include "velmora/common/http.h"
#include "velmora/platform/desktop_backends.h"

namespace velmora::testing {
namespace {

using updater::DownloadProgress;
using updater::DownloadResult;

std::string releaseBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + 7) % 251);
    return bytes;
}

class DownloadToFileTest : public UpdateSiteTest {
  protected:
    VirtualClock clock;
};

TEST_F(DownloadToFileTest, ArrivesInPiecesOfTenKilobytesWithTheirPositions) {
    const std::string program = releaseBytes(25000);
    market.update([&](tools::MarketplaceState& s) { s.update.program = program; });
    std::vector<DownloadProgress> seen;
    const auto file = runFolder.path() / "download";

    const DownloadResult result =
        updater::downloadToFile(address(tools::kFakeProgramPath), file, clock,
                                {[&](const DownloadProgress& p) { seen.push_back(p); }, {}});

    ASSERT_EQ(result, DownloadResult::Done);
    std::vector<long long> sizes;
    std::vector<int> positions;
    long long previous = 0;
    for (const DownloadProgress& p : seen) {
        sizes.push_back(p.bytesThisRun - previous);
        previous = p.bytesThisRun;
        positions.push_back(updater::progressPosition(p.bytesSoFar, p.total));
        EXPECT_EQ(p.total, 25000);
        EXPECT_EQ(p.elapsedMs, 10);  // no time passed: the first piece counts 10 ms
    }
    EXPECT_EQ(sizes, (std::vector<long long>{10240, 10240, 4520}));
    EXPECT_EQ(positions, (std::vector<int>{4096, 8192, 10000}));
    Bytes saved;
    ASSERT_TRUE(readFileBytes(file, saved));
    EXPECT_EQ(saved, program);
    EXPECT_FALSE(executable(file));
}

TEST_F(DownloadToFileTest, SendsExactlyItsOwnHeaders) {
    market.update([](tools::MarketplaceState& s) { s.update.program = "x"; });
    ASSERT_EQ(updater::downloadToFile(address(tools::kFakeProgramPath),
                                      runFolder.path() / "download", clock, {}),
              DownloadResult::Done);
    const auto requests = market.requestsTo(market.hosts().update, tools::kFakeProgramPath);
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.header("Accept"), "*/*");
    EXPECT_EQ(r.header("Accept-Language"), "zh-cn");
    EXPECT_EQ(r.header("Accept-Encoding"), "gzip, deflate");
    EXPECT_EQ(r.header("User-Agent"),
              "Mozilla/4.0(compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)");
    EXPECT_EQ(r.headerCount("Range"), 0u);
    EXPECT_EQ(r.headerCount("Cookie"), 0u);
}

TEST_F(DownloadToFileTest, FailuresGiveTheirMessages) {
    market.update([](tools::MarketplaceState& s) { s.update.program = "x"; });
    struct Case {
        const char* name;
        std::string url;
        std::filesystem::path file;
        std::string message;
    };
    const Case cases[] = {
        {"missing page", address("/release/none"), runFolder.path() / "a", "不能打开该URL!"},
        {"nobody listening", "http://127.0.0.1:1/release/velmora", runFolder.path() / "b",
         "不能打开该URL!"},
        {"no such folder", address(tools::kFakeProgramPath), runFolder.path() / "missing" / "c",
         "不能打开本地的文件!"},
    };
    for (const Case& c : cases) {
        const DownloadResult result = updater::downloadToFile(c.url, c.file, clock, {});
        EXPECT_EQ(updater::downloadMessage(result), c.message) << c.name;
        EXPECT_FALSE(std::filesystem::exists(c.file)) << c.name;
    }
    const auto big = runFolder.path() / "big";
    EXPECT_EQ(updater::downloadToFile(address(tools::kFakeProgramPath), big, clock, {}, 0, 0),
              DownloadResult::TooLarge);
    EXPECT_EQ(updater::downloadMessage(DownloadResult::TooLarge), "下载的文件过大!");
    EXPECT_EQ(updater::downloadMessage(DownloadResult::NoInternet), "Internet连接错误!");
    EXPECT_EQ(updater::downloadMessage(DownloadResult::ReadError), "读文件出错!");
}

TEST(ProgressPositionTest, ScalesToTenThousandAndIsBusyWithoutALength) {
    EXPECT_EQ(updater::progressPosition(10240, 25000), 4096);
    EXPECT_EQ(updater::progressPosition(25000, 25000), 10000);
    EXPECT_EQ(updater::progressPosition(30000, 25000), 10000);  // unpacked beyond the length
    EXPECT_EQ(updater::progressPosition(10240, -1), -1);
    EXPECT_EQ(updater::progressPosition(0, 0), -1);
}

TEST(NewProgramFileTest, TheVersionNamesAFileInTheFolderOrNothing) {
    const std::filesystem::path folder = "/opt/velmora";
    EXPECT_EQ(updater::newProgramFile(folder, "1.37"), folder / "Velmora助手v1.37");
    for (const char* bad : {"", ".", "..", "../1.37", "1.37/x", "1.37\n"})
        EXPECT_TRUE(updater::newProgramFile(folder, bad).empty()) << bad;
}

TEST(LaunchGuardTest, RefusesOnlyAParentFromTheShellList) {
    const std::vector<std::string> shells = DeploymentConfig().desktopShellProcesses();
    struct Case {
        const char* parent;
        bool runs;
    };
    const Case cases[] = {
        {"nautilus", false}, {"Dolphin", false}, {"EXPLORER.EXE", false},
        {"velmora", true},   {"bash", true},     {"nautilus-helper", true},
    };
    for (const Case& c : cases) {
        platform::SimulatedProcesses processes;
        processes.self = 40;
        // Another renewer started from the desktop must not count for this one.
        processes.entries = {
            {10, 1, c.parent}, {40, 10, "renewer"}, {41, 12, "renewer"}, {12, 1, "nautilus"}};
        EXPECT_EQ(updater::launchGuard(processes, shells), c.runs) << c.parent;
    }
    platform::SimulatedProcesses orphan;
    orphan.self = 40;
    orphan.entries = {{40, 999, "renewer"}};
    EXPECT_TRUE(updater::launchGuard(orphan, shells));
}

TEST(ProcFsProcessesTest, ListsThisProcessWithItsParent) {
    const platform::ProcFsProcesses processes;
    ASSERT_EQ(processes.ownPid(), static_cast<long>(::getpid()));
    bool found = false;
    for (const auto& p : processes.list()) {
        if (p.pid == processes.ownPid()) {
            found = true;
            EXPECT_EQ(p.parentPid, static_cast<long>(::getppid()));
            EXPECT_EQ(p.name, "updater_tests");
        }
    }
    EXPECT_TRUE(found);
}

// The updater without its window: the view is recorded.
class UpdaterRunTest : public UpdateSiteTest {
  protected:
    void serveProgram(const std::string& bytes, const std::string& signature,
                      const std::string& version = "1.37") {
        market.update([&](tools::MarketplaceState& s) {
            s.update.version = version;
            s.update.updateUrl = address(tools::kFakeProgramPath);
            s.update.program = bytes;
            s.update.programSignature = signature;
        });
    }

    void runUpdater(const DeploymentConfig& deployment) {
        updater::UpdaterView view;
        view.setLabel = [this](const std::string& text) {
            std::lock_guard lock(viewMutex);
            labels.push_back(text);
        };
        view.setProgress = [this](int position) {
            std::lock_guard lock(viewMutex);
            positions.push_back(position);
        };
        view.quit = [this] { quits++; };
        updater::Updater run({deployment, dialogs, shell, processes, runFolder.path(), clock, log,
                              view, replaced, newHome});
        run.start();
        run.wait();
    }

    static std::string signedAs(const std::string& bytes, const std::string& version = "1.37") {
        return ReleaseKey::shared().sign(bytes, "velmora", version);
    }

    platform::SimulatedProcesses processes;
    VirtualClock clock;
    std::filesystem::path replaced;  // the program to replace; none unless a test sets it
    std::filesystem::path newHome;
    std::mutex viewMutex;
    std::vector<std::string> labels;
    std::vector<int> positions;
    std::atomic<int> quits{0};
};

TEST_F(UpdaterRunTest, ASignedProgramIsSavedUnderItsVersionStartedAndTheUpdaterEnds) {
    const std::string program = releaseBytes(25000);
    serveProgram(program, signedAs(program));

    runUpdater(config());

    const auto file = runFolder.path() / "Velmora助手v1.37";
    Bytes saved;
    ASSERT_TRUE(readFileBytes(file, saved));
    EXPECT_EQ(saved.size(), 25000u);
    EXPECT_TRUE(executable(file));
    EXPECT_EQ(folderNames(), std::vector<std::string>{"Velmora助手v1.37"});
    EXPECT_EQ(shell.started, std::vector<std::vector<std::string>>{{file.string()}});
    EXPECT_EQ(labels, std::vector<std::string>{"更新完成！"});
    EXPECT_EQ(positions, (std::vector<int>{4096, 8192, 10000, 10000}));
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_EQ(quits.load(), 1);
}

TEST_F(UpdaterRunTest, AProgramThatFailsItsCheckIsDeletedAndNotStarted) {
    const std::string program = releaseBytes(25000);
    struct Case {
        const char* name;
        std::string signature;
        std::string key;
        std::string reason;
        std::string pageVersion = "1.37";
    };
    const std::string key = ReleaseKey::shared().publicKey();
    const Case cases[] = {
        {"tampered", signedAs(program + "x"), key, "下载的程序签名不符"},
        {"an old release signed as 1.00 offered as 9.99", signedAs(program, "1.00"), key,
         "下载的程序签名不符", "9.99"},
        {"signed as the updater", ReleaseKey::shared().sign(program, "renewer"), key,
         "下载的程序签名不符"},
        {"unsigned", "", key, "下载的程序没有签名"},
        {"no key", signedAs(program), "", "未配置更新公钥（UpdatePublicKey），无法校验下载的程序"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = dialogs.shown().size();
        quits = 0;
        serveProgram(program, c.signature, c.pageVersion);
        // Made executable only once verified: the download itself is 0644 and
        // a refused one is deleted before anything changes its mode.
        runUpdater(config(c.key));

        EXPECT_TRUE(folderNames().empty());
        EXPECT_TRUE(shell.started.empty());
        const auto shown = dialogs.shown();
        ASSERT_EQ(shown.size(), before + 1);
        EXPECT_EQ(shown.back().text, c.reason + "，已删除，不会运行。");
        EXPECT_EQ(logLines.back(), "新版本Velmora助手v" + c.pageVersion + "未通过签名校验（" +
                                       c.reason + "），已删除，不会运行");
        EXPECT_EQ(quits.load(), 1);
    }
}

TEST_F(UpdaterRunTest, AReleaseSignedForTheVersionThePageNamesIsAccepted) {
    const std::string program = releaseBytes(100);
    serveProgram(program, signedAs(program, "9.99"), "9.99");

    runUpdater(config());

    EXPECT_TRUE(executable(runFolder.path() / "Velmora助手v9.99"));
    EXPECT_EQ(shell.started.size(), 1u);
    EXPECT_TRUE(dialogs.shown().empty());
}

// The updater as the main program starts it: with the home and the program
// to replace.
class ReplacingUpdaterTest : public UpdaterRunTest {
  protected:
    void SetUp() override {
        UpdaterRunTest::SetUp();
        replaced = runFolder.path() / "velmora";
        newHome = homeFolder.path();
        ASSERT_TRUE(writeFileAtomic(replaced, kOld));
        std::filesystem::permissions(replaced, std::filesystem::perms::owner_all);
    }

    // The old program is there under its name, unchanged and runnable.
    void expectOldProgramKept() {
        Bytes bytes;
        ASSERT_TRUE(readFileBytes(replaced, bytes));
        EXPECT_EQ(bytes, kOld);
        EXPECT_TRUE(executable(replaced));
        EXPECT_EQ(logLines.back(), "更新未完成，旧版本保持不变：" + replaced.string());
    }

    static constexpr const char* kOld = "#!/bin/sh\necho old\n";
    tools::TempDir homeFolder;
};

TEST_F(ReplacingUpdaterTest, TheNewProgramTakesTheOldNameAndStartsThereWithTheHome) {
    const std::string release = releaseBytes(25000);
    serveProgram(release, signedAs(release));

    runUpdater(config());

    Bytes bytes;
    ASSERT_TRUE(readFileBytes(replaced, bytes));
    EXPECT_EQ(bytes, release);
    EXPECT_TRUE(executable(replaced));
    // The versioned copy stays beside it; nothing else is left.
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"Velmora助手v1.37", "velmora"}));
    EXPECT_EQ(
        shell.started,
        (std::vector<std::vector<std::string>>{{replaced.string(), "--home", newHome.string()}}));
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_EQ(logLines.back(), "已启动新版本1.37：" + replaced.string());
    EXPECT_EQ(quits.load(), 1);
}

TEST_F(ReplacingUpdaterTest, ARefusedOrFailedUpdateLeavesTheOldProgramAndSaysSo) {
    const std::string release = releaseBytes(25000);
    struct Case {
        const char* name;
        std::string bytes;  // empty: not on the host
        std::string signature;
        std::string box;
    };
    const Case cases[] = {
        {"tampered", release, signedAs(release + "x"), "下载的程序签名不符，已删除，不会运行。"},
        {"signed for another version", release, signedAs(release, "1.00"),
         "下载的程序签名不符，已删除，不会运行。"},
        {"download fails", "", "", "不能打开该URL!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = dialogs.shown().size();
        serveProgram(c.bytes, c.signature);

        runUpdater(config());

        expectOldProgramKept();
        EXPECT_EQ(folderNames(), std::vector<std::string>{"velmora"});
        EXPECT_TRUE(shell.started.empty());
        ASSERT_EQ(dialogs.shown().size(), before + 1);
        EXPECT_EQ(dialogs.shown().back().text, c.box + "\n旧版本保持不变，可以照常使用。");
    }
}

TEST_F(ReplacingUpdaterTest, ANewProgramThatCannotStartGivesTheOldOneBack) {
    const std::string release = releaseBytes(100);
    serveProgram(release, signedAs(release));
    shell.succeed = false;

    runUpdater(config());

    expectOldProgramKept();
    EXPECT_EQ(folderNames(), (std::vector<std::string>{"Velmora助手v1.37", "velmora"}));
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text,
              "新版本无法启动，已恢复旧版本。\n旧版本保持不变，可以照常使用。");
}

TEST_F(ReplacingUpdaterTest, APageLargerThanTheAnswerLimitNamesTheReason) {
    const HttpSettings saved = httpSettings();
    HttpSettings small = saved;
    small.maxBodyBytes = 4096;
    setHttpSettings(small);
    market.update([this](tools::MarketplaceState& s) {
        s.update.page = R"({"data":{"version":"1.37","update_url":")" +
                        address(tools::kFakeProgramPath) + R"(","pad":")" + std::string(8192, 'x') +
                        "\"}}";
    });

    runUpdater(config());
    setHttpSettings(saved);

    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, "更新出错！\n旧版本保持不变，可以照常使用。");
    ASSERT_GE(logLines.size(), 2u);
    EXPECT_EQ(logLines[logLines.size() - 2], "更新页面无法读取（回应过大）");
    expectOldProgramKept();
}

TEST(RenewerArgumentsTest, ReadsHomeAndProgramInBothForms) {
    struct Case {
        std::vector<const char*> args;
        std::optional<std::filesystem::path> home;
        std::filesystem::path program;
    };
    const Case cases[] = {
        {{"renewer"}, std::nullopt, ""},
        {{"renewer", "--home", "/h", "--program", "/p/velmora"}, "/h", "/p/velmora"},
        {{"renewer", "--program=/p/velmora", "--home=/h"}, "/h", "/p/velmora"},
        {{"renewer", "--home"}, std::nullopt, ""},
        {{"renewer", "--home", "", "--program", ""}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const auto got =
            updater::parseRenewerArguments(static_cast<int>(c.args.size()), c.args.data());
        EXPECT_EQ(got.home, c.home);
        EXPECT_EQ(got.program, c.program);
    }
}

TEST_F(UpdaterRunTest, ClosingTheWindowDuringTheDownloadEndsItAndLeavesNoFile) {
    const std::string program = releaseBytes(25000);
    serveProgram(program, signedAs(program));
    updater::UpdaterView view;
    std::unique_ptr<updater::Updater> run;
    // The marketer closes the window as the first piece shows.
    view.setProgress = [&run](int) { run->requestStop(); };
    view.quit = [this] { quits++; };
    const DeploymentConfig deployment = config();
    run = std::make_unique<updater::Updater>(updater::UpdaterContext{
        deployment, dialogs, shell, processes, runFolder.path(), clock, log, view});
    run->start();
    run->wait();

    EXPECT_TRUE(folderNames().empty());
    EXPECT_TRUE(shell.started.empty());
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_EQ(quits.load(), 1);
    EXPECT_EQ(logLines.back(), "更新已取消");
}

TEST_F(UpdaterRunTest, APageWithoutAnAddressSaysUpdateFailedAndKeepsTheWindow) {
    market.update([](tools::MarketplaceState& s) { s.update.version = "1.37"; });

    runUpdater(config());

    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, "更新出错！");
    EXPECT_EQ(quits.load(), 0);
    EXPECT_TRUE(shell.started.empty());
}

TEST_F(UpdaterRunTest, StartedFromTheFileManagerItRefusesAndEnds) {
    serveProgram("x", signedAs("x"));
    processes.self = 40;
    processes.entries = {{10, 1, "nautilus"}, {40, 10, "renewer"}};

    runUpdater(config());

    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, "程序不能单独启动！");
    EXPECT_EQ(quits.load(), 1);
    EXPECT_TRUE(market.requestsTo(market.hosts().update, "/renewer.html").empty());
    EXPECT_TRUE(folderNames().empty());
}

}  // namespace
}  // namespace velmora::testing
