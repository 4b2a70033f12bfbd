#include "velmora/onebot/onebot_client.h"

#include <gtest/gtest.h>

#include <mutex>

#include "onebot_support.h"

namespace velmora::onebot {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::settingsFor;
using testing::Stub;

struct States {
    std::mutex mutex;
    std::vector<std::string> seen;
    void operator()(std::string_view s) {
        std::lock_guard lock(mutex);
        seen.emplace_back(s);
    }
    std::string last() {
        std::lock_guard lock(mutex);
        return seen.empty() ? std::string() : seen.back();
    }
};

TEST(OneBotClient, ActionsAreAnsweredByEchoAndFailuresGiveTheHostsWords) {
    Stub s;
    ASSERT_TRUE(s.started);
    VirtualClock clock;
    OneBotClient client(settingsFor(s.stub.port()), clock);

    const CallResult list = client.call("get_group_list", "{}");
    ASSERT_TRUE(list.ok) << list.error;
    ASSERT_EQ(parseGroupList(list.answer.dataJson).size(), 2u);

    const CallResult sent =
        client.call("send_group_msg", sendGroupMessageParams(4000000001, "hi", {}));
    EXPECT_TRUE(sent.ok) << sent.error;
    const CallResult unknown = client.call("send_group_msg", sendGroupMessageParams(999, "x", {}));
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.error, "retcode=100 GROUP_NOT_FOUND 群不存在");

    ASSERT_EQ(s.calls("send_group_msg").size(), 2u);
    EXPECT_EQ(s.calls("send_group_msg")[0]["params"]["group_id"], 4000000001);
}

TEST(OneBotClient, AWrongTokenIsRefusedAndSaysSo) {
    Stub s;
    ASSERT_TRUE(s.started);
    VirtualClock clock;
    for (const std::string token : {"wrong", ""}) {
        States states;
        OneBotClient client(settingsFor(s.stub.port(), token), clock);
        client.setStateHandler(std::ref(states));
        const CallResult r = client.call("get_group_list", "{}");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(states.last(), kStateRefused) << token;
    }
    EXPECT_EQ(s.stub.refusals(), 2);
    EXPECT_TRUE(s.stub.calls().empty());
}

TEST(OneBotClient, NothingIsSentAfterAnEndRequest) {
    Stub s;
    ASSERT_TRUE(s.started);
    VirtualClock clock;
    OneBotClient client(settingsFor(s.stub.port()), clock);
    WaitControl control;
    control.requestEnd();
    const CallResult r = client.call("send_group_msg", sendGroupMessageParams(123, "x", {}), &control);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "已中止");
    EXPECT_TRUE(s.stub.calls().empty());
}

TEST(OneBotClient, KeptConnectionComesBackAfterTheHostRestarts) {
    Stub s;
    ASSERT_TRUE(s.started);
    const std::uint16_t port = s.stub.port();
    VirtualClock clock({}, VirtualClock::Mode::Manual);
    States states;
    std::mutex mutex;
    std::vector<GroupMessage> heard;
    OneBotClient client(settingsFor(port), clock);
    client.setStateHandler(std::ref(states));
    client.setMessageHandler([&](const GroupMessage& m) {
        std::lock_guard lock(mutex);
        heard.push_back(m);
    });
    client.keep();
    ASSERT_TRUE(eventually([&] { return s.stub.connections() == 1; }));
    ASSERT_TRUE(eventually([&] { return states.last() == kStateConnected; }));

    s.stub.stop();
    // Down: the keeper fails once and waits its first pause on the clock.
    ASSERT_TRUE(clock.awaitSleepers(1));
    EXPECT_EQ(states.last(), kStateFailed);
    ASSERT_TRUE(s.stub.start(port, testing::kToken));
    clock.advance(1s);
    ASSERT_TRUE(eventually([&] { return s.stub.connections() == 1; }));
    ASSERT_TRUE(eventually([&] { return states.last() == kStateConnected; }));

    EXPECT_EQ(s.stub.emitGroupMessage(R"({"group_id":123,"user_id":5,"message":"back"})"), 1);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return heard.size() == 1;
    }));
    EXPECT_EQ(heard[0].text, "back");
    client.release();
}

TEST(OneBotClient, PausesGrowWhileTheHostStaysAway) {
    VirtualClock clock({}, VirtualClock::Mode::AutoAdvance);
    OneBotSettings settings = settingsFor(1);  // nothing listens on port 1
    settings.firstRetry = 1s;
    settings.longestRetry = 8s;
    OneBotClient client(settings, clock);
    client.keep();
    // 1 + 2 + 4 + 8 + 8 ...: the pauses double up to the longest.
    ASSERT_TRUE(eventually([&] { return clock.totalSlept() >= 23s; }));
    client.release();
    const auto slept = clock.totalSlept();
    EXPECT_EQ((slept - 15s) % 8s, 0s) << slept.count();
}

}  // namespace
}  // namespace velmora::onebot
