// Reverse mode: the host connects to us. The stand-in plays the host with
// --connect's library call; the client listens on a free loopback port.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "onebot_support.h"
#include "velmora/onebot/onebot_client.h"
#include "velmora/onebot/ws_server.h"

namespace velmora::onebot {
namespace {

using testing::eventually;
using testing::kToken;

struct LogLines {
    std::mutex mutex;
    std::vector<std::string> seen;
    void operator()(std::string_view line) {
        std::lock_guard lock(mutex);
        seen.emplace_back(line);
    }
    std::size_t count(std::string_view start) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::ranges::count_if(
            seen, [&](const std::string& l) { return l.starts_with(start); }));
    }
};

struct Reverse : ::testing::Test {
    Reverse() {
        OneBotSettings s = testing::settingsFor(0);
        s.mode = Mode::Reverse;
        s.url.clear();
        s.listen = "127.0.0.1:0";
        client = std::make_unique<OneBotClient>(s, clock);
        client->setLogHandler(std::ref(lines));
        client->setMessageHandler([this](const GroupMessage& m) {
            std::lock_guard lock(mutex);
            heard.push_back(m);
        });
        client->begin();
    }
    ~Reverse() override { client.reset(); }

    std::string address() const {
        return "ws://127.0.0.1:" + std::to_string(client->listeningPort()) + "/";
    }
    static std::unique_ptr<tools::OneBotStub> host() {
        auto h = std::make_unique<tools::OneBotStub>();
        h->setGroups({{123, "一群"}, {4000000001, "三群"}});
        return h;
    }
    static std::size_t callsOf(const tools::OneBotStub& h, std::string_view action) {
        return static_cast<std::size_t>(std::ranges::count_if(h.calls(), [&](const std::string& c) {
            return nlohmann::json::parse(c)["action"] == action;
        }));
    }
    std::size_t heardCount() {
        std::lock_guard lock(mutex);
        return heard.size();
    }

    VirtualClock clock;
    LogLines lines;
    std::mutex mutex;
    std::vector<GroupMessage> heard;
    std::unique_ptr<OneBotClient> client;
};

TEST_F(Reverse, TheHostThatConnectsIsServedBothWays) {
    EXPECT_EQ(client->mode(), Mode::Reverse);
    ASSERT_NE(client->listeningPort(), 0);
    EXPECT_EQ(client->state(), ConnectionState::Disconnected);
    EXPECT_EQ(client->call("get_group_list", "{}").error, "OneBot主机未连接");

    auto h = host();
    ASSERT_EQ(h->connect(address(), kToken), 101);
    ASSERT_TRUE(eventually([&] { return client->state() == ConnectionState::Connected; }));
    EXPECT_EQ(lines.count("OneBot已连接：反向 ws://127.0.0.1:"), 1u);

    const CallResult list = client->call("get_group_list", "{}");
    ASSERT_TRUE(list.ok) << list.error;
    ASSERT_EQ(parseGroupList(list.answer.dataJson).size(), 2u);
    const CallResult sent =
        client->call("send_group_msg", sendGroupMessageParams(4000000001, "hi", {}));
    EXPECT_TRUE(sent.ok) << sent.error;
    EXPECT_EQ(callsOf(*h, "send_group_msg"), 1u);

    // Events come in the same way, over the same bounds.
    ASSERT_EQ(h->emitRaw(R"({"status":"ok","retcode":0,"data":)" + std::string(100'000, '[') +
                         std::string(100'000, ']') + "}"),
              1);
    ASSERT_EQ(h->emitGroupMessage(R"({"group_id":123,"user_id":5,"message":"好价"})"), 1);
    ASSERT_TRUE(eventually([&] { return heardCount() == 1; }));
    EXPECT_EQ(heard[0].text, "好价");
    EXPECT_EQ(lines.count("OneBot消息过大或嵌套过深"), 1u);

    h->stop();
    ASSERT_TRUE(eventually([&] { return client->state() == ConnectionState::Disconnected; }));
    EXPECT_EQ(lines.count("OneBot连接已断开：反向 ws://127.0.0.1:"), 1u);
}

TEST_F(Reverse, AWrongOrMissingTokenGets401AndALogLine) {
    auto h = host();
    EXPECT_EQ(h->connect(address(), "wrong"), 401);
    EXPECT_EQ(h->connect(address(), ""), 401);
    EXPECT_EQ(h->connect(address() + "?access_token=wrong", ""), 401);
    EXPECT_EQ(client->state(), ConnectionState::Unauthorized);
    // One line for the change, not one per attempt.
    EXPECT_EQ(lines.count("OneBot拒绝了令牌错误的连接（401）"), 1u);
    EXPECT_TRUE(h->calls().empty());

    // The token may also come as the query parameter.
    ASSERT_EQ(h->connect(address() + "?x=1&access_token=" + kToken, ""), 101);
    ASSERT_TRUE(eventually([&] { return client->state() == ConnectionState::Connected; }));
    EXPECT_TRUE(client->call("get_group_list", "{}").ok);

    // A stranger while the host is served is refused and named once; the
    // host stays.
    auto stranger = host();
    EXPECT_EQ(stranger->connect(address(), "wrong"), 401);
    EXPECT_EQ(stranger->connect(address(), "wrong"), 401);
    EXPECT_EQ(lines.count("OneBot拒绝了令牌错误的连接（401）"), 2u);
    EXPECT_EQ(client->state(), ConnectionState::Connected);
    EXPECT_TRUE(h->connected());
}

TEST_F(Reverse, ANewerHostConnectionReplacesTheOlder) {
    auto older = host();
    ASSERT_EQ(older->connect(address(), kToken), 101);
    ASSERT_TRUE(eventually([&] { return client->state() == ConnectionState::Connected; }));
    auto newer = host();
    ASSERT_EQ(newer->connect(address(), kToken), 101);
    ASSERT_TRUE(eventually([&] { return !older->connected(); }));
    EXPECT_EQ(lines.count("OneBot主机的新连接取代了旧连接"), 1u);
    EXPECT_EQ(client->state(), ConnectionState::Connected);

    EXPECT_TRUE(client->call("get_group_list", "{}").ok);
    EXPECT_EQ(callsOf(*newer, "get_group_list"), 1u);
    EXPECT_TRUE(older->calls().empty());
    // The older one's going was no change of state.
    EXPECT_EQ(lines.count("OneBot连接已断开"), 0u);
    EXPECT_EQ(lines.count("OneBot已连接"), 1u);
}

TEST(ReverseToken, ComparedWholeFromTheHeaderOrTheQuery) {
    EXPECT_TRUE(sameToken("abc", "abc"));
    for (const char* other : {"", "ab", "abd", "abcd", "ABC"})
        EXPECT_FALSE(sameToken(other, "abc")) << other;
    EXPECT_EQ(handshakeToken("Bearer t0k", "access_token=other"), "t0k");
    EXPECT_EQ(handshakeToken("", "a=1&access_token=t%2B0k&b=2"), "t+0k");
    EXPECT_EQ(handshakeToken("Basic xyz", ""), "");
}

}  // namespace
}  // namespace velmora::onebot
