#include "velmora/broadcast/send_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmora/broadcast/records.h"
#include "velmora/broadcast/rows.h"
#include "velmora/common/files.h"
#include "velmora/common/gbk.h"
#include "velmora/common/numbers.h"
#include "velmora/form/registry.h"

namespace velmora::broadcast {
namespace {

using form::ControlId;

// Polls in real time, briefly, for a worker to get somewhere.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct Scripted {
    std::string status;
    conversion::ConversionResult result;
    std::string rewrittenOffer;  // empty: left as it was
};

class FakeConverter final : public conversion::OfferConverter {
  public:
    std::string convertOffer(std::string& offerText, std::string_view broadcastMode,
                             std::string_view sourceKind,
                             conversion::ConversionResult& result) override {
        Scripted next;
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex);
            calls.push_back(offerText + "|" + std::string(broadcastMode) + "|" +
                            std::string(sourceKind));
            if (!script.empty()) {
                next = script.front();
                script.pop_front();
            } else {
                next.status = "转化成功";
            }
            hook = during;
        }
        if (hook)
            hook();
        if (!next.rewrittenOffer.empty())
            offerText = next.rewrittenOffer;
        result = next.result;
        return next.status;
    }
    std::size_t callCount() {
        std::lock_guard lock(mutex);
        return calls.size();
    }

    std::mutex mutex;
    std::deque<Scripted> script;
    std::vector<std::string> calls;
    std::function<void()> during;
};

class FakeSession final : public affiliate::AffiliateSession {
  public:
    void requestRelogin() override { ++relogins; }
    bool checkSession() override {
        std::lock_guard lock(mutex);
        ++checks;
        if (answers.empty())
            return true;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::mutex mutex;
    std::deque<bool> answers;
    std::atomic<int> relogins{0};
    std::atomic<int> checks{0};
};

class FakeDelivery final : public delivery::ChatDelivery {
  public:
    void deliverToWeChatGroup(std::string_view handle, std::string_view text,
                              const Bytes& picture) override {
        record("wx " + std::string(handle) + " " + std::string(text) + " " + picture);
    }
    void sendWeChatLine(std::string_view handle, std::string_view text) override {
        record("wx-line " + std::string(handle) + " " + std::string(text));
    }
    void deliverToQQGroup(std::string_view target, std::string_view text,
                          const Bytes& picture) override {
        record("qq " + std::string(target) + " " + std::string(text) + " " + picture);
    }
    void sendQQLine(std::string_view target, std::string_view text) override {
        record("qq-line " + std::string(target) + " " + std::string(text));
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return calls;
    }

  private:
    void record(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::mutex mutex;
    std::vector<std::string> calls;
};

conversion::ConversionResult converted(std::string tag) {
    conversion::ConversionResult r;
    r.wechatText = "W-" + tag;
    r.qqText = "Q-" + tag;
    r.pictureUrl = "http://pic/" + tag;
    r.itemRecord = "itemId=" + tag;
    return r;
}

class SendLoopTest : public testing::Test {
  protected:
    SendLoopTest() : log(form, clock) {
        form.setItems(ctl::组合框_微信推广位, {{"推广位", 1}});
        form.setSelection(ctl::组合框_微信推广位, 0);
        home = std::filesystem::temp_directory_path() /
               ("velmora_send_loop_" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(home);
    }
    ~SendLoopTest() override {
        controller.reset();
        std::filesystem::remove_all(home);
    }

    SendController& make(SendServices::ReportFn report = {}) {
        SendServices s;
        s.converter = &converter;
        s.session = &session;
        s.delivery = &chat;
        s.deliveryLock = &deliveryLock;
        s.qqTargets = &qqTargets;
        s.report = report ? std::move(report)
                          : [this](ReportChannel channel, std::string_view group,
                                   std::string_view record) {
                                std::lock_guard lock(reportMutex);
                                reports.push_back(
                                    std::string(channel == ReportChannel::WeChat ? "wx " : "qq ") +
                                    std::string(group) + " " + std::string(record));
                            };
        s.fetchPicture = [](const std::string& url) { return url.empty() ? "" : "PIC"; };
        s.scheduleFile = home / "config.ini";
        s.seed = 7;
        controller = std::make_unique<SendController>(form, log, dialogs, clock, std::move(s));
        return *controller;
    }

    void addWeChatGroup(std::string name, std::string handle, std::string sentCount = "0") {
        form.list(ctl::超级列表框_微信群_模拟).appendNumbered({"", name, handle, sentCount});
    }
    form::RowId addQQGroup(std::string name, std::string target) {
        const form::RowId id =
            form.list(ctl::超级列表框_QQ群_模拟).appendNumbered({"", name, "", "0"});
        qqTargets.set(id, std::move(target));
        return id;
    }

    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        const std::string text = form.text(ctl::编辑框_运行日志);
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find("\r\n", at);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(at, end - at);
            const std::size_t marker = line.find(">>>> ");
            lines.push_back(marker == std::string::npos ? line : line.substr(marker + 5));
            at = end + 2;
        }
        return lines;
    }
    std::size_t logCount(const std::string& line) const {
        std::size_t n = 0;
        for (const std::string& l : logLines())
            n += l == line;
        return n;
    }
    std::vector<std::string> pendingOffers() const {
        std::vector<std::string> offers;
        for (const form::Row& r : form.list(ctl::超级列表框_待推送列表).rows())
            offers.push_back(r.cells[kPendingId] + ":" + r.cells[kPendingOfferText]);
        return offers;
    }
    std::vector<std::string> sentRow(std::size_t index) const {
        return form.list(ctl::超级列表框_已推送列表).rowAt(index).value_or(form::Row{}).cells;
    }
    std::size_t sentCount() const { return form.list(ctl::超级列表框_已推送列表).rowCount(); }

    // The worker has finished its last offer and waits in the countdown.
    bool settledAfter(std::size_t sentRows) {
        return eventually([&] {
            return sentCount() == sentRows && sentRow(sentRows - 1)[kSentSendState] == kStateSent &&
                   clock.sleepers() == 1;
        });
    }

    VirtualClock clock{makeLocalTime(2026, 5, 1, 12, 0, 0), VirtualClock::Mode::Manual};
    form::FormModel form;
    form::OperationLog log;
    form::ScriptedDialogs dialogs;
    FakeConverter converter;
    FakeSession session;
    FakeDelivery chat;
    DeliveryLock deliveryLock;
    QQShortcutTargets qqTargets;
    std::mutex reportMutex;
    std::vector<std::string> reports;
    std::filesystem::path home;
    std::unique_ptr<SendController> controller;
};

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
    converter.script = {{"转化成功", converted("e"), ""}};
    SendController& send = make();
    send.onStartClicked();
    ASSERT_TRUE(eventually([&] { return entered.load(); }));

    send.onStartClicked();
    EXPECT_EQ(send.state(), SendState::Idle);  // at once, while the conversion finishes
    send.waitForEndedWorker();

    EXPECT_EQ(pendingOffers(), std::vector<std::string>{"1:offer"});
    EXPECT_EQ(sentCount(), 0u);
    EXPECT_TRUE(chat.all().empty());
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

class ScheduledStartTest : public SendLoopTest {
  protected:
    void writeSchedule(const std::string& start, const std::string& end) {
        const std::string text =
            "[开始时间]\r\n开始时间=" + start + "\r\n[结束时间]\r\n结束时间=" + end + "\r\n";
        ASSERT_TRUE(writeFileAtomic(home / "config.ini", utf8ToGbk(text)));
    }
};

TEST_F(ScheduledStartTest, OutsideTheWindowStartWaitsAndTakesNothing) {
    clock.set(makeLocalTime(2026, 5, 1, 7, 0, 0));
    writeSchedule("8时", "22时");
    addWeChatGroup("群A", "11");
    appendPending(form, "offer", kKindCollected);
    form.setChecked(ctl::选择框_启动定时, true);
    SendController& send = make();

    send.onStartClicked();

    EXPECT_EQ(send.state(), SendState::WaitingForWindow);
    EXPECT_EQ(form.caption(ctl::按钮_暂停发送), "取消定时");
    EXPECT_EQ(form.caption(ctl::按钮_开始发送), "停止发送");
    EXPECT_EQ(form.timerPeriod(ctl::时钟_定时群发), 60000);
    EXPECT_EQ(logLines().back(), "【定时】未到开始发送时间，自动暂停发送，下次发送时间为8时");
    EXPECT_EQ(send.scheduleEnd(), "22时");
    EXPECT_EQ(converter.callCount(), 0u);

    send.leaveWaitingForWindow();
    EXPECT_EQ(send.state(), SendState::Running);
    EXPECT_EQ(form.caption(ctl::按钮_暂停发送), "暂停发送");
    ASSERT_TRUE(eventually([&] { return converter.callCount() == 1; }));
}

TEST_F(ScheduledStartTest, InsideTheWindowStartRuns) {
    writeSchedule("8时30分", "22时");
    addWeChatGroup("群A", "11");
    form.setChecked(ctl::选择框_启动定时, true);
    SendController& send = make();

    send.onStartClicked();

    EXPECT_EQ(send.state(), SendState::Running);
    EXPECT_EQ(form.timerPeriod(ctl::时钟_定时群发), 60000);
    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
    send.enterWaitingForWindow();
    EXPECT_EQ(send.state(), SendState::WaitingForWindow);
    EXPECT_EQ(form.caption(ctl::按钮_暂停发送), "取消定时");

    send.onStartClicked();  // stop while waiting: Idle at once
    EXPECT_EQ(send.state(), SendState::Idle);
    EXPECT_EQ(logLines().back(), "已停止发送！");
    EXPECT_EQ(form.timerPeriod(ctl::时钟_定时群发), 0);
}

TEST_F(ScheduledStartTest, CancelScheduleReturnsToIdleAndUnticksTheSchedule) {
    clock.set(makeLocalTime(2026, 5, 1, 23, 0, 0));
    writeSchedule("8时", "22时");
    addWeChatGroup("群A", "11");
    form.setChecked(ctl::选择框_启动定时, true);
    SendController& send = make();
    send.onStartClicked();
    ASSERT_EQ(send.state(), SendState::WaitingForWindow);

    send.onPauseClicked();

    EXPECT_EQ(send.state(), SendState::Idle);
    EXPECT_EQ(logLines().back(), "已停止定时发送！");
    EXPECT_FALSE(form.checked(ctl::选择框_启动定时));
    EXPECT_EQ(form.caption(ctl::按钮_开始发送), "开始发送");
    EXPECT_EQ(form.caption(ctl::按钮_暂停发送), "暂停发送");
    EXPECT_FALSE(form.enabled(ctl::按钮_暂停发送));
    EXPECT_EQ(form.timerPeriod(ctl::时钟_定时群发), 0);
    EXPECT_TRUE(form.enabled(ctl::选择框_启动定时));
}

TEST(ScheduleWindow, TimeOfDayTextsAndTheWindowTest) {
    EXPECT_EQ(secondsOfTimeOfDay(""), 0);
    EXPECT_EQ(secondsOfTimeOfDay("22时"), 22 * 3600);
    EXPECT_EQ(secondsOfTimeOfDay("8时30分"), 8 * 3600 + 30 * 60);
    EXPECT_EQ(secondsOfTimeOfDay("0时5分9秒"), 5 * 60 + 9);
    LocalTime t;
    t.hour = 8;
    EXPECT_FALSE(outsideScheduleWindow(t, "8时", "22时"));
    t.second = 1;
    t.hour = 7;
    t.minute = 59;
    t.second = 59;
    EXPECT_TRUE(outsideScheduleWindow(t, "8时", "22时"));
    t = LocalTime{};
    t.hour = 22;
    t.second = 1;
    EXPECT_TRUE(outsideScheduleWindow(t, "8时", "22时"));
    EXPECT_TRUE(outsideScheduleWindow(t, "", ""));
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
