#include "velmora/broadcast/send_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "send_fixture.h"
#include "velmora/broadcast/goods_lists.h"
#include "velmora/common/numbers.h"

namespace velmora::broadcast {
namespace {

using namespace testing_support;

using form::ControlId;

constexpr ControlId kLockedWhileSending[] = {
    ctl::分组框10,          ctl::分组框7,         ctl::选择框_微信群发送,
    ctl::选择框_QQ群发送,   ctl::选择框_C店商品,  ctl::选择框_过滤重复商品,
    ctl::选择框_乱序发布,   ctl::选择框_启动定时, ctl::选择框_发无链信息,
    ctl::选择框_微信最小化, ctl::按钮_定时群发,
};

TEST_F(SendLoopTest, StartChecksStopAtTheFirstFailure) {
    const struct {
        bool wechat;
        bool wechatRows;
        bool qq;
        bool qqRows;
        bool pid;
        std::string message;
    } cases[] = {
        {true, false, true, false, false, "没有勾选可发送的微信群！"},
        {false, false, true, false, false, "没有勾选可发送的QQ群！"},
        {true, true, true, true, false, "pid为空，请先创建推广位！"},
    };
    for (const auto& c : cases) {
        form.setChecked(ctl::选择框_微信群发送, c.wechat);
        form.setChecked(ctl::选择框_QQ群发送, c.qq);
        form.list(ctl::超级列表框_微信群_模拟).clear();
        form.list(ctl::超级列表框_QQ群_模拟).clear();
        if (c.wechatRows)
            addWeChatGroup("群A", "11");
        if (c.qqRows)
            addQQGroup("Q群", "qq://1");
        form.setSelection(ctl::组合框_微信推广位, c.pid ? 0 : -1);
        form.setText(ctl::编辑框_运行日志, "");
        SendController& send = make();
        const std::size_t boxes = dialogs.shown().size();

        send.onStartClicked();

        EXPECT_EQ(send.state(), SendState::Idle) << c.message;
        ASSERT_EQ(dialogs.shown().size(), boxes + 1);
        EXPECT_EQ(dialogs.shown().back().text, c.message);
        EXPECT_EQ(logLines(), std::vector<std::string>{c.message});
        EXPECT_EQ(form.caption(ctl::按钮_开始发送), "开始发送");
        EXPECT_FALSE(form.enabled(ctl::按钮_暂停发送));
    }
}

TEST_F(SendLoopTest, WithoutAConverterSendingDoesNotStart) {
    addWeChatGroup("群A", "11");
    appendPending(form, "offer", kKindCollected);
    controller = std::make_unique<SendController>(form, log, dialogs, clock, SendServices{});

    controller->onStartClicked();

    EXPECT_EQ(controller->state(), SendState::Idle);
    EXPECT_EQ(logLines(), std::vector<std::string>{"商品转换功能尚未接入，无法开始发送"});
    EXPECT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(form.list(ctl::超级列表框_待推送列表).rowCount(), 1u);
}

TEST_F(SendLoopTest, StartPauseResumeStopCaptionsAndLog) {
    addWeChatGroup("群A", "11");
    SendController& send = make();

    send.onPauseHotKey();  // Idle: nothing at all
    EXPECT_TRUE(logLines().empty());
    EXPECT_EQ(form.caption(ctl::按钮_暂停发送), "暂停发送");

    send.onStartClicked();
    EXPECT_EQ(send.state(), SendState::Running);
    EXPECT_EQ(form.caption(ctl::按钮_开始发送), "停止发送");
    EXPECT_EQ(form.caption(ctl::按钮_暂停发送), "暂停发送");
    EXPECT_TRUE(form.enabled(ctl::按钮_暂停发送));
    for (ControlId id : kLockedWhileSending)
        EXPECT_FALSE(form.enabled(id)) << form::info(id).name;

    send.onPauseClicked();
    EXPECT_EQ(send.state(), SendState::Paused);
    EXPECT_EQ(form.caption(ctl::按钮_暂停发送), "继续发送");
    send.onPauseHotKey();
    EXPECT_EQ(send.state(), SendState::Running);
    EXPECT_EQ(form.caption(ctl::按钮_暂停发送), "暂停发送");

    send.onStartClicked();
    EXPECT_EQ(send.state(), SendState::Idle);
    EXPECT_EQ(form.caption(ctl::按钮_开始发送), "开始发送");
    EXPECT_EQ(form.caption(ctl::按钮_暂停发送), "暂停发送");
    EXPECT_FALSE(form.enabled(ctl::按钮_暂停发送));
    EXPECT_EQ(form.timerPeriod(ctl::时钟_定时群发), 0);
    for (ControlId id : kLockedWhileSending)
        EXPECT_TRUE(form.enabled(id)) << form::info(id).name;

    const std::vector<std::string> lines = logLines();
    const std::vector<std::string> expected = {"开始群发订单...", "暂停发送...", "已恢复发送...",
                                               "已停止发送！"};
    std::vector<std::string> control;
    for (const std::string& l : lines)
        if (l != "没有可发送的商品啦！")
            control.push_back(l);
    EXPECT_EQ(control, expected);
}

TEST_F(SendLoopTest, TailSwitchEnablesTheTailSettings) {
    SendController& send = make();
    for (bool on : {true, false}) {
        form.setChecked(ctl::选择框_自定义尾巴, on);
        send.onTailSwitch();
        EXPECT_EQ(form.enabled(ctl::编辑框_尾巴内容), on);
        EXPECT_EQ(form.enabled(ctl::编辑框_尾巴间隔条数), on);
    }
}

TEST_F(SendLoopTest, EmptyQueueLogsOncePerIntervalAndCountsDown) {
    addWeChatGroup("群A", "11");
    form.setText(ctl::编辑框_单条间隔, "3");
    make().onStartClicked();

    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
    EXPECT_EQ(logCount("没有可发送的商品啦！"), 1u);
    for (const char* left : {"2", "1", "0"}) {
        clock.advance(Milliseconds(1000));
        ASSERT_TRUE(eventually([&] {
            return form.caption(ctl::透明标签_发送倒计时) == left && clock.sleepers() == 1;
        }));
    }
    ASSERT_TRUE(eventually([&] { return logCount("没有可发送的商品啦！") == 2; }));
}

TEST_F(SendLoopTest, PausedCountdownStandsStillAndGoesOnAfterResume) {
    addWeChatGroup("群A", "11");
    form.setText(ctl::编辑框_单条间隔, "3");
    SendController& send = make();
    send.onStartClicked();
    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
    clock.advance(Milliseconds(1000));
    ASSERT_TRUE(eventually(
        [&] { return form.caption(ctl::透明标签_发送倒计时) == "2" && clock.sleepers() == 1; }));

    send.onPauseClicked();
    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 0; }));
    clock.advance(Milliseconds(5000));
    EXPECT_EQ(form.caption(ctl::透明标签_发送倒计时), "2");

    send.onPauseClicked();
    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
    clock.advance(Milliseconds(1000));
    ASSERT_TRUE(eventually([&] { return form.caption(ctl::透明标签_发送倒计时) == "1"; }));
    EXPECT_EQ(logCount("没有可发送的商品啦！"), 1u);
}

TEST_F(SendLoopTest, StopClearsTheCountdownRunningOrPaused) {
    addWeChatGroup("群A", "11");
    form.setText(ctl::编辑框_单条间隔, "3");
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused ? "paused" : "running");
        SendController& send = make();
        send.onStartClicked();
        ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
        clock.advance(Milliseconds(1000));
        ASSERT_TRUE(eventually([&] { return form.caption(ctl::透明标签_发送倒计时) == "2"; }));
        if (paused)
            send.onPauseClicked();

        send.onStartClicked();  // the button reads "停止发送"
        EXPECT_EQ(form.caption(ctl::透明标签_发送倒计时), "");
        ASSERT_TRUE(eventually([&] { return send.allWorkersEnded(); }));
        clock.advance(Milliseconds(5000));
        EXPECT_EQ(form.caption(ctl::透明标签_发送倒计时), "");
        EXPECT_EQ(form.caption(ctl::按钮_开始发送), "开始发送");
    }
}

TEST_F(SendLoopTest, PauseBetweenGroupsReleasesTheDeliveryLockAndResumesWithTheNextGroup) {
    addWeChatGroup("群A", "11");
    addWeChatGroup("群B", "12");
    appendPending(form, "offer", kKindCollected);
    converter.script = {{"转化成功", converted("p"), ""}};
    SendController& send = make();
    send.onStartClicked();
    ASSERT_TRUE(eventually([&] { return chat.all().size() == 1 && clock.sleepers() == 1; }));

    send.onPauseClicked();
    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 0; }));
    std::atomic<bool> windowJobRan{false};
    ASSERT_TRUE(deliveryLock.submitFromWindow([&] { windowJobRan = true; }));
    ASSERT_TRUE(eventually([&] { return windowJobRan.load(); }));
    EXPECT_EQ(chat.all().size(), 1u);
    EXPECT_EQ(sentRow(0)[kSentSendState], "未发");

    send.onPauseClicked();
    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
    clock.advance(Milliseconds(2000));
    ASSERT_TRUE(eventually([&] { return chat.all().size() == 2 && clock.sleepers() == 1; }));
    clock.advance(Milliseconds(2000));
    ASSERT_TRUE(settledAfter(1));
    EXPECT_EQ(chat.all(), (std::vector<std::string>{"wx 11 W-p PIC", "wx 12 W-p PIC"}));
}

struct ExtraWaitCase {
    const char* name;
    bool on;
    std::int64_t min;
    std::int64_t max;
    std::int64_t lowMs;
    std::int64_t highMs;
};

class RandomExtraWaitTest : public testing::TestWithParam<ExtraWaitCase> {};

// Every draw lies in the range, the draws differ, and one seed gives one
// sequence (the tests' runs are repeatable).
TEST_P(RandomExtraWaitTest, DrawsWithinTheRange) {
    const ExtraWaitCase& c = GetParam();
    std::mt19937 random(11);
    std::mt19937 again(11);
    std::set<std::int64_t> seen;
    for (int i = 0; i < 50; ++i) {
        const std::int64_t ms = randomExtraWait(c.on, c.min, c.max, random).count();
        EXPECT_GE(ms, c.lowMs);
        EXPECT_LE(ms, c.highMs);
        EXPECT_EQ(randomExtraWait(c.on, c.min, c.max, again).count(), ms);
        seen.insert(ms);
    }
    EXPECT_EQ(seen.size() > 1, c.lowMs != c.highMs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RandomExtraWaitTest,
    testing::Values(ExtraWaitCase{"Off", false, 5, 10, 0, 0},
                    ExtraWaitCase{"Range", true, 5, 10, 5000, 10000},
                    ExtraWaitCase{"Fixed", true, 3, 3, 3000, 3000},
                    ExtraWaitCase{"NegativeIsZero", true, -4, 1, 0, 1000},
                    ExtraWaitCase{"MaxBelowMin", true, 7, 2, 7000, 7000},
                    ExtraWaitCase{"AtMostADay", true, 0, INT64_MAX, 0, 86400000}),
    [](const testing::TestParamInfo<ExtraWaitCase>& param) { return param.param.name; });

// With the random pacing on, each group is followed by its extra wait and
// the countdown to the next offer includes the offer's extra.
TEST_F(SendLoopTest, RandomPacingLengthensTheWaitsBetweenGroupsAndOffers) {
    form.setText(ctl::编辑框_群消息间隔, "0");
    form.setText(ctl::编辑框_单条间隔, "2");
    form.setChecked(ctl::选择框_随机间隔, true);
    form.setText(ctl::编辑框_单条随机最小, "1");
    form.setText(ctl::编辑框_单条随机最大, "1");
    form.setText(ctl::编辑框_群间随机最小, "3");
    form.setText(ctl::编辑框_群间随机最大, "3");
    addWeChatGroup("群A", "11");
    addWeChatGroup("群B", "12");
    appendPending(form, "offer", kKindCollected);
    converter.script = {{"转化成功", converted("x"), ""}};
    make().onStartClicked();

    ASSERT_TRUE(eventually([&] { return chat.all().size() == 1 && clock.sleepers() == 1; }));
    clock.advance(Milliseconds(2999));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(chat.all().size(), 1u);
    clock.advance(Milliseconds(1));
    ASSERT_TRUE(eventually([&] { return chat.all().size() == 2 && clock.sleepers() == 1; }));
    clock.advance(Milliseconds(3000));
    ASSERT_TRUE(settledAfter(1));
    // 2 s fixed and 1 s drawn: the countdown starts at three.
    for (const char* left : {"2", "1", "0"}) {
        clock.advance(Milliseconds(1000));
        ASSERT_TRUE(eventually([&] {
            return form.caption(ctl::透明标签_发送倒计时) == left && clock.sleepers() == 1;
        })) << left;
    }
}

TEST_F(SendLoopTest, RejectedOfferIsListedAndTheNextIsTakenAtOnce) {
    form.setChecked(ctl::选择框_微信群发送, false);
    appendPending(form, "dup", kKindCollected);
    appendPending(form, "good", kKindMonitor);
    converter.script = {{"重复商品", {}, ""}, {"转化成功", converted("g"), ""}};
    make().onStartClicked();

    ASSERT_TRUE(settledAfter(2));
    EXPECT_EQ(clock.totalSlept(), Milliseconds(0));
    EXPECT_EQ(converter.calls, (std::vector<std::string>{"dup|1|采集", "good|1|监控"}));
    EXPECT_EQ(sentRow(0), (std::vector<std::string>{"1", "dup", "采集", "", "", "", "0", "0",
                                                    "未发", "重复商品"}));
    EXPECT_EQ(sentRow(1), (std::vector<std::string>{"2", "good", "监控", "W-g", "Q-g",
                                                    "http://pic/g", "0", "0", "已发", "转化成功"}));
    EXPECT_TRUE(pendingOffers().empty());
}

TEST_F(SendLoopTest, ConvertedOfferGoesToEveryGroupWithReports) {
    form.setChecked(ctl::选择框_QQ群发送, true);
    form.setText(ctl::编辑框_群消息间隔, "0");
    addWeChatGroup("群A", "11");
    addWeChatGroup("群B", "12", "4");
    addWeChatGroup("群C", "13");
    addQQGroup("Q1", "qq://1");
    addQQGroup("Q2", "qq://2");
    appendPending(form, "offer", kKindCollected);
    converter.script = {{"转化成功", converted("x"), ""}};
    make().onStartClicked();

    ASSERT_TRUE(settledAfter(1));
    EXPECT_EQ(chat.all(),
              (std::vector<std::string>{"wx 11 W-x PIC", "wx 12 W-x PIC", "wx 13 W-x PIC",
                                        "qq qq://1 Q-x PIC", "qq qq://2 Q-x PIC"}));
    EXPECT_EQ(reports,
              (std::vector<std::string>{"wx 群A itemId=x", "wx 群B itemId=x", "wx 群C itemId=x",
                                        "qq Q1 itemId=x", "qq Q2 itemId=x"}));
    const std::vector<std::string> row = sentRow(0);
    EXPECT_EQ(row[kSentWechatCount], "3");
    EXPECT_EQ(row[kSentQqCount], "2");
    EXPECT_EQ(row[kSentSendState], "已发");
    EXPECT_EQ(form.list(ctl::超级列表框_微信群_模拟).rowAt(1)->cells[kGroupSentCount], "5");
    EXPECT_EQ(form.list(ctl::超级列表框_QQ群_模拟).rowAt(1)->cells[kGroupSentCount], "1");
    for (const char* line :
         {"微信群【群A】发送完成！", "微信群【群C】发送完成！", "QQ群【Q2】发送完成！"})
        EXPECT_EQ(logCount(line), 1u) << line;
}

TEST_F(SendLoopTest, EveryConversionDeliveryAndSentOfferIsCountedWithItsBackEnd) {
    form.setChecked(ctl::选择框_QQ群发送, true);
    form.setText(ctl::编辑框_群消息间隔, "0");
    addWeChatGroup("群A", "11");
    addQQGroup("Q1", "qq://1");
    addQQGroup("Q2", "onebot:123");
    appendPending(form, "dup", kKindCollected);
    appendPending(form, "offer", kKindCollected);
    conversion::ConversionResult good = converted("x");
    good.itemId = "42";
    converter.script = {{"重复商品", {}, ""}, {"转化成功", good, ""}};
    make().onStartClicked();

    ASSERT_TRUE(settledAfter(2));
    EXPECT_EQ(stats.all(), (std::vector<std::string>{
                               "conversion 重复商品 ",
                               "conversion 转化成功 42",
                               "delivery 群A 微信 42 发送完成",
                               "delivery Q1 QQ 42 发送完成",
                               "delivery Q2 OneBot 42 发送完成",
                               "sent 42",
                           }));
}

TEST_F(SendLoopTest, ADeliveryCutByAStopIsCountedAsCutAndTheOfferNotAsSent) {
    addWeChatGroup("群A", "11");
    appendPending(form, "offer", kKindCollected);
    conversion::ConversionResult good = converted("x");
    good.itemId = "42";
    converter.script = {{"转化成功", good, ""}};
    std::atomic<bool> inGroup{false};
    std::atomic<bool> release{false};
    postToTest = true;
    SendController& send = make([&](ReportChannel, std::string_view, std::string_view) {
        inGroup = true;
        eventually([&] { return release.load(); });
    });
    send.onStartClicked();
    ASSERT_TRUE(eventually([&] { return inGroup.load(); }));
    send.onStartClicked();  // stop while the group is under way
    release = true;
    ASSERT_TRUE(eventually([&] { return pumpPosted() > 0; }));
    send.waitForEndedWorker();
    EXPECT_EQ(stats.all(), (std::vector<std::string>{"conversion 转化成功 42",
                                                     "delivery 群A 微信 42 已中断"}));
}

TEST_F(SendLoopTest, TextOnlyMessageIsDeliveredWithoutReports) {
    form.setText(ctl::编辑框_群消息间隔, "0");
    addWeChatGroup("群A", "11");
    appendPending(form, "text", kKindMonitor);
    conversion::ConversionResult r;
    r.wechatText = "只有文案";
    converter.script = {{"文案消息", r, ""}};
    make().onStartClicked();

    ASSERT_TRUE(settledAfter(1));
    EXPECT_EQ(chat.all(), std::vector<std::string>{"wx 11 只有文案 "});
    EXPECT_TRUE(reports.empty());
}

TEST_F(SendLoopTest, TailFollowsEveryNthMessageOfAGroup) {
    const struct {
        bool tails;
        std::string every;
        std::string sentBefore;
        bool tail;
    } cases[] = {
        {true, "3", "2", true},  {true, "3", "0", false}, {true, "3", "5", true},
        {true, "0", "2", false}, {true, "", "2", false},  {false, "3", "2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.every + "/" + c.sentBefore);
        form.setChecked(ctl::选择框_自定义尾巴, c.tails);
        form.setText(ctl::编辑框_尾巴间隔条数, c.every);
        form.setText(ctl::编辑框_尾巴内容, "尾巴");
        EXPECT_EQ(tailDue(form, leadingInt(c.sentBefore) + 1), c.tail);
    }

    // In the loop: the tail goes to the group right after its third message.
    form.setChecked(ctl::选择框_自定义尾巴, true);
    form.setText(ctl::编辑框_尾巴间隔条数, "3");
    form.setText(ctl::编辑框_群消息间隔, "0");
    addWeChatGroup("群A", "11", "2");
    addWeChatGroup("群B", "12", "0");
    appendPending(form, "offer", kKindCollected);
    converter.script = {{"转化成功", converted("t"), ""}};
    make().onStartClicked();

    ASSERT_TRUE(settledAfter(1));
    EXPECT_EQ(chat.all(),
              (std::vector<std::string>{"wx 11 W-t PIC", "wx-line 11 尾巴", "wx 12 W-t PIC"}));
}

TEST_F(SendLoopTest, SessionDropReloginsPollsAndConvertsAgain) {
    form.setChecked(ctl::选择框_微信群发送, false);
    appendPending(form, "offer", kKindCollected);
    converter.script = {{"阿里妈妈掉线", {}, "rewritten"}, {"转化成功", converted("s"), ""}};
    session.answers = {false, true};
    make().onStartClicked();

    ASSERT_TRUE(eventually([&] { return session.relogins == 1 && clock.sleepers() == 1; }));
    EXPECT_EQ(session.checks, 0);
    clock.advance(Milliseconds(5000));
    ASSERT_TRUE(eventually([&] { return session.checks == 1 && clock.sleepers() == 1; }));
    EXPECT_EQ(converter.callCount(), 1u);
    clock.advance(Milliseconds(5000));

    ASSERT_TRUE(settledAfter(1));
    EXPECT_EQ(session.checks, 2);
    EXPECT_EQ(converter.calls, (std::vector<std::string>{"offer|1|采集", "rewritten|1|采集"}));
    EXPECT_EQ(sentRow(0)[kSentOfferText], "rewritten");
    EXPECT_EQ(sentRow(0)[kSentStatus], "转化成功");
}

TEST_F(SendLoopTest, StopDuringConversionKeepsTheOfferAndRecordsNothing) {
    appendPending(form, "offer", kKindCollected);
    addWeChatGroup("群A", "11");
    std::atomic<bool> entered{false};
    converter.during = [&] {
        entered = true;
        eventually([&] { return logCount("已停止发送！") == 1; });
    };
    conversion::ConversionResult withId = converted("e");
    withId.itemId = "e-id";
    converter.script = {{"转化成功", withId, ""}, {"转化成功", withId, ""}};
    SendController& send = make();
    send.onStartClicked();
    ASSERT_TRUE(eventually([&] { return entered.load(); }));

    send.onStartClicked();
    EXPECT_EQ(send.state(), SendState::Idle);  // at once, while the conversion finishes
    send.waitForEndedWorker();

    EXPECT_EQ(pendingOffers(), std::vector<std::string>{"1:offer"});
    EXPECT_EQ(sentCount(), 0u);
    EXPECT_TRUE(chat.all().empty());
    // The goods id the conversion put into the dedupe list is out again, so
    // the next run sends the offer rather than rejecting it as a repeat.
    EXPECT_EQ(converter.forgotten, std::vector<std::string>{"e-id"});
    converter.during = nullptr;
    send.onStartClicked();
    ASSERT_TRUE(eventually([&] { return !chat.all().empty(); }));
    EXPECT_EQ(chat.all().front(), "wx 11 W-e PIC");
}

// A crash while the worker stands paused right after a conversion (no stop,
// which would forget the id): the next start takes the id out of the dedupe
// cache again, so the offer, still in the saved queue, is not a repeat.
TEST_F(SendLoopTest, ACrashWhilePausedAfterAConversionForgetsItsIdAtTheNextStart) {
    const std::filesystem::path dedupe = home / "itemid.txt";
    unsentFile = home / "itemid-unsent.txt";
    ASSERT_TRUE(writeFileAtomic(dedupe, "101\r\n"));
    appendPending(form, "offer", kKindCollected);
    addWeChatGroup("群A", "11");
    conversion::ConversionResult withId = converted("e");
    withId.itemId = "555";
    converter.script = {{"转化成功", withId, ""}};
    std::atomic<bool> entered{false};
    std::atomic<bool> paused{false};
    converter.during = [&] {
        // What the real conversion does at its successful end.
        ASSERT_TRUE(writeFileAtomic(dedupe, "101\r\n555\r\n"));
        entered = true;
        eventually([&] { return paused.load(); });
    };
    SendController& send = make();
    send.onStartClicked();
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    send.onPauseClicked();
    paused = true;
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(unsentFile); }));
    EXPECT_EQ(pendingOffers(), std::vector<std::string>{"1:offer"});
    EXPECT_TRUE(chat.all().empty());

    // The crash: what is on disk now is all the next start finds.
    const std::filesystem::path restarted = home / "restarted";
    std::filesystem::create_directories(restarted);
    for (const auto* name : {"itemid.txt", "itemid-unsent.txt"})
        std::filesystem::copy_file(home / name, restarted / name);
    form::FormModel next;
    form::OperationLog nextLog(next, clock);
    loadDedupeCache(next, restarted / "itemid.txt");
    EXPECT_TRUE(forgetUnsentConversion(next, restarted / "itemid.txt",
                                       restarted / "itemid-unsent.txt", nextLog));
    EXPECT_EQ(next.text(ctl::编辑框_过滤重复), "101\r\n");
    Bytes file;
    ASSERT_TRUE(readFileBytes(restarted / "itemid.txt", file));
    EXPECT_EQ(file, "101\r\n");
    EXPECT_FALSE(std::filesystem::exists(restarted / "itemid-unsent.txt"));
    EXPECT_EQ(form::logMessages(next.text(ctl::编辑框_运行日志)),
              std::vector<std::string>{"上次转换后未发出的商品已移出过滤列表：555"});
    // A second start finds nothing more to forget.
    EXPECT_FALSE(forgetUnsentConversion(next, restarted / "itemid.txt",
                                        restarted / "itemid-unsent.txt", nextLog));

    // Without the crash the run goes on, and once the offer has left the
    // queue its record goes.
    send.onPauseClicked();
    ASSERT_TRUE(eventually([&] { return !chat.all().empty(); }));
    EXPECT_FALSE(std::filesystem::exists(unsentFile));
    EXPECT_TRUE(converter.forgotten.empty());
}

// A stop in that place forgets the id itself and leaves no record behind.
TEST_F(SendLoopTest, AStopWhilePausedAfterAConversionLeavesNoRecord) {
    unsentFile = home / "itemid-unsent.txt";
    appendPending(form, "offer", kKindCollected);
    addWeChatGroup("群A", "11");
    conversion::ConversionResult withId = converted("e");
    withId.itemId = "555";
    converter.script = {{"转化成功", withId, ""}};
    std::atomic<bool> entered{false};
    std::atomic<bool> paused{false};
    converter.during = [&] {
        entered = true;
        eventually([&] { return paused.load(); });
    };
    SendController& send = make();
    send.onStartClicked();
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    send.onPauseClicked();
    paused = true;
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(unsentFile); }));
    send.onStartClicked();
    send.waitForEndedWorker();
    EXPECT_EQ(converter.forgotten, std::vector<std::string>{"555"});
    EXPECT_FALSE(std::filesystem::exists(unsentFile));
    EXPECT_EQ(pendingOffers(), std::vector<std::string>{"1:offer"});
}

// The window's thread never waits for a worker: a start while the stopped
// worker still finishes its group is carried out once it has.
TEST_F(SendLoopTest, StartWhileTheStoppedWorkerFinishesItsGroupFollowsWhenItHasEnded) {
    form.setText(ctl::编辑框_群消息间隔, "0");
    addWeChatGroup("群A", "11");
    appendPending(form, "A", kKindCollected);
    appendPending(form, "B", kKindCollected);
    converter.script = {{"转化成功", converted("a"), ""}, {"转化成功", converted("b"), ""}};
    std::atomic<bool> inGroup{false};
    std::atomic<bool> release{false};
    postToTest = true;
    SendController& send = make([&](ReportChannel, std::string_view, std::string_view) {
        inGroup = true;
        eventually([&] { return release.load(); });
    });
    send.onStartClicked();
    ASSERT_TRUE(eventually([&] { return inGroup.load(); }));

    send.onStartClicked();  // stop
    send.onStartClicked();  // and start again, both at once
    EXPECT_EQ(send.state(), SendState::Running);
    EXPECT_EQ(logLines().back(), "上一轮发送正在结束，结束后自动开始...");
    EXPECT_FALSE(send.allWorkersEnded());
    EXPECT_EQ(converter.callCount(), 1u);

    release = true;
    // The old worker ends after its group and says so on the window's thread.
    ASSERT_TRUE(eventually([&] { return pumpPosted() > 0; }));
    ASSERT_TRUE(eventually([&] { return converter.callCount() == 2; }));
    ASSERT_TRUE(settledAfter(2));
    EXPECT_EQ(sentRow(1)[kSentOfferText], "B");
    // The group cut short by the stop is not counted.
    EXPECT_EQ(sentRow(0)[kSentSendState], kStateUnsent);
    EXPECT_EQ(sentRow(0)[kSentWechatCount], "0");
}

TEST_F(SendLoopTest, AConversionThatThrowsIsLoggedWithTheOffersFirstLineAndTheLoopGoesOn) {
    form.setChecked(ctl::选择框_微信群发送, false);
    appendPending(form, "坏的\r\n第二行", kKindCollected);
    appendPending(form, "good", kKindCollected);
    converter.during = [&] {
        converter.during = nullptr;
        throw std::runtime_error("boom");
    };
    converter.script = {{"转化成功", converted("x"), ""}, {"转化成功", converted("g"), ""}};
    make().onStartClicked();

    ASSERT_TRUE(settledAfter(2));
    EXPECT_EQ(logCount("商品转换出错，已跳过：坏的"), 1u);
    EXPECT_EQ(sentRow(0)[kSentStatus], "转化失败");
    EXPECT_EQ(sentRow(1)[kSentOfferText], "good");
    EXPECT_EQ(sentRow(1)[kSentSendState], kStateSent);
}

TEST_F(SendLoopTest, AnIntervalTooLargeForTheClockIsAVeryLongWaitThatStopCutsShort) {
    form.setText(ctl::编辑框_群消息间隔, "99999999999999999999999");
    addWeChatGroup("群A", "11");
    addWeChatGroup("群B", "12");
    appendPending(form, "offer", kKindCollected);
    converter.script = {{"转化成功", converted("a"), ""}};
    SendController& send = make();
    send.onStartClicked();
    ASSERT_TRUE(eventually([&] { return chat.all().size() == 1 && clock.sleepers() == 1; }));
    clock.advance(std::chrono::hours(24 * 365));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Still in the group wait a year on, not past it.
    EXPECT_EQ(chat.all().size(), 1u);
    EXPECT_EQ(sentRow(0)[kSentSendState], kStateUnsent);
    send.onStartClicked();
    send.waitForEndedWorker();
    EXPECT_EQ(sentRow(0)[kSentSendState], kStateUnsent);
}

// A stop in the wait after the offer's last group: every group has it, so
// the row says so; a stop after a pass with groups still to come does not.
TEST_F(SendLoopTest, AStopInTheWaitAfterTheLastGroupLeavesTheOfferSent) {
    struct Case {
        const char* name;
        bool qqGroups;    // the QQ pass follows the WeChat one
        std::size_t deliveries;  // made before the stop
        const char* state;
    };
    const Case cases[] = {
        {"WeChat only", false, 1, "已发"},
        {"WeChat before QQ", true, 1, "未发"},
        {"QQ last", true, 2, "已发"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.list(ctl::超级列表框_已推送列表).clear();
        form.list(ctl::超级列表框_微信群_模拟).clear();
        form.list(ctl::超级列表框_QQ群_模拟).clear();
        chat.clear();
        addWeChatGroup("群A", "11");
        form.setChecked(ctl::选择框_QQ群发送, c.qqGroups);
        if (c.qqGroups)
            addQQGroup("Q群", "/usr/bin/qq");
        appendPending(form, "offer", kKindCollected);
        converter.script = {{"转化成功", converted("a"), ""}};
        SendController& send = make();
        send.onStartClicked();
        for (std::size_t d = 1; d <= c.deliveries; ++d) {
            ASSERT_TRUE(eventually([&] { return chat.all().size() == d && clock.sleepers() == 1; }));
            if (d < c.deliveries)
                clock.advance(Milliseconds(2000));
        }
        send.onStartClicked();
        send.waitForEndedWorker();
        EXPECT_EQ(sentRow(0)[kSentSendState], c.state);
        EXPECT_EQ(sentRow(0)[kSentWechatCount], "1");
        EXPECT_EQ(sentRow(0)[kSentQqCount], c.deliveries == 2 ? "1" : "0");
        controller.reset();
    }
}

TEST_F(SendLoopTest, TakenRowIsFoundByIdentityAfterAnInsertAtTheTop) {
    form.setChecked(ctl::选择框_微信群发送, false);
    appendPending(form, "A", kKindCollected);
    appendPending(form, "B", kKindCollected);
    converter.during = [&] {
        converter.during = nullptr;
        insertPendingFirst(form, "X", kKindSingle);
    };
    converter.script = {{"转化成功", converted("a"), ""}};
    make().onStartClicked();

    ASSERT_TRUE(settledAfter(1));
    EXPECT_EQ(sentRow(0)[kSentOfferText], "A");
    EXPECT_EQ(pendingOffers(), (std::vector<std::string>{"1:X", "2:B"}));
}

TEST_F(SendLoopTest, RandomPickWithOneRowTakesIt) {
    form.setChecked(ctl::选择框_微信群发送, false);
    form.setChecked(ctl::选择框_乱序发布, true);
    appendPending(form, "only", kKindCollected);
    make().onStartClicked();

    ASSERT_TRUE(settledAfter(1));
    EXPECT_EQ(sentRow(0)[kSentOfferText], "only");
}

// Run under the thread sanitizer preset too: the window's thread pauses,
// resumes and stops the real worker while it converts and delivers.
TEST_F(SendLoopTest, PauseResumeAndStopFromTheWindowWhileTheWorkerRuns) {
    clock.setMode(VirtualClock::Mode::AutoAdvance);
    form.setText(ctl::编辑框_单条间隔, "3");
    form.setChecked(ctl::选择框_QQ群发送, true);
    addWeChatGroup("群A", "11");
    addWeChatGroup("群B", "12");
    addQQGroup("Q群", "qq://1");
    constexpr int kOffers = 12;
    for (int i = 0; i < kOffers; ++i) {
        appendPending(form, "offer" + std::to_string(i), kKindCollected);
        converter.script.push_back({"转化成功", converted(std::to_string(i)), ""});
    }
    SendController& send = make();

    for (int round = 0; round < 20; ++round) {
        if (send.state() == SendState::Idle)
            send.onStartClicked();
        std::this_thread::yield();
        send.onPauseClicked();  // pause
        std::this_thread::yield();
        send.onPauseClicked();  // resume
        if (round % 5 == 4)
            send.onStartClicked();  // stop
    }
    if (send.state() != SendState::Idle)
        send.onStartClicked();
    send.waitForEndedWorker();

    // Every offer is still queued or listed once; a listed one that was
    // delivered went to every group once.
    std::set<std::string> seen;
    for (const form::Row& r : form.list(ctl::超级列表框_待推送列表).rows())
        EXPECT_TRUE(seen.insert(r.cells[kPendingOfferText]).second);
    for (const form::Row& r : form.list(ctl::超级列表框_已推送列表).rows()) {
        EXPECT_TRUE(seen.insert(r.cells[kSentOfferText]).second);
        if (r.cells[kSentSendState] == kStateSent) {
            EXPECT_EQ(r.cells[kSentWechatCount], "2");
            EXPECT_EQ(r.cells[kSentQqCount], "1");
        }
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kOffers));
}

TEST(DeliveryLockTest, WindowWorkIsNeverNested) {
    DeliveryLock lock;
    std::atomic<bool> release{false};
    std::atomic<int> ran{0};
    ASSERT_TRUE(lock.submitFromWindow([&] {
        eventually([&] { return release.load(); });
        ++ran;
    }));
    EXPECT_FALSE(lock.submitFromWindow([&] { ++ran; }));
    release = true;
    lock.runAndWait([&] { ++ran; });  // runs after the window's piece
    EXPECT_EQ(ran, 2);
    ASSERT_TRUE(eventually([&] { return !lock.windowWorkInProgress(); }));
    EXPECT_TRUE(lock.submitFromWindow([&] { ++ran; }));
}

}  // namespace
}  // namespace velmora::broadcast
