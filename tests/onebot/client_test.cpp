#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "onebot_support.h"
#include "velmora/onebot/onebot_client.h"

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

struct Lines {
    std::mutex mutex;
    std::vector<std::string> seen;
    void operator()(std::string_view line) {
        std::lock_guard lock(mutex);
        seen.emplace_back(line);
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return seen;
    }
    std::size_t count(std::string_view start) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::ranges::count_if(
            seen, [&](const std::string& l) { return l.starts_with(start); }));
    }
};

std::string nested(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

TEST(OneBotClient, FramesNestedTooDeepAreDroppedWithALineAndTheConnectionGoesOn) {
    Stub s;
    ASSERT_TRUE(s.started);
    VirtualClock clock;
    Lines lines;
    std::mutex mutex;
    std::vector<GroupMessage> heard;
    OneBotClient client(settingsFor(s.stub.port()), clock);
    client.setLogHandler(std::ref(lines));
    client.setMessageHandler([&](const GroupMessage& m) {
        std::lock_guard lock(mutex);
        heard.push_back(m);
    });
    ASSERT_TRUE(client.ensureConnected());

    for (const std::string& frame :
         {R"({"status":"ok","retcode":0,"echo":"velmora-1","data":)" + nested(100'000) + "}",
          R"({"status":"ok","retcode":0,"echo":)" + nested(1'000'000) + "}",
          R"({"post_type":"message","message_type":"group","group_id":123,"user_id":5,"message":)" +
              nested(1'000'000) + "}"})
        ASSERT_EQ(s.stub.emitRaw(frame), 1);
    ASSERT_TRUE(eventually([&] { return lines.count("OneBot消息过大或嵌套过深") == 3; }));

    EXPECT_EQ(s.stub.emitGroupMessage(R"({"group_id":123,"user_id":5,"message":"after"})"), 1);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return heard.size() == 1;
    }));
    EXPECT_EQ(heard[0].text, "after");
    EXPECT_TRUE(client.call("get_group_list", "{}").ok);
    EXPECT_EQ(lines.count("OneBot消息过大或嵌套过深"), 3u);
    EXPECT_EQ(lines.count("OneBot连接"), 0u);  // never dropped
}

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
    const CallResult r =
        client.call("send_group_msg", sendGroupMessageParams(123, "x", {}), &control);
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

TEST(OneBotClient, EachChangeOfTheConnectionIsLoggedOnceNotEachRetry) {
    Stub s;
    ASSERT_TRUE(s.started);
    const std::uint16_t port = s.stub.port();
    VirtualClock clock({}, VirtualClock::Mode::AutoAdvance);
    Lines lines;
    OneBotClient client(settingsFor(port), clock);
    client.setLogHandler(std::ref(lines));
    client.keep();
    ASSERT_TRUE(eventually([&] { return client.state() == ConnectionState::Connected; }));

    s.stub.stop();
    // Several failed attempts while the host is away: 1 + 2 + 4 + 8 s of pauses.
    ASSERT_TRUE(eventually([&] { return clock.totalSlept() >= 15s; }));
    ASSERT_TRUE(s.stub.start(port, testing::kToken));
    ASSERT_TRUE(eventually([&] { return client.state() == ConnectionState::Connected; }));
    client.release();

    const std::string url = "ws://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(lines.all(),
              (std::vector<std::string>{"OneBot已连接：" + url, "OneBot连接已断开：" + url,
                                        "OneBot已连接：" + url}));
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
