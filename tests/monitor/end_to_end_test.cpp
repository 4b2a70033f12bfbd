// The group monitor end to end without a window: the robot-host stand-in
// runs the built plug-in, which fetches the group list from the fake
// group-list service; the console talks to it over the bridge on port 10245.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <cstdlib>
#include <optional>

#include "monitor_support.h"
#include "velmora/common/files.h"
#include "velmora/tools/fake_marketplace.h"

extern char** environ;

namespace velmora::monitor {
namespace {

using namespace std::chrono_literals;
using testing::ConsoleWorld;
using testing::eventually;

const std::string kOffer =
    "纯棉T恤 https://shop.m.taobao.com/shop/coupon.htm?activityId=act1 "
    "https://item.taobao.com/item.htm?id=520001";

std::string fromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

std::string robotHostCommand() {
    return fromEnvironment("VELMORA_TEST_ROBOT_HOST", VELMORA_ROBOT_HOST);
}

// robot-host as a child process: its standard input is ours to write, its
// standard error goes to a file.
class RobotHost {
  public:
    RobotHost(const std::filesystem::path& appDir, const std::filesystem::path& errFile) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        input_ = fds[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::vector<std::string> args = {robotHostCommand(),
                                         "--plugin",
                                         fromEnvironment("VELMORA_TEST_PLUGIN", VELMORA_PLUGIN),
                                         "--app-dir",
                                         appDir.string() + "/",
                                         "--login-qq",
                                         "20001",
                                         "--csrf-token",
                                         "5381",
                                         "--cookies",
                                         "uin=o20001; skey=@Zk9xQ2"};
        // The Windows build runs robot-host.exe with the Windows library
        // under its emulator (wine64) against this console.
        if (const char* emulator = std::getenv("VELMORA_TEST_EMULATOR"))
            args.insert(args.begin(), emulator);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // No proxy of the environment between the plug-in and the fake.
        std::vector<char*> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view v(*e);
            if (v.find("proxy=") == std::string_view::npos &&
                v.find("PROXY=") == std::string_view::npos)
                env.push_back(*e);
        }
        env.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
    }
    ~RobotHost() {
        closeInput();
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return pid_ > 0; }

    void post(std::int64_t group, std::int64_t qq, const std::string& msg) {
        const nlohmann::json line = {{"group", group}, {"qq", qq},     {"anonymous", ""},
                                     {"msg", msg},     {"subType", 1}, {"font", 0}};
        const std::string text = line.dump() + "\n";
        ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void closeInput() {
        if (input_ >= 0)
            ::close(input_);
        input_ = -1;
    }
    // The exit status, or nothing when it still runs after the time.
    std::optional<int> waitExit(std::chrono::milliseconds within) {
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool exited_ = false;
};

bool bridgeOpen() {
    bridge::FramedClient probe;
    const bool ok =
        probe.connect("127.0.0.1", bridge::kBridgePort, [](const bridge::ClientEvent&) {});
    probe.close();
    return ok;
}

std::string fileText(const std::filesystem::path& p) {
    Bytes b;
    readFileBytes(p, b);
    return b;
}

struct EndToEnd : ::testing::Test {
    tools::TempDir dir;
    tools::FakeMarketplace market;
    std::filesystem::path app;

    void SetUp() override {
        ASSERT_TRUE(market.start());
        app = dir.path() / "app";
        std::filesystem::create_directories(app);
        const std::string host = market.hosts().groupList;
        ASSERT_TRUE(writeFileAtomic(app / "velmora.ini",
                                    "[endpoints]\nGROUP_LIST_HOST=" + host +
                                        "\n[network]\nconnect_to=" + host +
                                        ":80:127.0.0.1:" + std::to_string(market.port()) + "\n"));
        ASSERT_FALSE(bridgeOpen()) << "port 10245 is taken by another program";
    }
};

TEST_F(EndToEnd, OffersTravelFromTheRobotHostToTheLists) {
    auto robot = std::make_unique<RobotHost>(app, dir.path() / "robot.err");
    ASSERT_TRUE(robot->running());
    ASSERT_TRUE(eventually(bridgeOpen));
    EXPECT_TRUE(platform::processRunningOnThisMachine(
        std::getenv("VELMORA_TEST_EMULATOR") ? "ROBOT-HOST.EXE" : "ROBOT-HOST"));

    ConsoleWorld world(bridge::kBridgePort);
    world.console.refreshGroupList();
    ASSERT_TRUE(eventually([&] { return world.label() == "连接成功"; }));
    ASSERT_TRUE(eventually([&] { return world.rows(ctl::超级列表框_群对接) == 5; }));
    EXPECT_EQ(world.cell(ctl::超级列表框_群对接, 0, 2), "123");
    EXPECT_EQ(world.cell(ctl::超级列表框_群对接, 2, 2), "4000000001");
    EXPECT_EQ(world.cell(ctl::超级列表框_群对接, 3, 2), "880001");
    EXPECT_EQ(world.cell(ctl::超级列表框_群对接, 4, 0), "5");

    auto& table = world.form.list(ctl::超级列表框_群对接);
    table.setChecked(table.idAt(0), true);
    table.setChecked(table.idAt(1), true);
    table.setCell(table.idAt(1), 3, "789");
    ASSERT_EQ(MonitorConsole::watchMessage(world.form), "指定群采集：[123][456|789]");
    world.console.toggleMonitoring();
    EXPECT_EQ(world.label(), "监控成功");
    std::this_thread::sleep_for(300ms);  // the plug-in takes the groups in

    robot->post(456, 111, kOffer + " 111");
    robot->post(456, 789, "[CQ:image,file=ABC.jpg]" + kOffer + " 789");
    ASSERT_TRUE(eventually([&] { return world.rows(ctl::超级列表框_群监控) == 1; }));
    EXPECT_EQ(world.cell(ctl::超级列表框_群监控, 0, 1), kOffer + " 789");
    EXPECT_EQ(world.cell(ctl::超级列表框_群监控, 0, 2), "已推");
    EXPECT_EQ(world.cell(ctl::超级列表框_待推送列表, 0, 1), kOffer + " 789");
    EXPECT_EQ(world.cell(ctl::超级列表框_待推送列表, 0, 3), "监控");

    world.form.setChecked(ctl::选择框_群对接自动推送, false);
    robot->post(123, 5, kOffer + " any member");
    ASSERT_TRUE(eventually([&] { return world.rows(ctl::超级列表框_群监控) == 2; }));
    EXPECT_EQ(world.cell(ctl::超级列表框_群监控, 1, 2), "未推");
    EXPECT_EQ(world.rows(ctl::超级列表框_待推送列表), 1u);

    world.console.toggleMonitoring();  // 断开
    robot->post(123, 5, kOffer + " after");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(world.rows(ctl::超级列表框_群监控), 2u);

    robot->closeInput();
    EXPECT_EQ(robot->waitExit(5s), std::optional<int>(0));
    ASSERT_TRUE(eventually([&] { return world.label() == "连接失败"; }));
    EXPECT_FALSE(world.form.enabled(ctl::按钮_开始对接));

    // The next refresh reconnects to the robot started again.
    robot = std::make_unique<RobotHost>(app, dir.path() / "robot2.err");
    ASSERT_TRUE(eventually(bridgeOpen));
    world.console.refreshGroupList();
    ASSERT_TRUE(eventually([&] { return world.form.enabled(ctl::按钮_开始对接); }));
    EXPECT_EQ(world.label(), "连接成功");
    robot->closeInput();
    EXPECT_EQ(robot->waitExit(5s), std::optional<int>(0));
    EXPECT_EQ(fileText(dir.path() / "robot.err"), "");
}

TEST_F(EndToEnd, ASecondRobotHostCannotOpenThePortAndSaysSo) {
    RobotHost first(app, dir.path() / "first.err");
    ASSERT_TRUE(eventually(bridgeOpen));
    RobotHost second(app, dir.path() / "second.err");
    ASSERT_TRUE(eventually([&] { return !fileText(dir.path() / "second.err").empty(); }));
    EXPECT_EQ(fileText(dir.path() / "second.err"), "MESSAGEBOX: 端口开启失败，请重启酷Q！\n");
    second.closeInput();
    EXPECT_EQ(second.waitExit(5s), std::optional<int>(0));
    first.closeInput();
    EXPECT_EQ(first.waitExit(5s), std::optional<int>(0));
}

}  // namespace
}  // namespace velmora::monitor
