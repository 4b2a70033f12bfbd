#include "velmora/updater/updater.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "update_fixture.h"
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
                      std::string version = "1.37") {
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
        updater::Updater run(
            {deployment, dialogs, shell, processes, runFolder.path(), clock, log, view});
        run.start();
        run.wait();
    }

    platform::SimulatedProcesses processes;
    VirtualClock clock;
    std::mutex viewMutex;
    std::vector<std::string> labels;
    std::vector<int> positions;
    std::atomic<int> quits{0};
};

TEST_F(UpdaterRunTest, ASignedProgramIsSavedUnderItsVersionStartedAndTheUpdaterEnds) {
    const std::string program = releaseBytes(25000);
    serveProgram(program, ReleaseKey::shared().sign(program));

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
    };
    const std::string key = ReleaseKey::shared().publicKey();
    const Case cases[] = {
        {"tampered", ReleaseKey::shared().sign(program + "x"), key, "下载的程序签名不符"},
        {"unsigned", "", key, "下载的程序没有签名"},
        {"no key", ReleaseKey::shared().sign(program), "",
         "未配置更新公钥（UpdatePublicKey），无法校验下载的程序"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = dialogs.shown().size();
        quits = 0;
        serveProgram(program, c.signature);

        runUpdater(config(c.key));

        EXPECT_TRUE(folderNames().empty());
        EXPECT_TRUE(shell.started.empty());
        const auto shown = dialogs.shown();
        ASSERT_EQ(shown.size(), before + 1);
        EXPECT_EQ(shown.back().text, c.reason + "，已删除，不会运行。");
        EXPECT_EQ(logLines.back(),
                  "新版本Velmora助手v1.37未通过签名校验（" + c.reason + "），已删除，不会运行");
        EXPECT_EQ(quits.load(), 1);
    }
}

TEST_F(UpdaterRunTest, ClosingTheWindowDuringTheDownloadEndsItAndLeavesNoFile) {
    const std::string program = releaseBytes(25000);
    serveProgram(program, ReleaseKey::shared().sign(program));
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
    serveProgram("x", ReleaseKey::shared().sign("x"));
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
