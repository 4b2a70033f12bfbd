#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "monitor_support.h"
#include "counting_recorder.h"
#include "velmora/common/gbk.h"

namespace velmora::monitor {
namespace {

using namespace std::chrono_literals;
using testing::ConsoleWorld;
using testing::eventually;

const std::string kOffer =
    "纯棉T恤 https://shop.m.taobao.com/shop/coupon.htm?activityId=act1 "
    "https://item.taobao.com/item.htm?id=520001";
const std::string kGroups =
    R"({"ec":0,"join":[{"gc":123,"gn":"一群"},{"gc":456,"gn":"二群"},{"gc":4000000001,"gn":"三群"}],)"
    R"("create":[{"gc":880001,"gn":"自建一"},{"gc":880002,"gn":"自建二"}]})";

// The plug-in's end of the bridge, played by the test.
struct FakePlugin {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::string> heard;  // UTF-8
    std::uint64_t client = 0;
    // Last: stopped before what its handler uses goes.
    bridge::FramedServer server{{std::chrono::milliseconds(5), std::chrono::milliseconds(2000)}};

    FakePlugin() { listen(0); }
    bool listen(std::uint16_t port) {
        return server.listen(
            port,
            [this](const bridge::ServerEvent& e) {
                std::lock_guard lock(mutex);
                if (e.kind == bridge::ServerEvent::Closed)
                    return;
                client = e.client;
                if (e.kind == bridge::ServerEvent::Data)
                    heard.push_back(gbkToUtf8(e.data));
                cv.notify_all();
            },
            true);
    }
    std::string next() {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, 5s, [this] { return !heard.empty(); }))
            return "<nothing>";
        std::string s = heard.front();
        heard.pop_front();
        return s;
    }
    void say(std::string_view key, std::string_view value) {
        std::uint64_t to = 0;
        {
            std::lock_guard lock(mutex);
            to = client;
        }
        ASSERT_TRUE(server.send(to, bridge::encodeBridgeMessage(key, value)));
    }
};

using ::velmora::testing_support::CountingRecorder;

// A loopback listener on a free port, by hand: the bridge's layer has no
// way to misbehave on purpose.
struct RawListener {
    int fd = -1;
    std::uint16_t port = 0;
    explicit RawListener(int backlog) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), size) != 0 || ::listen(fd, backlog) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        port = ntohs(a.sin_port);
    }
    ~RawListener() { ::close(fd); }
};

// A peer that never answers: its queue of connections is full and nothing
// takes them, so a further connect waits for its timeout.
struct SilentPeer : RawListener {
    std::vector<int> fillers;
    SilentPeer() : RawListener(0) {
        // Connects until one no longer completes at once: the queue is full.
        for (int i = 0; i < 16; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            fillers.push_back(c);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                continue;
            std::this_thread::sleep_for(50ms);
            int error = 0;
            socklen_t size = sizeof error;
            ::getsockopt(c, SOL_SOCKET, SO_ERROR, &error, &size);
            sockaddr_in peer{};
            socklen_t peerSize = sizeof peer;
            if (::getpeername(c, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
                break;  // still waiting: from here on every connect waits
        }
    }
    ~SilentPeer() {
        for (const int c : fillers)
            ::close(c);
    }
};

// A peer that takes each connection and closes it at once.
struct ClosingPeer : RawListener {
    std::atomic<int> accepted{0};
    std::thread thread;
    ClosingPeer() : RawListener(8) {
        thread = std::thread([this] {
            for (;;) {
                const int c = ::accept(fd, nullptr, nullptr);
                if (c < 0)
                    return;
                ++accepted;
                ::close(c);
            }
        });
    }
    ~ClosingPeer() {
        ::shutdown(fd, SHUT_RDWR);
        thread.join();
    }
};

struct ConsoleFixture : ::testing::Test {
    FakePlugin plugin;
    ConsoleWorld world{plugin.server.port()};

    // Refreshes, answers with the group list and waits for the table.
    void connectWithGroups(const std::string& json = kGroups) {
        world.console.refreshGroupList();
        ASSERT_EQ(plugin.next(), "取群列表：");
        plugin.say("取群列表", json);
        ASSERT_TRUE(eventually([&] { return world.rows(ctl::超级列表框_群对接) > 0; }));
    }
    void relay(const std::string& text) { plugin.say("发单消息", text); }
};

TEST(ConsoleLogTest, WithoutTheVendorSiteTheGroupListLineOffersNoAddress) {
    FakePlugin plugin;
    form::FormModel form;
    VirtualClock clock;
    form::OperationLog log(form, clock);
    form::ScriptedDialogs dialogs;
    platform::SimulatedShell shell;
    MonitorSettings settings = testing::testSettings(plugin.server.port());
    settings.vendorSite = "";
    MonitorConsole console(form, log, dialogs, shell, settings);
    console.refreshGroupList();
    ASSERT_EQ(plugin.next(), "取群列表：");
    const std::string text = form.text(ctl::编辑框_运行日志);
    EXPECT_NE(text.find("获取QQ群列表信息...（如果获取不到群列表，请到官网下载1.34版以上的软件包）"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("http:"), std::string::npos) << text;
}

TEST_F(ConsoleFixture, TheGroupListFillsTheTableJoinedFirstAndReplacesOldRows) {
    connectWithGroups();
    EXPECT_EQ(world.label(), "连接成功");
    EXPECT_NE(
        world.logText().find("获取QQ群列表信息...（如果获取不到群列表，请到官网下载1.34版以上的"
                             "软件包：http://www.vendor.test/soft/）"),
        std::string::npos);
    ASSERT_EQ(world.rows(ctl::超级列表框_群对接), 5u);
    const char* expected[5][3] = {{"1", "一群", "123"},
                                  {"2", "二群", "456"},
                                  {"3", "三群", "4000000001"},
                                  {"4", "自建一", "880001"},
                                  {"5", "自建二", "880002"}};
    for (std::size_t r = 0; r < 5; ++r)
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_EQ(world.cell(ctl::超级列表框_群对接, r, c), expected[r][c]) << r << c;
    EXPECT_TRUE(world.form.enabled(ctl::按钮_开始对接));

    // Only created groups: the old rows go first.
    world.console.refreshGroupList();
    ASSERT_EQ(plugin.next(), "取群列表：");
    plugin.say("取群列表", R"({"create":[{"gc":7,"gn":"只有一个"}]})");
    ASSERT_TRUE(eventually([&] { return world.rows(ctl::超级列表框_群对接) == 1; }));
    EXPECT_EQ(world.cell(ctl::超级列表框_群对接, 0, 0), "1");
    EXPECT_EQ(world.cell(ctl::超级列表框_群对接, 0, 2), "7");

    // An empty or broken answer keeps the rows.
    plugin.say("取群列表", "");
    plugin.say("取群列表", "not json");
    plugin.say("发单消息", "marker");  // processed after the two above
    ASSERT_TRUE(eventually([&] { return world.label() == "连接成功"; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(world.rows(ctl::超级列表框_群对接), 1u);
}

TEST_F(ConsoleFixture, AGroupListNestedPastTheBoundIsRefusedWithALogLine) {
    connectWithGroups();
    // 1,000,000 levels: walked without a bound, this overflows the stack.
    const std::string deep = R"({"join":)" + std::string(1'000'000, '[') + "]}";
    plugin.say("取群列表", deep);
    ASSERT_TRUE(eventually([&] {
        return world.logText().find(std::string(kGroupListUnreadable)) != std::string::npos;
    }));
    EXPECT_EQ(world.rows(ctl::超级列表框_群对接), 5u);
    // Still reading what follows.
    plugin.say("取群列表", R"({"create":[{"gc":7,"gn":"只有一个"}]})");
    ASSERT_TRUE(eventually([&] { return world.rows(ctl::超级列表框_群对接) == 1; }));
}

TEST_F(ConsoleFixture, StartSendsTheTickedGroupsInRowOrder) {
    connectWithGroups();
    auto& table = world.form.list(ctl::超级列表框_群对接);
    table.setChecked(table.idAt(0), true);
    table.setCell(table.idAt(0), 3, "222");
    table.setChecked(table.idAt(2), true);

    world.console.toggleMonitoring();
    EXPECT_EQ(plugin.next(), "指定群采集：[123|222][4000000001]");
    EXPECT_EQ(world.label(), "监控成功");
    EXPECT_EQ(world.form.caption(ctl::按钮_开始对接), "断开");
    EXPECT_FALSE(world.form.enabled(ctl::超级列表框_群对接));
    EXPECT_FALSE(world.form.enabled(ctl::按钮_取群列表));
    EXPECT_NE(world.logText().find("QQ群监控开始..."), std::string::npos);

    world.console.toggleMonitoring();
    EXPECT_EQ(world.form.caption(ctl::按钮_开始对接), "开始监控");
    EXPECT_TRUE(world.form.enabled(ctl::超级列表框_群对接));
    EXPECT_TRUE(world.form.enabled(ctl::按钮_取群列表));

    table.setAllChecks(false);
    world.console.toggleMonitoring();
    EXPECT_EQ(plugin.next(), "指定群采集：");
}

TEST_F(ConsoleFixture, RelayedOffersBecomeMonitorRowsAndPendingRows) {
    connectWithGroups();
    world.console.toggleMonitoring();
    ASSERT_TRUE(plugin.next().starts_with("指定群采集："));

    relay(kOffer);  // automatic transfer is ticked by default
    ASSERT_TRUE(eventually([&] { return world.rows(ctl::超级列表框_待推送列表) == 1; }));
    EXPECT_EQ(world.cell(ctl::超级列表框_群监控, 0, 1), kOffer);
    EXPECT_EQ(world.cell(ctl::超级列表框_群监控, 0, 2), "已推");
    EXPECT_EQ(world.cell(ctl::超级列表框_待推送列表, 0, 1), kOffer);
    EXPECT_EQ(world.cell(ctl::超级列表框_待推送列表, 0, 2), "待发");
    EXPECT_EQ(world.cell(ctl::超级列表框_待推送列表, 0, 3), "监控");

    world.form.setChecked(ctl::选择框_群对接自动推送, false);
    relay("无链接");                                                     // not accepted
    relay("a s.click.taobao.com b detail.tmall.com c item.taobao.com");  // all three goods hosts
    relay("only s.click.taobao.com");                                    // not accepted
    relay(kOffer + " 2");
    ASSERT_TRUE(eventually([&] { return world.rows(ctl::超级列表框_群监控) == 3; }));
    EXPECT_EQ(world.cell(ctl::超级列表框_群监控, 1, 0), "2");
    EXPECT_EQ(world.cell(ctl::超级列表框_群监控, 1, 2), "未推");
    EXPECT_EQ(world.cell(ctl::超级列表框_群监控, 2, 1), kOffer + " 2");
    EXPECT_EQ(world.rows(ctl::超级列表框_待推送列表), 1u);

    world.form.setChecked(ctl::选择框_发无链信息, true);
    relay("无链接");
    ASSERT_TRUE(eventually([&] { return world.rows(ctl::超级列表框_群监控) == 4; }));

    world.console.toggleMonitoring();  // 断开
    world.form.setCaption(ctl::标签_链接状态, "-");
    relay(kOffer + " dropped");
    // Every event the console handles sets the label back.
    ASSERT_TRUE(eventually([&] { return world.label() == "连接成功"; }));
    EXPECT_EQ(world.rows(ctl::超级列表框_群监控), 4u);
    world.console.toggleMonitoring();
    EXPECT_TRUE(plugin.next().starts_with("指定群采集："));
    relay(kOffer + " kept");
    ASSERT_TRUE(eventually([&] { return world.rows(ctl::超级列表框_群监控) == 5; }));
    EXPECT_EQ(world.cell(ctl::超级列表框_群监控, 4, 1), kOffer + " kept");
}

TEST(ConsoleStats, EveryAcceptedRelayedOfferIsCountedWithItsTransfer) {
    FakePlugin plugin;
    CountingRecorder stats;
    ConsoleWorld world{plugin.server.port(), nullptr, &stats};
    world.console.refreshGroupList();
    ASSERT_EQ(plugin.next(), "取群列表：");
    plugin.say("取群列表", kGroups);
    ASSERT_TRUE(eventually([&] { return world.rows(ctl::超级列表框_群对接) > 0; }));
    world.console.toggleMonitoring();
    ASSERT_TRUE(plugin.next().starts_with("指定群采集："));

    plugin.say("发单消息", kOffer);  // transferred at once
    plugin.say("发单消息", "无链接");  // not accepted, not counted
    ASSERT_TRUE(eventually([&] { return stats.relayedOn == 1; }));
    world.form.setChecked(ctl::选择框_群对接自动推送, false);
    plugin.say("发单消息", kOffer + " 2");
    ASSERT_TRUE(eventually([&] { return stats.relayedHere == 1; }));
    EXPECT_EQ(world.rows(ctl::超级列表框_群监控), 2u);
    EXPECT_EQ(stats.relayedOn, 1);
}

TEST_F(ConsoleFixture, AClosedConnectionIsShownAndTheNextRefreshReconnects) {
    connectWithGroups();
    const std::uint16_t port = plugin.server.port();
    plugin.server.stop();
    ASSERT_TRUE(eventually([&] { return world.label() == "连接失败"; }));
    EXPECT_FALSE(world.console.bridgeConnected());
    EXPECT_FALSE(world.form.enabled(ctl::超级列表框_群对接));
    EXPECT_FALSE(world.form.enabled(ctl::按钮_开始对接));

    ASSERT_TRUE(plugin.listen(port));
    world.console.refreshGroupList();
    EXPECT_EQ(plugin.next(), "取群列表：");
    EXPECT_EQ(world.label(), "连接成功");
    EXPECT_TRUE(world.boxes().empty());
}

TEST_F(ConsoleFixture, ACloseWhileMonitoringBringsTheControlsBackAndStartConnectsAgain) {
    connectWithGroups();
    auto& table = world.form.list(ctl::超级列表框_群对接);
    table.setChecked(table.idAt(1), true);
    world.console.toggleMonitoring();
    ASSERT_EQ(plugin.next(), "指定群采集：[456]");

    const std::uint16_t port = plugin.server.port();
    plugin.server.stop();
    ASSERT_TRUE(eventually([&] { return !world.console.monitoring(); }));
    EXPECT_EQ(world.label(), "连接失败");
    EXPECT_EQ(world.form.caption(ctl::按钮_开始对接), "开始监控");
    EXPECT_TRUE(world.form.enabled(ctl::按钮_开始对接));
    EXPECT_TRUE(world.form.enabled(ctl::按钮_取群列表));
    EXPECT_TRUE(world.form.enabled(ctl::超级列表框_群对接));
    EXPECT_NE(world.logText().find(kMonitorLostLine), std::string::npos);

    // "开始监控" connects again and sends the same groups.
    ASSERT_TRUE(plugin.listen(port));
    world.console.toggleMonitoring();
    EXPECT_EQ(plugin.next(), "指定群采集：[456]");
    EXPECT_EQ(world.label(), "监控成功");
    EXPECT_TRUE(world.console.bridgeConnected());
    relay(kOffer);
    ASSERT_TRUE(eventually([&] { return world.rows(ctl::超级列表框_群监控) == 1; }));
    EXPECT_TRUE(world.boxes().empty());
}

TEST(ConsoleAlone, ACloseBeforeTheConnectsOutcomeLeavesTheBridgeUnconnected) {
    ClosingPeer peer;
    ASSERT_NE(peer.port, 0);
    testing::WindowQueue window;
    ConsoleWorld world(peer.port, &window);
    world.shell.running = {"CQA.exe"};
    world.console.refreshGroupList();
    // The connect's outcome and the close both wait for the window's
    // thread; the close is taken first.
    ASSERT_TRUE(eventually([&] { return window.waiting() == 2; }));
    window.runNewestFirst();
    EXPECT_FALSE(world.console.bridgeConnected());
    EXPECT_EQ(world.label(), "连接失败");
    EXPECT_EQ(world.boxes(), std::vector<std::string>{"未连接成功，请重启酷Q！"});

    // Nothing is stuck: the next refresh and "运行" connect again.
    world.console.refreshGroupList();
    ASSERT_TRUE(window.pumpUntil([&] { return peer.accepted == 2 && world.boxes().size() == 2; }));
    world.console.runRobot();
    ASSERT_TRUE(window.pumpUntil([&] { return peer.accepted == 3; }));
    EXPECT_TRUE(world.shell.started.empty());
}

TEST_F(ConsoleFixture, RunWhileTheRobotRunsSaysSoAndConnectsInsteadOfStartingAnother) {
    world.shell.running = {"CQA.exe"};
    world.console.runRobot();
    EXPECT_TRUE(world.shell.started.empty());
    EXPECT_NE(world.logText().find(kRobotRunningLine), std::string::npos);
    ASSERT_TRUE(eventually([&] { return world.console.bridgeConnected(); }));
    EXPECT_EQ(world.label(), "连接成功");
}

TEST(ConsoleAlone, APeerThatNeverAnswersNeverStallsTheWindow) {
    SilentPeer peer;
    ASSERT_NE(peer.port, 0);
    testing::WindowQueue window;
    ConsoleWorld world(peer.port, &window);  // connect timeout 2 s
    world.shell.running = {"CQA.exe"};

    window.click([&] { world.console.runRobot(); });
    window.click([&] { world.console.refreshGroupList(); });
    window.click([&] { world.console.toggleMonitoring(); });
    EXPECT_TRUE(world.console.connectingBridge());
    ASSERT_TRUE(window.pumpUntil([&] { return !world.console.connectingBridge(); }));
    EXPECT_LT(window.longestGap, 250ms);

    // Each click got its outcome once the connect gave up.
    EXPECT_EQ(world.label(), "连接失败");
    EXPECT_EQ(world.boxes(), std::vector<std::string>{"未连接成功，请重启酷Q！"});
    EXPECT_NE(world.logText().find("QQ群对接失败！"), std::string::npos);
    EXPECT_TRUE(world.shell.started.empty());
}

TEST(ConsoleAlone, RefreshWithoutAPlugInStartsTheRobotOrSaysToRestartIt) {
    std::uint16_t port = 0;
    {
        bridge::FramedServer probe;
        ASSERT_TRUE(probe.listen(
            0, [](const bridge::ServerEvent&) {}, false));
        port = probe.port();
    }
    testing::WindowQueue window;
    ConsoleWorld world(port, &window);
    world.console.refreshGroupList();
    ASSERT_TRUE(window.pumpUntil([&] { return !world.console.connectingBridge(); }));
    EXPECT_EQ(world.label(), "连接失败");
    ASSERT_EQ(world.shell.started.size(), 1u);
    EXPECT_EQ(world.shell.started[0], std::vector<std::string>{"/opt/velmora/KUQ/CQA.exe"});
    EXPECT_EQ(world.boxes(), std::vector<std::string>{"机器人未运行，正在启动机器人！."});

    world.shell.running = {"cqa.EXE"};
    world.console.refreshGroupList();
    ASSERT_TRUE(window.pumpUntil([&] { return world.boxes().size() == 2; }));
    EXPECT_EQ(world.shell.started.size(), 1u);
    EXPECT_EQ(world.boxes().back(), "未连接成功，请重启酷Q！");

    world.shell.running = {};
    world.console.runRobot();
    EXPECT_EQ(world.shell.started.size(), 2u);
}

TEST(ConsoleAlone, StartingWithoutAConnectionFails) {
    testing::WindowQueue window;
    ConsoleWorld world(1, &window);
    world.console.toggleMonitoring();
    ASSERT_TRUE(window.pumpUntil([&] { return !world.console.connectingBridge(); }));
    EXPECT_EQ(world.label(), "连接失败");
    EXPECT_NE(world.logText().find("QQ群对接失败！"), std::string::npos);
    EXPECT_EQ(world.form.caption(ctl::按钮_开始对接), "断开");
    EXPECT_TRUE(world.console.monitoring());
    world.console.toggleMonitoring();
    EXPECT_FALSE(world.console.monitoring());
}

TEST(ConsoleAlone, TheDesignatedSenderNeedsMoreThanFourBytes) {
    ConsoleWorld world(1);
    auto& table = world.form.list(ctl::超级列表框_群对接);
    table.reset({{"1", "一群", "123", ""}, {"2", "二群", "456", ""}});
    const form::PopupMenu menu = world.console.groupMenu();
    EXPECT_EQ(menu.caption, "群对接菜单");
    ASSERT_EQ(menu.items.size(), 3u);
    EXPECT_EQ(menu.items[0].caption, "指定发单员");
    menu.items[0].action();
    EXPECT_EQ(world.dialogs.windowsShown(), std::vector<form::WindowId>{form::WindowId::Sender});

    table.setSelection({table.idAt(1)});
    struct Case {
        const char* typed;
        bool lands;
    };
    // "一二" is four GBK bytes; "一二3" five.
    const Case cases[] = {{"1234", false}, {"一二", false}, {"一二3", true}, {"78901", true}};
    for (const Case& c : cases) {
        world.form.setText(ctl::编辑框1, c.typed);
        world.console.confirmSender();
        EXPECT_EQ(world.cell(ctl::超级列表框_群对接, 1, 3), c.lands ? c.typed : "") << c.typed;
        table.setCell(table.idAt(1), 3, "");
    }
    EXPECT_EQ(world.dialogs.windowsClosed().size(), 2u);
    EXPECT_EQ(world.boxes(), (std::vector<std::string>{"QQ号不正确！", "QQ号不正确！"}));
    EXPECT_NE(world.logText().find("QQ号长度不正确！"), std::string::npos);
    EXPECT_EQ(world.cell(ctl::超级列表框_群对接, 0, 3), "");
}

}  // namespace
}  // namespace velmora::monitor
