// The plug-in's group-list requests against fake group-list services.

#include "eventually.h"
#include "plugin_support.h"
#include "velmora/tools/fake_http.h"
#include "velmora/tools/fake_marketplace.h"

namespace velmora::plugin {
namespace {

using namespace test_support;

// The threads of this process, as the host would count them.
std::size_t threadCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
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

TEST_F(PluginFixture, DisablingEndsAFetchTheHostHolds) {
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
    // Disabling joins the fetcher, which ends its request; unloading after
    // it has nothing left to wait for.
    const auto before = std::chrono::steady_clock::now();
    plugin->setEnabled(false);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    plugin.reset();
}

}  // namespace
}  // namespace velmora::plugin
