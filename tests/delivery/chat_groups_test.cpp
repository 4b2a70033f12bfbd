#include "velmora/delivery/chat_groups.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "../onebot/onebot_support.h"
#include "delivery_fixture.h"
#include "velmora/broadcast/records.h"
#include "velmora/common/files.h"
#include "velmora/common/text_ops.h"
#include "velmora/platform/shortcut.h"

namespace velmora::delivery {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

class ChatGroupsTest : public DeliveryFixture {
  protected:
    static fs::path makeHome() {
        std::string name = (fs::temp_directory_path() / "velmora-groups-XXXXXX").string();
        return ::mkdtemp(name.data());
    }
    ~ChatGroupsTest() override {
        lock.endWindowTask();
        std::error_code ec;
        fs::remove_all(home, ec);
    }

    Rows rows(form::ControlId list) const {
        Rows out;
        for (const form::Row& r : form.list(list).rows())
            out.push_back(r.cells);
        return out;
    }

    void addShortcut(const std::string& fileName, std::string_view bytes) {
        fs::create_directories(home / "QQGroup");
        ASSERT_TRUE(writeFileAtomic(home / "QQGroup" / fileName, bytes));
    }

    static std::string desktopEntry(std::string_view exec) {
        return "[Desktop Entry]\nType=Application\nExec=" + std::string(exec) + "\n";
    }

    // What row i (1-based) would start.
    std::vector<std::string> startedBy(std::size_t i) const {
        return platform::splitCommandLine(qqTargets.targetAt(form, i));
    }

    fs::path home = makeHome();
    form::ScriptedDialogs dialogs;
    broadcast::DeliveryLock lock;
    broadcast::QQShortcutTargets qqTargets;
    ChatGroups groups{form, dialogs, lock, qqTargets, chat, clock, home / "QQGroup"};
};

TEST_F(ChatGroupsTest, WeChatNotRunningShowsTheBoxAndKeepsTheList) {
    form::ListModel& list = form.list(ctl::超级列表框_微信群_模拟);
    list.append({"1", "群A", "", "7"});
    open("ChatWnd", "群B");
    groups.refreshWeChatGroups();
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, "未登录电脑端微信！");
    EXPECT_EQ(rows(ctl::超级列表框_微信群_模拟), (Rows{{"1", "群A", "", "7"}}));
}

TEST_F(ChatGroupsTest, RefreshListsTheOpenChatWindowsFrontToBackWithFreshCounts) {
    form.list(ctl::超级列表框_微信群_模拟).append({"1", "旧群", "123", "9"});
    open("WeChatMainWndForPC", "微信");
    const Handle a = open("ChatWnd", "群A");
    std::string longTitle;
    for (int i = 0; i < 300; ++i)
        longTitle += "长";
    const Handle b = open("ChatWnd", longTitle);
    open("Notepad", "记事本");
    const Handle c = open("ChatWnd", "群C");

    groups.refreshWeChatGroups();
    EXPECT_EQ(rows(ctl::超级列表框_微信群_模拟),
              (Rows{{"1", "群C", handleText(c), "0"},
                    {"2", longTitle.substr(0, 255 * 3), handleText(b), "0"},
                    {"3", "群A", handleText(a), "0"}}));
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_TRUE(desktop.transcript().empty()) << "unticked: nothing is reopened";
}

TEST_F(ChatGroupsTest, SavedGroupsWithoutAWindowAreSearchedForBeforeTheListIsRebuilt) {
    form.setChecked(ctl::选择框_保存微信群列表, true);
    form::ListModel& list = form.list(ctl::超级列表框_微信群_模拟);
    for (const char* name : {"群A", "群B", "", "群C"})
        list.append({"", name, "", ""});
    open("WeChatMainWndForPC", "微信");
    const Handle a = open("ChatWnd", "群A");

    groups.refreshWeChatGroups();
    std::vector<std::string> searched;
    for (const auto& s : desktop.transcript()) {
        if (s.pasted)
            searched.push_back(s.pasted->data);
    }
    EXPECT_EQ(searched, (std::vector<std::string>{"群B", "群C"}));
    // Two searches of 4 s, each followed by 3 s for the chat to open.
    EXPECT_EQ(clock.totalSlept(), Milliseconds(14000));
    // WeChat (simulated) opened neither, so only the open chat is listed.
    EXPECT_EQ(rows(ctl::超级列表框_微信群_模拟), (Rows{{"1", "群A", handleText(a), "0"}}));
}

TEST_F(ChatGroupsTest, WithoutADisplayTheRefreshLogsAndLeavesTheList) {
    form.list(ctl::超级列表框_微信群_模拟).append({"1", "群A", "", "7"});
    desktop.makeUnavailable("没有 X 显示");
    groups.refreshWeChatGroups();
    groups.refreshWeChatGroups();
    EXPECT_EQ(countOccurrences(form.text(ctl::编辑框_运行日志), "没有 X 显示"), 1u);
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_EQ(rows(ctl::超级列表框_微信群_模拟).size(), 1u);
}

TEST_F(ChatGroupsTest, TheButtonRunsTheRefreshAsOneWindowTaskAndIgnoresASecondClick) {
    form.setChecked(ctl::选择框_保存微信群列表, true);
    form.list(ctl::超级列表框_微信群_模拟).append({"1", "群B", "", ""});
    open("WeChatMainWndForPC", "微信");
    form::EventRouter router;
    groups.registerHandlers(router);
    clock.setMode(VirtualClock::Mode::Manual);

    router.fire(ctl::按钮_微信_模拟取群列表);
    ASSERT_TRUE(clock.awaitSleepers(1));
    EXPECT_FALSE(groups.startWeChatRefresh());
    EXPECT_FALSE(groups.submitQQRefresh());
    while (lock.windowWorkInProgress()) {
        if (clock.awaitSleepers(1, std::chrono::milliseconds(20)))
            clock.advance(Milliseconds(5000));
    }
    EXPECT_TRUE(rows(ctl::超级列表框_微信群_模拟).empty());
}

TEST_F(ChatGroupsTest, QQRefreshListsShortcutsByNameWithTheirCommandLines) {
    const fs::path seeds = fs::path(VELMORA_SOURCE_DIR) / "fuzz/seeds/shortcut_fuzz";
    Bytes link;
    ASSERT_TRUE(readFileBytes(seeds / "local_gbk_args.lnk", link));
    addShortcut("群B.LNK", link);
    addShortcut("群A.desktop", desktopEntry("\"/opt/QQ Group/qq\" --group 111 %U"));
    addShortcut("群C.lnk", "not a link");
    addShortcut("说明.txt", "x");
    fs::create_directories(home / "QQGroup" / "子目录.lnk");

    groups.refreshQQGroups();
    EXPECT_EQ(rows(ctl::超级列表框_QQ群_模拟),
              (Rows{{"1", "群A", "", "0"}, {"2", "群B", "", "0"}, {"3", "群C", "", "0"}}));
    EXPECT_EQ(startedBy(1), (std::vector<std::string>{"/opt/QQ Group/qq", "--group", "111"}));
    EXPECT_EQ(startedBy(2),
              (std::vector<std::string>{"C:\\Program Files\\Tencent\\QQ\\Bin\\QQScLauncher.exe",
                                        "/uin:10001", "/groupcode:组 一"}));
    EXPECT_EQ(qqTargets.targetAt(form, 3), "") << "an unreadable shortcut runs nothing";
}

TEST_F(ChatGroupsTest, QQRefreshRenumbersRowsAndTargetsTogetherAndResetsCounts) {
    addShortcut("群B.desktop", desktopEntry("qq --group B"));
    addShortcut("群D.desktop", desktopEntry("qq --group D"));
    groups.refreshQQGroups();
    const Rows first = rows(ctl::超级列表框_QQ群_模拟);
    groups.refreshQQGroups();
    EXPECT_EQ(rows(ctl::超级列表框_QQ群_模拟), first);
    EXPECT_EQ(startedBy(2), (std::vector<std::string>{"qq", "--group", "D"}));

    form::ListModel& list = form.list(ctl::超级列表框_QQ群_模拟);
    list.setCell(list.idAt(0), broadcast::kGroupSentCount, "5");
    addShortcut("群C.desktop", desktopEntry("qq --group C"));
    groups.refreshQQGroups();
    EXPECT_EQ(rows(ctl::超级列表框_QQ群_模拟),
              (Rows{{"1", "群B", "", "0"}, {"2", "群C", "", "0"}, {"3", "群D", "", "0"}}));
    for (const auto& [i, group] : {std::pair{1, "B"}, {2, "C"}, {3, "D"}})
        EXPECT_EQ(startedBy(i), (std::vector<std::string>{"qq", "--group", group}));
    EXPECT_EQ(qqTargets.size(), 3u);
}

TEST_F(ChatGroupsTest, QQButtonsRebuildUnderTheLockAndOpenTheFolder) {
    addShortcut("群A.desktop", desktopEntry("qq"));
    fs::remove_all(home / "QQGroup" / "群A.desktop");
    form.list(ctl::超级列表框_QQ群_模拟).append({"1", "旧", "", "3"});
    form::EventRouter router;
    groups.registerHandlers(router);
    router.fire(ctl::按钮_QQ_模拟取群列表);
    lock.runAndWait([] {});  // after the refresh handed over before it
    EXPECT_TRUE(rows(ctl::超级列表框_QQ群_模拟).empty()) << "an empty folder gives an empty list";

    fs::remove_all(home / "QQGroup");
    router.fire(ctl::按钮_QQ_打开文件夹);
    EXPECT_EQ(shell.opened, (std::vector<std::string>{(home / "QQGroup").string()}));
    EXPECT_TRUE(fs::is_directory(home / "QQGroup"));
}

// With OneBot chosen, 取群列表 asks the host (a window task) and each row's
// target names the group for the OneBot delivery; a failed call keeps the list.
TEST_F(ChatGroupsTest, OneBotRefreshListsTheAccountsGroups) {
    onebot::testing::Stub s;
    ASSERT_TRUE(s.started);
    VirtualClock backoff;
    onebot::OneBotClient client(onebot::testing::settingsFor(s.stub.port()), backoff);
    groups.setOneBot(&client, &log);
    form.setChecked(ctl::单选框_QQ_OneBot发送, true);
    form.list(ctl::超级列表框_QQ群_模拟).appendNumbered({"", "旧", "", "7"});

    ASSERT_TRUE(groups.submitQQRefresh());
    lock.waitForWindowTask();
    EXPECT_EQ(rows(ctl::超级列表框_QQ群_模拟),
              (Rows{{"1", "一群", "", "0"}, {"2", "三群", "", "0"}}));
    EXPECT_EQ(qqTargets.targetAt(form, 1), "onebot:123");
    EXPECT_EQ(qqTargets.targetAt(form, 2), "onebot:4000000001");

    s.stub.stop();
    ASSERT_TRUE(groups.submitQQRefresh());
    lock.waitForWindowTask();
    EXPECT_EQ(form.list(ctl::超级列表框_QQ群_模拟).rowCount(), 2u);
    EXPECT_NE(form.text(ctl::编辑框_运行日志).find("OneBot获取群列表失败"), std::string::npos);
}

}  // namespace
}  // namespace velmora::delivery
