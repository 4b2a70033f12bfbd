#include "counting_recorder.h"
#include "velmora/sources/push_follow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmora/affiliate/login.h"
#include "velmora/broadcast/rows.h"
#include "velmora/common/clock.h"
#include "velmora/common/http.h"
#include "velmora/form/dialogs.h"
#include "velmora/form/events.h"
#include "velmora/form/form_model.h"
#include "velmora/form/operation_log.h"
#include "velmora/platform/browser.h"
#include "velmora/tools/fake_marketplace.h"
#include "velmora/tools/fake_push_server.h"

#include "eventually.h"

namespace velmora::sources {
namespace {

using testing::ElementsAre;

constexpr std::chrono::milliseconds kStep{20};

bridge::Timing quick() {
    bridge::Timing t;
    t.step = kStep;
    t.connectTimeout = std::chrono::milliseconds{2000};
    return t;
}

// The client and the stand-in talk over a real socket, so the test waits in
// real time for what crosses it, bounded.
using ::velmora::testing_support::eventually;

using ::velmora::testing_support::CountingRecorder;

class PushFollowTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server_.start()); }

    PushFollowClient& client(std::string host = "127.0.0.1") {
        if (!client_)
            client_ = std::make_unique<PushFollowClient>(
                form_, log_, PushFollowSettings{host, "店长A", server_.port(), quick(), nullptr, &stats_});
        return *client_;
    }

    std::vector<std::string> logged() const {
        return form::logMessages(form_.text(ctl::编辑框_运行日志));
    }
    long loggedCount(std::string_view line) const {
        const auto lines = logged();
        return std::count(lines.begin(), lines.end(), line);
    }
    // What the server received once it has `n` messages.
    std::vector<std::string> receivedOnce(std::size_t n) {
        EXPECT_TRUE(eventually([&] { return server_.received().size() >= n; }));
        return server_.received();
    }
    void tick() {
        client().serverTick([this] { client().connectPushServer(); });
        client().waitIdle();
    }

    tools::FakePushServer server_{quick()};
    VirtualClock clock_;
    form::FormModel form_;
    form::OperationLog log_{form_, clock_};
    CountingRecorder stats_;
    std::unique_ptr<PushFollowClient> client_;
};

TEST_F(PushFollowTest, EachPushedOfferIsCountedAndTheOnlineCountIsNot) {
    form_.setChecked(ctl::选择框_自动跟发, true);
    client().startUp();
    client().waitIdle();
    ASSERT_TRUE(eventually([&] { return server_.wantingClients() == 1; }));
    EXPECT_EQ(server_.push("商品一 https://item.example/1"), 1);
    EXPECT_EQ(server_.push("商品二 https://item.example/2"), 1);
    ASSERT_TRUE(eventually([&] { return stats_.pushed == 2; }));
    tick();  // asks for the online count
    EXPECT_EQ(stats_.pushed, 2);
}

TEST_F(PushFollowTest, TickingTheBoxConnectsAndTheCountAnswerSetsTheCaption) {
    server_.setCount("128");
    form_.setChecked(ctl::选择框_自动跟发, true);
    client().clickCheckBox();
    client().waitIdle();
    EXPECT_EQ(form_.timerPeriod(ctl::时钟_服务器判断), kPushTimerPeriodMs);
    EXPECT_EQ(loggedCount("跟发启动成功！"), 2);  // the new connection, then the box
    tick();
    EXPECT_TRUE(eventually([&] { return form_.caption(ctl::标签_在线人数) == "128"; }));
    EXPECT_THAT(receivedOnce(5),
                ElementsAre("请求连接：店长A", "Y：店长A", "Y：店长A", "人数：店长A", "Y：店长A"));
    EXPECT_EQ(server_.wantingClients(), 1u);

    // Without the colon, or with another key, a message changes nothing.
    server_.sendToAll("人数64");
    server_.sendToAll("公告：人数：9");
    server_.sendToAll("人数：130");
    EXPECT_TRUE(eventually([&] { return form_.caption(ctl::标签_在线人数) == "130"; }));
}

TEST_F(PushFollowTest, PushedOfferGoesWholeToTheTopWithoutDisturbingTheRowBeingSent) {
    const form::RowId sending = broadcast::appendPending(form_, "正在发送的商品", "采集");
    broadcast::appendPending(form_, "下一个商品", "采集");
    form_.setChecked(ctl::选择框_自动跟发, true);
    client().startUp();
    client().waitIdle();
    ASSERT_TRUE(eventually([&] { return server_.wantingClients() == 1; }));

    // Meanwhile the send loop works on its row, which it knows by identity.
    form_.list(ctl::超级列表框_待推送列表).setCell(sending, 2, "发送中");
    std::atomic<bool> stop{false};
    std::thread sendLoop([&] {
        for (int i = 0; !stop; ++i)
            form_.list(ctl::超级列表框_待推送列表)
                .setCell(sending, 2, "发送中" + std::to_string(i % 2));
    });
    const std::string offer = "券后：9.9元 链接：https://item.example/1 备注：限时";
    EXPECT_EQ(server_.push(offer), 1);
    const bool arrived =
        eventually([&] { return form_.list(ctl::超级列表框_待推送列表).rowCount() == 3; });
    stop = true;
    sendLoop.join();
    ASSERT_TRUE(arrived);

    const auto rows = form_.list(ctl::超级列表框_待推送列表).rows();
    EXPECT_THAT(rows[0].cells, ElementsAre("", offer, "待发", "跟发"));
    EXPECT_EQ(rows[1].id, sending);
    EXPECT_EQ(rows[1].cells[1], "正在发送的商品");
    EXPECT_TRUE(rows[1].cells[2].starts_with("发送中"));
    EXPECT_EQ(loggedCount("接收到一条跟发信息！"), 1);
    // Done with its row, the send loop removes exactly that one.
    ASSERT_TRUE(broadcast::removeRow(form_, ctl::超级列表框_待推送列表, sending));
    EXPECT_EQ(form_.list(ctl::超级列表框_待推送列表).rows()[0].cells[1], offer);
}

// What the server pushes is bounded before it reaches the list: an offer
// over 64 KiB is refused, and at most 10,000 pending rows are pushed ones;
// the drops beyond are told once a minute with their number.
TEST_F(PushFollowTest, PushedOffersAreBoundedInSizeAndInNumber) {
    PushFollowClient pushed(form_, log_, {"", "店长A", server_.port(), quick(), &clock_});
    const auto offerEvent = [](std::string text) {
        return bridge::ClientEvent{bridge::ClientEvent::Data,
                                   bridge::encodeBridgeMessage("文案", text)};
    };
    // A restored queue: 9,998 pushed rows (they count too) and one of another source.
    form::ListModel& pending = form_.list(ctl::超级列表框_待推送列表);
    std::vector<std::vector<std::string>> rows(kMaxPushedPending - 2,
                                               std::vector<std::string>{"", "旧", "待发", "跟发"});
    rows.push_back({"", "采集的", "待发", "采集"});
    pending.appendRows(std::move(rows));

    const std::size_t prefix = bridge::encodeBridgeMessage("文案", "").size();
    pushed.handleEvent(offerEvent(std::string(kMaxPushedOfferBytes - prefix + 1, 'x')));
    EXPECT_EQ(pending.rowCount(), kMaxPushedPending - 1);
    EXPECT_EQ(logged().back(), "跟发服务器发来的消息过大（65537字节），已丢弃");
    pushed.handleEvent(offerEvent(std::string(kMaxPushedOfferBytes - prefix, 'x')));
    EXPECT_EQ(pending.rowCount(), kMaxPushedPending);
    pushed.handleEvent(offerEvent("第10000条"));
    EXPECT_EQ(pending.rowCount(), kMaxPushedPending + 1);
    for (int i = 0; i < 3; ++i)
        pushed.handleEvent(offerEvent("多余的"));
    clock_.advance(std::chrono::seconds(61));
    pushed.handleEvent(offerEvent("多余的"));
    EXPECT_EQ(pending.rowCount(), kMaxPushedPending + 1);
    const std::string full = "待发列表中的跟发商品已达10000条，已丢弃";
    EXPECT_EQ(loggedCount(full + "1条跟发信息"), 1);
    EXPECT_EQ(loggedCount(full + "3条跟发信息"), 1);
    EXPECT_EQ(loggedCount("接收到一条跟发信息！"), 2);

    // Rows sent or deleted make room again.
    pending.remove(pending.idAt(0));
    clock_.advance(std::chrono::seconds(2));
    pushed.handleEvent(offerEvent("又有位置了"));
    EXPECT_EQ(pending.rowAt(0)->cells[1], "又有位置了");
}

TEST_F(PushFollowTest, UntickingWhileConnectedSaysNoTwiceLogsOnceAndStopsTheTimer) {
    form_.setChecked(ctl::选择框_自动跟发, true);
    client().startUp();
    client().waitIdle();
    ASSERT_EQ(receivedOnce(2).size(), 2u);
    form_.setTimerPeriod(ctl::时钟_服务器判断, kPushTimerPeriodMs);

    form_.setChecked(ctl::选择框_自动跟发, false);
    client().clickCheckBox();
    client().waitIdle();
    EXPECT_THAT(receivedOnce(5),
                ElementsAre("请求连接：店长A", "Y：店长A", "人数：店长A", "N：店长A", "N：店长A"));
    EXPECT_EQ(loggedCount("取消跟发启动成功！"), 1);
    EXPECT_EQ(form_.timerPeriod(ctl::时钟_服务器判断), 0);
    EXPECT_TRUE(eventually([&] { return server_.wantingClients() == 0; }));
}

TEST_F(PushFollowTest, StoppedServerMakesTheBoxReportAndTheNextTickReconnects) {
    form_.setChecked(ctl::选择框_自动跟发, true);
    client().startUp();
    client().waitIdle();
    ASSERT_TRUE(client().connected());
    const std::uint16_t port = server_.port();
    server_.stop();
    // The closed connection refuses every send from now on.
    ASSERT_TRUE(eventually([&] { return !client().connected(); }));

    client().clickCheckBox();
    client().waitIdle();
    EXPECT_EQ(loggedCount("跟发操作失败，服务器未连接，已启动重连！"), 1);
    EXPECT_EQ(form_.timerPeriod(ctl::时钟_服务器判断), kPushTimerPeriodMs);

    ASSERT_TRUE(server_.start(port));
    tick();
    EXPECT_TRUE(client().connected());
    EXPECT_TRUE(eventually([&] { return server_.wantingClients() == 1; }));
    EXPECT_EQ(loggedCount("跟发启动成功！"), 2);  // the start-up and the reconnect
}

TEST_F(PushFollowTest, NoServerRoleIsSaidOnceAndNothingConnects) {
    PushFollowClient& c = client("");
    EXPECT_FALSE(c.connectPushServer());
    EXPECT_FALSE(c.connectPushServer());
    EXPECT_EQ(loggedCount("未配置PUSH_SERVER，不连接跟发服务器"), 1);
    EXPECT_TRUE(server_.received().empty());
}

// The program's end cuts the step in progress short, also a tick whose
// session check waits on a server that never answers, and drops the steps
// still queued; the program counts the step until it has given up.
TEST_F(PushFollowTest, TheEndInterruptsAHangingTickAndDropsQueuedSteps) {
    tools::FakeMarketplace market;
    ASSERT_TRUE(market.start());
    tools::MarketplaceRouting routing(market);
    market.setFault(market.hosts().publisher, "/myunion.htm", tools::Fault::Hang);
    std::atomic<int> ticks = 0;
    client().serverTick([&] {
        ++ticks;
        WebRequest request;
        request.url = "http://" + market.hosts().publisher + "/myunion.htm";
        web_fetch_text(request);
    });
    ASSERT_TRUE(eventually([&] {
        return !market.requestsTo(market.hosts().publisher, "/myunion.htm").empty();
    }));
    client().startUp();  // queued behind the hanging tick
    EXPECT_TRUE(client().stepRunning());
    client().requestEnd();
    EXPECT_TRUE(eventually([&] { return !client().stepRunning(); }, std::chrono::seconds(5)));
    EXPECT_EQ(ticks, 1);
    EXPECT_TRUE(server_.received().empty());  // the start-up step never ran
    market.clearFaults();
}

TEST_F(PushFollowTest, TimerTicksRunOffTheWindowThreadAndNeverOverlap) {
    form::EventRouter router;
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    int ticks = 0;
    client().registerHandlers(router, [&] {
        std::unique_lock lock(m);
        ++ticks;
        cv.wait(lock, [&] { return release; });
    });
    // The window's thread returns at once although the tick is held.
    ASSERT_TRUE(router.fire(ctl::时钟_服务器判断));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(m);
        return ticks == 1;
    }));
    ASSERT_TRUE(router.fire(ctl::时钟_服务器判断));  // dropped: the first still runs
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    client().waitIdle();
    EXPECT_EQ(ticks, 1);
    ASSERT_TRUE(router.fire(ctl::时钟_服务器判断));
    client().waitIdle();
    EXPECT_EQ(ticks, 2);
}

// The server timer as the program wires it: each tick asks the push server,
// then checks the affiliate session against the marketplace.
TEST_F(PushFollowTest, EachTimerTickAsksThePushServerThenChecksTheSession) {
    tools::FakeMarketplace market;
    ASSERT_TRUE(market.start());
    tools::MarketplaceRouting routing(market);
    platform::SimulatedBrowser browser;
    browser.addCookie({"cookie2", "live-session", ".union.test", "/", true});
    browser.addCookie({"_tb_token_", "tok123", ".union.test", "/", false});
    form::ScriptedDialogs dialogs;
    affiliate::SessionValues session;
    affiliate::LoginServices services{form_, log_, dialogs, clock_, browser, session, {},
                                      {},    {},   {},      {},     {},      {},      {}};
    services.endpoints.publisherHost = market.hosts().publisher;
    services.endpoints.affiliateCookieDomain = "union.test";
    services.pushFollow = [this] { client().connectPushServer(); };
    affiliate::LoginController login(std::move(services));

    form::EventRouter router;
    login.registerHandlers(router);
    client().registerHandlers(router, [&login] { login.serverTimerStep(); });
    form_.setTimerPeriod(ctl::时钟_服务器判断, kPushTimerPeriodMs);
    clock_.advance(std::chrono::milliseconds{kPushTimerPeriodMs});
    ASSERT_TRUE(router.fire(ctl::时钟_服务器判断));
    client().waitIdle();

    EXPECT_TRUE(client().connected());
    EXPECT_THAT(receivedOnce(2), ElementsAre("请求连接：店长A", "N：店长A"));
    EXPECT_EQ(market.requestsTo(market.hosts().publisher, "/myunion.htm").size(), 1u);
    EXPECT_EQ(session.token(), "tok123");

    clock_.advance(std::chrono::milliseconds{kPushTimerPeriodMs});
    ASSERT_TRUE(router.fire(ctl::时钟_服务器判断));
    client().waitIdle();
    EXPECT_THAT(receivedOnce(4),
                ElementsAre("请求连接：店长A", "N：店长A", "人数：店长A", "N：店长A"));
    EXPECT_EQ(market.requestsTo(market.hosts().publisher, "/myunion.htm").size(), 2u);
}

}  // namespace
}  // namespace velmora::sources
