#include "velmora/broadcast/schedule.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "send_fixture.h"
#include "velmora/common/files.h"
#include "velmora/common/gbk.h"

namespace velmora::broadcast {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

class ScheduledStartTest : public SendLoopTest {
  protected:
    void writeSchedule(const std::string& start, const std::string& end,
                       const std::string& more = "") {
        const std::string text =
            "[开始时间]\r\n开始时间=" + start + "\r\n[结束时间]\r\n结束时间=" + end + "\r\n" + more;
        ASSERT_TRUE(writeFileAtomic(home / "config.ini", utf8ToGbk(text)));
    }
    std::string scheduleFileText() const {
        Bytes bytes;
        readFileBytes(home / "config.ini", bytes);
        return gbkToUtf8(bytes);
    }

    Schedule& makeSchedule(SendController& send, bool withChat = true) {
        schedule = std::make_unique<Schedule>(
            form, log, dialogs, clock, home / "config.ini", send, deliveryLock,
            withChat ? &chat : nullptr,
            [this](std::function<void()> f) { posted.push_back(std::move(f)); });
        return *schedule;
    }
    // The window's thread handles what was posted to it.
    void pumpWindow() {
        auto work = std::move(posted);
        posted.clear();
        for (auto& f : work)
            f();
    }
    // Lets the greetings run to their end, moving the clock through their
    // waits (the worker, held, does not wait on the clock meanwhile).
    void finishGreetings() {
        ASSERT_TRUE(eventually([&] {
            if (!deliveryLock.windowWorkInProgress())
                return true;
            if (clock.sleepers() > 0)
                clock.advance(1s);
            return false;
        }));
        deliveryLock.waitForWindowTask();
        pumpWindow();
    }
    void tickAt(int day, int hour, int minute, int second) {
        clock.set(makeLocalTime(2026, 5, day, hour, minute, second));
        schedule->scheduleTick();
    }

    std::unique_ptr<Schedule> schedule;
    std::vector<std::function<void()>> posted;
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

TEST_F(ScheduledStartTest, StartedBeforeTheWindowOpensAtTheFirstTickPastItsStart) {
    clock.set(makeLocalTime(2026, 5, 1, 7, 0, 0));
    writeSchedule("8时", "22时", "[尾巴]\r\n尾巴=真\r\n[开始语]\r\n开始语=早上好><br><开工\r\n");
    addWeChatGroup("群A", "11");
    addWeChatGroup("群B", "12");
    form.setChecked(ctl::选择框_启动定时, true);
    SendController& send = make();
    Schedule& sched = makeSchedule(send);
    send.onStartClicked();
    ASSERT_EQ(send.state(), SendState::WaitingForWindow);

    tickAt(1, 8, 0, 10);  // not yet more than 10 seconds past
    EXPECT_EQ(send.state(), SendState::WaitingForWindow);
    EXPECT_FALSE(deliveryLock.windowWorkInProgress());

    tickAt(1, 8, 0, 11);
    EXPECT_EQ(form.caption(ctl::按钮_暂停发送), "正在发送开始语");
    sched.scheduleTick();  // greetings still going: skipped
    finishGreetings();
    EXPECT_EQ(form.caption(ctl::按钮_暂停发送), "暂停发送");

    EXPECT_EQ(chat.all(),
              (std::vector<std::string>{"wx-line 11 早上好\r\n开工", "wx-line 12 早上好\r\n开工"}));
    EXPECT_EQ(send.state(), SendState::Running);
    // The resumed worker logs on at once; the line is there, once.
    EXPECT_EQ(logCount("【定时】已到开始发送时间，自动恢复发送..."), 1u);
    // Greetings do not count as messages.
    EXPECT_EQ(form.list(ctl::超级列表框_微信群_模拟)
                  .cell(form.list(ctl::超级列表框_微信群_模拟).idAt(0), kGroupSentCount),
              "0");
}

TEST_F(ScheduledStartTest, RunClosesAfterTheEndAndReopensTheNextMorning) {
    writeSchedule("8时", "22时",
                  "[尾巴]\r\n尾巴=真\r\n[开始语]\r\n开始语=早\r\n[结束语]\r\n结束语=晚安\r\n");
    addWeChatGroup("群A", "11");
    form.setChecked(ctl::选择框_启动定时, true);
    SendController& send = make();
    makeSchedule(send);
    send.onStartClicked();  // at 12:00, inside the window
    ASSERT_EQ(send.state(), SendState::Running);
    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));

    tickAt(1, 22, 0, 10);
    EXPECT_EQ(send.state(), SendState::Running);
    tickAt(1, 22, 0, 40);
    EXPECT_EQ(send.state(), SendState::WaitingForWindow);
    EXPECT_EQ(form.caption(ctl::按钮_暂停发送), "取消定时");
    EXPECT_EQ(logLines().back(), "【定时】已到定时结束时间，自动暂停发送，下次发送时间为明天8时");
    finishGreetings();
    EXPECT_EQ(chat.all(), (std::vector<std::string>{"wx-line 11 晚安"}));

    tickAt(1, 23, 59, 0);
    tickAt(2, 7, 59, 0);
    EXPECT_EQ(send.state(), SendState::WaitingForWindow);
    tickAt(2, 8, 1, 0);
    finishGreetings();
    EXPECT_EQ(send.state(), SendState::Running);
    EXPECT_EQ(chat.all(), (std::vector<std::string>{"wx-line 11 晚安", "wx-line 11 早"}));
}

TEST_F(ScheduledStartTest, ClosingGreetingsWaitUntilTheWorkerHasFinishedItsGroup) {
    writeSchedule("8时", "22时", "[尾巴]\r\n尾巴=真\r\n[结束语]\r\n结束语=晚安\r\n");
    form.setText(ctl::编辑框_群消息间隔, "0");
    addWeChatGroup("群A", "11");
    appendPending(form, "offer", kKindCollected);
    converter.script.push_back({"转化成功", converted("1"), ""});
    form.setChecked(ctl::选择框_启动定时, true);
    std::atomic<bool> reporting{false};
    std::atomic<bool> release{false};
    SendController& send = make([&](ReportChannel, std::string_view, std::string_view) {
        reporting = true;
        eventually([&] { return release.load(); });
    });
    makeSchedule(send);
    send.onStartClicked();
    // The worker has begun the group (its report) when the window closes.
    ASSERT_TRUE(eventually([&] { return reporting.load(); }));
    tickAt(1, 22, 1, 0);
    // Give greetings that would wrongly start now the time to show up.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(chat.all().empty());
    release = true;
    finishGreetings();

    EXPECT_EQ(chat.all(), (std::vector<std::string>{"wx 11 W-1 PIC", "wx-line 11 晚安"}));
}

TEST_F(ScheduledStartTest, StopOrCancelDuringTheGreetingsEndsTheLinesStillToCome) {
    writeSchedule("8时", "22时",
                  "[尾巴]\r\n尾巴=真\r\n[开始语]\r\n开始语=早\r\n[结束语]\r\n结束语=晚安\r\n");
    addWeChatGroup("群A", "11");
    addWeChatGroup("群B", "12");
    form.setChecked(ctl::选择框_启动定时, true);
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "取消定时" : "停止发送");
        chat.clear();
        clock.set(makeLocalTime(2026, 5, 1, 12, 0, 0));
        form.setChecked(ctl::选择框_启动定时, true);
        SendController& send = make();
        makeSchedule(send);
        send.onStartClicked();
        ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
        tickAt(1, 22, 1, 0);
        // Through the pause before the lines to the one after the first.
        ASSERT_TRUE(eventually([&] {
            if (chat.all().empty() && clock.sleepers() == 1)
                clock.advance(2s);
            return chat.all().size() == 1 && clock.sleepers() == 1;
        }));
        if (cancel)
            send.onPauseClicked();
        else
            send.onStartClicked();
        EXPECT_EQ(send.state(), SendState::Idle);
        finishGreetings();
        EXPECT_EQ(chat.all(), std::vector<std::string>{"wx-line 11 晚安"});
    }
}

TEST_F(ScheduledStartTest, DuringTheOpeningLinesThePauseButtonSaysWhyItWaits) {
    writeSchedule("8时", "22时", "[尾巴]\r\n尾巴=真\r\n[开始语]\r\n开始语=早\r\n");
    addWeChatGroup("群A", "11");
    form.setChecked(ctl::选择框_启动定时, true);
    clock.set(makeLocalTime(2026, 5, 1, 7, 0, 0));
    SendController& send = make();
    makeSchedule(send);
    send.onStartClicked();
    ASSERT_EQ(send.state(), SendState::WaitingForWindow);
    tickAt(1, 8, 1, 0);
    ASSERT_TRUE(eventually([&] { return chat.all().size() == 1; }));
    EXPECT_EQ(form.caption(ctl::按钮_暂停发送), "正在发送开始语");
    EXPECT_FALSE(form.enabled(ctl::按钮_暂停发送));
    send.onPauseHotKey();  // Alt+F12 while disabled: nothing
    finishGreetings();
    EXPECT_EQ(send.state(), SendState::Running);
    EXPECT_EQ(form.caption(ctl::按钮_暂停发送), "暂停发送");
    EXPECT_TRUE(form.enabled(ctl::按钮_暂停发送));
}

TEST_F(ScheduledStartTest, WindowThatEndsBeforeItStartsNeverOpens) {
    writeSchedule("22时", "8时");
    addWeChatGroup("群A", "11");
    form.setChecked(ctl::选择框_启动定时, true);
    SendController& send = make();
    makeSchedule(send);
    send.onStartClicked();  // 12:00 is after the end
    ASSERT_EQ(send.state(), SendState::WaitingForWindow);
    const int ticks[][4] = {
        {1, 22, 5, 0}, {1, 23, 59, 0}, {2, 0, 0, 30}, {2, 7, 59, 0}, {2, 12, 0, 0}};
    for (const auto& t : ticks) {
        tickAt(t[0], t[1], t[2], 0);
        EXPECT_EQ(send.state(), SendState::WaitingForWindow) << t[0] << " " << t[1] << ":" << t[2];
    }
    EXPECT_FALSE(deliveryLock.windowWorkInProgress());
}

TEST_F(ScheduledStartTest, TickLeavesPausedRunsAndRunsWithoutTheScheduleAlone) {
    writeSchedule("8时", "22时");
    addWeChatGroup("群A", "11");
    form.setChecked(ctl::选择框_启动定时, true);
    SendController& send = make();
    Schedule& sched = makeSchedule(send);
    send.onStartClicked();
    send.onPauseClicked();
    ASSERT_EQ(send.state(), SendState::Paused);
    tickAt(1, 23, 0, 0);
    EXPECT_EQ(send.state(), SendState::Paused);

    send.onPauseClicked();
    form.setChecked(ctl::选择框_启动定时, false);
    sched.onSwitch();
    EXPECT_EQ(form.timerPeriod(ctl::时钟_定时群发), 0);
    tickAt(1, 23, 1, 0);
    EXPECT_EQ(send.state(), SendState::Running);

    form.setChecked(ctl::选择框_启动定时, true);
    sched.onSwitch();  // ticking the box does not start the timer
    EXPECT_EQ(form.timerPeriod(ctl::时钟_定时群发), 0);
}

TEST_F(ScheduledStartTest, TickIsSkippedWhileOtherWindowWorkUsesTheChatWindows) {
    writeSchedule("8时", "22时");
    addWeChatGroup("群A", "11");
    form.setChecked(ctl::选择框_启动定时, true);
    SendController& send = make();
    makeSchedule(send);
    send.onStartClicked();
    std::atomic<bool> release{false};
    ASSERT_TRUE(deliveryLock.submitFromWindow([&] { eventually([&] { return release.load(); }); }));
    tickAt(1, 22, 1, 0);
    EXPECT_EQ(send.state(), SendState::Running);
    release = true;
    ASSERT_TRUE(eventually([&] { return !deliveryLock.windowWorkInProgress(); }));
    schedule->scheduleTick();
    EXPECT_EQ(send.state(), SendState::WaitingForWindow);
}

TEST_F(ScheduledStartTest, MissingStartNeverResumesAndGreetingsOffSendsNothing) {
    clock.set(makeLocalTime(2026, 5, 1, 7, 0, 0));
    writeSchedule("", "22时", "[尾巴]\r\n尾巴=假\r\n[开始语]\r\n开始语=早\r\n");
    addWeChatGroup("群A", "11");
    form.setChecked(ctl::选择框_启动定时, true);
    SendController& send = make();
    makeSchedule(send);
    send.onStartClicked();  // without a start the window opens at midnight
    ASSERT_EQ(send.state(), SendState::Running);
    // The worker's own line comes first; the schedule's is the last one then.
    ASSERT_TRUE(eventually([&] { return logCount("没有可发送的商品啦！") == 1; }));
    tickAt(1, 22, 1, 0);
    finishGreetings();
    ASSERT_EQ(send.state(), SendState::WaitingForWindow);
    EXPECT_TRUE(chat.all().empty());
    EXPECT_EQ(logLines().back(), "【定时】已到定时结束时间，自动暂停发送，下次发送时间为明天");
    tickAt(2, 9, 0, 0);
    EXPECT_EQ(send.state(), SendState::WaitingForWindow);
}

class ScheduleWindowTest : public ScheduledStartTest {};

TEST_F(ScheduleWindowTest, OpeningFillsTheWindowFromTheFile) {
    writeSchedule(
        "8时30分", "22时",
        "[尾巴]\r\n尾巴=真\r\n[开始语]\r\n开始语=早><br><好\r\n[结束语]\r\n结束语=晚安\r\n");
    SendController& send = make();
    makeSchedule(send).openWindow();

    EXPECT_EQ(dialogs.windowsShown(), std::vector<form::WindowId>{form::WindowId::Schedule});
    EXPECT_EQ(form.text(ctl::日期框_定时开始), "08:30:00");
    EXPECT_EQ(form.text(ctl::日期框_定时结束), "22:00:00");
    EXPECT_TRUE(form.checked(ctl::选择框_定时尾巴));
    EXPECT_EQ(form.text(ctl::编辑框_定时开始语), "早\r\n好");
    EXPECT_EQ(form.text(ctl::编辑框_定时结束语), "晚安");

    std::filesystem::remove(home / "config.ini");
    schedule->openWindow();
    EXPECT_EQ(form.text(ctl::日期框_定时开始), "00:00:00");
    EXPECT_FALSE(form.checked(ctl::选择框_定时尾巴));
    EXPECT_EQ(form.text(ctl::编辑框_定时开始语), "");
}

TEST_F(ScheduleWindowTest, SavingStoresTimesAndGreetingsThatComeBackAsTyped) {
    SendController& send = make();
    Schedule& sched = makeSchedule(send);
    form.setText(ctl::日期框_定时开始, "00:00:00");
    form.setText(ctl::日期框_定时结束, "22:05:00");
    form.setChecked(ctl::选择框_定时尾巴, true);
    form.setText(ctl::编辑框_定时开始语, "第一行\r\n第二行\r\n");
    form.setText(ctl::编辑框_定时结束语, "晚安");

    sched.save();

    EXPECT_EQ(send.scheduleStart(), "");  // midnight is stored as the empty text
    EXPECT_EQ(send.scheduleEnd(), "22时5分");
    const ScheduleFile stored = readScheduleFile(home / "config.ini");
    EXPECT_EQ(stored.start, "");
    EXPECT_EQ(stored.end, "22时5分");
    EXPECT_TRUE(stored.greetingsOn);
    EXPECT_EQ(stored.openingLine, "第一行\r\n第二行\r\n");
    EXPECT_EQ(stored.closingLine, "晚安");
    EXPECT_NE(scheduleFileText().find("[开始时间]\r\n开始时间=\r\n"), std::string::npos);
    const auto lines = logLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "正在保存设置！");
    EXPECT_EQ(lines.back(), "保存设置成功！");
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, "保存设置成功！");
    EXPECT_EQ(dialogs.shown()[0].caption, "友情提醒");

    // Greetings off: the flag flips, the lines stay for later.
    form.setChecked(ctl::选择框_定时尾巴, false);
    form.setText(ctl::编辑框_定时开始语, "改了");
    sched.save();
    const ScheduleFile again = readScheduleFile(home / "config.ini");
    EXPECT_FALSE(again.greetingsOn);
    EXPECT_NE(scheduleFileText().find("尾巴=假"), std::string::npos);
    EXPECT_EQ(again.openingLine, "第一行\r\n第二行\r\n");
}

TEST_F(ScheduleWindowTest, SavingOnAFirstStartMakesTheFolderAndReadsBackAfterARestart) {
    const std::filesystem::path file = home / "data" / "config.ini";
    {
        SendController& send = make();
        Schedule sched(form, log, dialogs, clock, file, send, deliveryLock, &chat,
                       [](std::function<void()>) {});
        form.setText(ctl::日期框_定时开始, "08:00:00");
        form.setText(ctl::日期框_定时结束, "22:30:00");
        sched.save();
        EXPECT_EQ(logLines().back(), "保存设置成功！");
    }
    form::FormModel restarted;
    form::ScriptedDialogs boxes;
    SendController send(restarted, log, boxes, clock, {});
    Schedule sched(restarted, log, boxes, clock, file, send, deliveryLock, &chat,
                   [](std::function<void()>) {});
    sched.openWindow();
    EXPECT_EQ(restarted.text(ctl::日期框_定时开始), "08:00:00");
    EXPECT_EQ(restarted.text(ctl::日期框_定时结束), "22:30:00");
}

TEST_F(ScheduleWindowTest, AFailedSaveSaysSoAndNamesTheFile) {
    // A file where the folder should be: nothing can be written there.
    ASSERT_TRUE(writeFileAtomic(home / "data", "not a folder"));
    const std::filesystem::path file = home / "data" / "config.ini";
    SendController& send = make();
    Schedule sched(form, log, dialogs, clock, file, send, deliveryLock, &chat,
                   [](std::function<void()>) {});
    sched.save();
    const std::string failure = "保存设置失败，无法写入文件：" + file.string();
    EXPECT_EQ(logLines().back(), failure);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, failure);
}

TEST(ScheduleTimes, TimeOfDayTextUsesTheShortestSystemForm) {
    const struct {
        int h, m, s;
        const char* text;
    } cases[] = {
        {8, 30, 0, "8时30分"},  {22, 0, 0, "22时"},    {0, 0, 0, ""},
        {8, 0, 5, "8时0分5秒"}, {0, 30, 0, "0时30分"}, {23, 59, 59, "23时59分59秒"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(timeOfDayText(c.h, c.m, c.s), c.text);
        EXPECT_EQ(secondsOfTimeOfDay(c.text), c.h * 3600 + c.m * 60 + c.s) << c.text;
    }
}

TEST(ScheduleTimes, WindowTestIsToTheSecond) {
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

}  // namespace
}  // namespace velmora::broadcast
