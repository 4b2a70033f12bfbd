#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "eventually.h"
#include "velmora/common/files.h"
#include "velmora/common/gbk.h"
#include "velmora/plugin/monitor.h"
#include "velmora/tools/fake_http.h"
#include "velmora/tools/fake_marketplace.h"

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#endif

namespace velmora::plugin {
namespace {

using namespace std::chrono_literals;

constexpr bridge::Timing kFast{std::chrono::milliseconds(5), std::chrono::milliseconds(2000)};
const std::string kOffer =
    "纯棉T恤 券后49.9 https://shop.m.taobao.com/shop/coupon.htm?activityId=act1 "
    "https://item.taobao.com/item.htm?id=520001";

TEST(WatchedGroupsText, ItemsBecomeEntries) {
    struct Case {
        const char* items;
        WatchedGroups expected;
    };
    const Case cases[] = {
        {"[123][456|789]", {{"123", "0"}, {"456", "789"}}},
        {"", {}},
        {"[4000000001]", {{"4000000001", "0"}}},
        {"x[1|2|3]y[]", {{"1", "2|3"}, {"", "0"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseWatchedGroups(c.items), c.expected) << c.items;
}

TEST(FilterGroupMessage, PassesOnlyCouponAndGoodsLinks) {
    const OfferHosts hosts;
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {kOffer, kOffer},
        {"[CQ:image,file=ABC.jpg]" + kOffer, kOffer},
        {"only goods https://item.taobao.com/item.htm?id=1", ""},
        {"only coupon https://shop.m.taobao.com/c", ""},
        {"a shop.m.taobao.com b s.click.taobao.com/x",
         "a shop.m.taobao.com b s.click.taobao.com/x"},
        // Run twice, a second picture code costs everything up to its "]".
        {"[CQ:image,file=A]x[CQ:image,file=B]" + kOffer, "x[CQ:image,file=B]" + kOffer},
    };
    for (const Case& c : cases)
        EXPECT_EQ(filterGroupMessage(c.text, hosts), c.expected) << c.text;
    EXPECT_EQ(filterGroupMessage(filterGroupMessage(cases[5].text, hosts), hosts), kOffer);
    OfferHosts off = hosts;
    off.shopMobile.clear();  // a role switched off matches nothing
    EXPECT_EQ(filterGroupMessage(kOffer, off), "");
}

TEST(PluginConfigFile, ReadsItsRolesAndNetwork) {
    const PluginConfig c = parsePluginConfig(
        "\xEF\xBB\xBF[Endpoints]\nGROUP_LIST_HOST = qun.qq.test\nitem_host=\n"
        "[network]\nconnect_to = a:80:127.0.0.1:1, b:80:127.0.0.1:2\nca_file=/tmp/ca.pem\n");
    EXPECT_EQ(c.groupListHost, "qun.qq.test");
    EXPECT_EQ(c.hosts.item, "");
    EXPECT_EQ(c.hosts.shopMobile, "shop.m.taobao.com");
    EXPECT_EQ(c.connectTo, (std::vector<std::string>{"a:80:127.0.0.1:1", "b:80:127.0.0.1:2"}));
    EXPECT_EQ(c.caFile, "/tmp/ca.pem");
    EXPECT_EQ(readPluginConfig("/nonexistent/velmora.ini").hosts.click, "s.click.taobao.com");
}

class FakeHost final : public HostApi {
  public:
    std::string appDirectory() override { return dir; }
    std::int64_t loginQQ() override { return 20001; }
    std::int32_t csrfToken() override { return token; }
    std::string cookies() override { return "uin=o20001; skey=@Zk9xQ2"; }
    void setFatal(const std::string& text) override { fatal.push_back(text); }
    std::string dir;
    std::int32_t token = 5381;
    std::vector<std::string> fatal;
};

// A main program's end of the bridge that keeps what it receives.
struct Peer {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::string> got;         // UTF-8
    bridge::FramedClient client{kFast};  // last: closed before what its handler uses goes

    bool connect(std::uint16_t port) {
        return client.connect("127.0.0.1", port, [this](const bridge::ClientEvent& e) {
            std::lock_guard lock(mutex);
            got.push_back(e.kind == bridge::ClientEvent::Data ? gbkToUtf8(e.data) : "<closed>");
            cv.notify_all();
        });
    }
    void say(std::string_view text) { ASSERT_TRUE(client.send(utf8ToGbk(text))); }
    std::string next(std::chrono::milliseconds within = 5s) {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, within, [this] { return !got.empty(); }))
            return "<nothing>";
        std::string s = got.front();
        got.pop_front();
        return s;
    }
};

// The threads of this process, as the host would count them.
std::size_t threadCount() {
#ifdef _WIN32
    const DWORD self = GetCurrentProcessId();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    std::size_t n = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        n += entry.th32OwnerProcessID == self ? 1 : 0;
    CloseHandle(snapshot);
    return n;
#else
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
#endif
}

struct PluginFixture : ::testing::Test {
    tools::TempDir app;
    FakeHost host;
    std::vector<std::string> boxes;
    std::mutex logMutex;
    std::vector<std::string> logs;
    std::unique_ptr<MonitorPlugin> plugin;

    std::size_t logged(std::string_view line) {
        std::lock_guard lock(logMutex);
        return static_cast<std::size_t>(std::count(logs.begin(), logs.end(), line));
    }

    void start(std::string_view ini = "") {
        host.dir = app.path().string() + "/";
        ASSERT_TRUE(writeFileAtomic(app.path() / "velmora.ini", std::string(ini)));
        plugin = std::make_unique<MonitorPlugin>(
            host, [this](const std::string& text) { boxes.push_back(text); }, kFast,
            [this](std::string_view line) {
                std::lock_guard lock(logMutex);
                logs.emplace_back(line);
            });
        ASSERT_TRUE(plugin->startup(0));
        plugin->setEnabled(true);
    }
    // Waits until the plug-in holds the watched groups the peer sent.
    void waitForGroups(std::size_t count) {
        for (int i = 0; i < 500 && plugin->watchedGroups().size() != count; ++i)
            std::this_thread::sleep_for(2ms);
        ASSERT_EQ(plugin->watchedGroups().size(), count);
    }
};

TEST_F(PluginFixture, RelaysOffersOfWatchedGroupsAndDesignatedSenders) {
    start();
    Peer peer;
    ASSERT_TRUE(peer.connect(plugin->port()));
    peer.say("指定群采集：[123][456|789][4000000001][4000000001]");
    waitForGroups(4);

    const std::string marker = "[CQ:image,file=ABC.jpg]" + kOffer;
    plugin->groupMessage(456, 111, utf8ToGbk(kOffer));        // not the designated sender
    plugin->groupMessage(999, 789, utf8ToGbk(kOffer));        // not a watched group
    plugin->groupMessage(123, 555, utf8ToGbk("无链接消息"));  // no links
    plugin->groupMessage(456, 80000000, utf8ToGbk(kOffer));   // anonymous
    plugin->groupMessage(456, 789, utf8ToGbk(marker));
    EXPECT_EQ(peer.next(), "发单消息：" + kOffer);
    // Ten digits above 2^31, listed twice: relayed twice.
    plugin->groupMessage(4000000001LL, 1, utf8ToGbk(kOffer + " 2"));
    EXPECT_EQ(peer.next(), "发单消息：" + kOffer + " 2");
    EXPECT_EQ(peer.next(), "发单消息：" + kOffer + " 2");

    peer.say("指定群采集：");
    waitForGroups(0);
    plugin->groupMessage(123, 1, utf8ToGbk(kOffer));
    peer.say("取群列表");  // no colon: ignored
    EXPECT_EQ(peer.next(300ms), "<nothing>");
}

TEST_F(PluginFixture, TheClientThatSpokeLastReceivesEverything) {
    start();
    Peer first;
    Peer second;
    ASSERT_TRUE(first.connect(plugin->port()));
    first.say("指定群采集：[123]");
    waitForGroups(1);
    ASSERT_TRUE(second.connect(plugin->port()));
    second.say("指定群采集：[123][123]");
    waitForGroups(2);
    plugin->groupMessage(123, 1, utf8ToGbk(kOffer));
    EXPECT_EQ(second.next(), "发单消息：" + kOffer);
    EXPECT_EQ(second.next(), "发单消息：" + kOffer);
    EXPECT_EQ(first.next(200ms), "<nothing>");
}

TEST_F(PluginFixture, FetchesTheGroupListWithTheRobotAccount) {
    tools::FakeMarketplace market;
    ASSERT_TRUE(market.start());
    const tools::MarketplaceRouting routing(market);
    start("[endpoints]\nGROUP_LIST_HOST=" + market.hosts().groupList + "\n[network]\nconnect_to=" +
          market.hosts().groupList + ":80:127.0.0.1:" + std::to_string(market.port()) + "\n");
    Peer peer;
    ASSERT_TRUE(peer.connect(plugin->port()));
    peer.say("取群列表：");
    const std::string answer = peer.next();
    EXPECT_TRUE(answer.starts_with("取群列表：{")) << answer;
    EXPECT_NE(answer.find("\"gn\":\"发单二群\""), std::string::npos) << answer;
    const auto asked = market.requestsTo(market.hosts().groupList, "/cgi-bin/get_group_list");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(tools::formField(asked[0].query, "uin"), "20001");
    EXPECT_EQ(tools::formField(asked[0].query, "g_tk"), "5381");
    EXPECT_EQ(tools::formField(asked[0].query, "random"), "0.029393406423685486");
    EXPECT_EQ(asked[0].header("Cookie"), "uin=o20001; skey=@Zk9xQ2");
}

TEST_F(PluginFixture, AFailedGroupListRequestAnswersEmpty) {
    start("[endpoints]\nGROUP_LIST_HOST=127.0.0.1:1\n");
    Peer peer;
    ASSERT_TRUE(peer.connect(plugin->port()));
    peer.say("取群列表：");
    EXPECT_EQ(peer.next(10s), "取群列表：");
}

TEST_F(PluginFixture, GroupListRequestsPastTheQueueAreAnsweredEmptyAtOnce) {
    const std::string list = R"({"join":[{"gn":"发单一群","gc":123}],"create":[]})";
    std::atomic<bool> hanging{true};
    tools::FakeHttpServer groupHost;
    tools::CannedResponse held;
    held.body = list;
    held.contentType = "application/json; charset=utf-8";
    held.holdWhile = [&hanging] { return hanging.load(); };
    groupHost.on("/cgi-bin/get_group_list", held);
    ASSERT_TRUE(groupHost.start());
    start("[endpoints]\nGROUP_LIST_HOST=127.0.0.1:" + std::to_string(groupHost.port()) + "\n");
    Peer peer;
    ASSERT_TRUE(peer.connect(plugin->port()));

    constexpr std::size_t kRequests = 3000;
    constexpr std::size_t kTaken = kFetchWorkers + kFetchQueueLimit;
    std::size_t mostThreads = 0;
    for (std::size_t i = 0; i < kRequests; ++i) {
        peer.say("取群列表：");
        if (i % 100 == 0)
            mostThreads = std::max(mostThreads, threadCount());
    }
    // All but the few the fetchers took are answered at once, each with a
    // log line, while the host still hangs.
    std::size_t empty = 0;
    while (empty < kRequests - kTaken) {
        const std::string answer = peer.next(10s);
        ASSERT_EQ(answer, "取群列表：") << "after " << empty;
        ++empty;
        if (empty % 500 == 0)
            mostThreads = std::max(mostThreads, threadCount());
    }
    for (int i = 0; i < 200 && logged(kFetchBusyLog) < empty; ++i)
        std::this_thread::sleep_for(5ms);
    const std::size_t refused = logged(kFetchBusyLog);
    EXPECT_GE(refused, kRequests - kTaken);
    EXPECT_LT(mostThreads, 64u);

    // The host answers again: what was taken is answered with the list, and
    // a later request is served as usual.
    hanging = false;
    for (std::size_t i = empty; i < refused; ++i)
        EXPECT_EQ(peer.next(10s), "取群列表：");
    for (std::size_t i = 0; i < kRequests - refused; ++i)
        EXPECT_EQ(peer.next(10s), "取群列表：" + list);
    peer.say("取群列表：");
    EXPECT_EQ(peer.next(10s), "取群列表：" + list);
    EXPECT_LT(threadCount(), 64u);
}

TEST_F(PluginFixture, UnloadingEndsAFetchTheHostHolds) {
    tools::FakeHttpServer groupHost;
    tools::CannedResponse held;
    held.holdWhile = [] { return true; };
    groupHost.on("/cgi-bin/get_group_list", held);
    ASSERT_TRUE(groupHost.start());
    start("[endpoints]\nGROUP_LIST_HOST=127.0.0.1:" + std::to_string(groupHost.port()) + "\n");
    Peer peer;
    ASSERT_TRUE(peer.connect(plugin->port()));
    peer.say("取群列表：");
    ASSERT_TRUE(testing_support::eventually([&] { return groupHost.requests().size() == 1; }));
    const auto before = std::chrono::steady_clock::now();
    plugin.reset();  // joins the fetcher, which ends its request
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

TEST_F(PluginFixture, ABusyPortIsReportedInAMessageBox) {
    start();
    MonitorPlugin second(
        host, [this](const std::string& text) { boxes.push_back(text); }, kFast);
    EXPECT_FALSE(second.startup(plugin->port()));
    EXPECT_EQ(boxes, std::vector<std::string>{"端口开启失败，请重启酷Q！"});
}

TEST_F(PluginFixture, DisablingStopsListeningAndClosesTheClient) {
    start();
    Peer peer;
    ASSERT_TRUE(peer.connect(plugin->port()));
    plugin->setEnabled(false);
    EXPECT_EQ(peer.next(), "<closed>");
    EXPECT_EQ(plugin->port(), 0);
}

}  // namespace
}  // namespace velmora::plugin
