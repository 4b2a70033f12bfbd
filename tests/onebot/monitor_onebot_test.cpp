// The console's OneBot source against the stand-in over a real socket.
#include <gtest/gtest.h>

#include "onebot_support.h"
#include "velmora/broadcast/records.h"
#include "velmora/form/dialogs.h"
#include "velmora/form/operation_log.h"
#include "velmora/monitor/monitor_console.h"
#include "velmora/platform/shell.h"

namespace velmora::monitor {
namespace {

using namespace std::chrono_literals;
using onebot::testing::eventually;
using onebot::testing::settingsFor;
using onebot::testing::Stub;

const std::string kOffer =
    "纯棉T恤 https://shop.m.taobao.com/shop/coupon.htm?activityId=act1 "
    "https://item.taobao.com/item.htm?id=520001";

MonitorSettings hosts() {
    MonitorSettings s;
    s.shopMobileHost = "shop.m.taobao.com";
    s.clickHost = "s.click.taobao.com";
    s.mallItemHost = "detail.tmall.com";
    s.itemHost = "item.taobao.com";
    return s;
}

std::string event(std::int64_t group, std::int64_t user, const nlohmann::json& message) {
    return nlohmann::json{{"group_id", group}, {"user_id", user}, {"message", message}}.dump();
}

struct OneBotConsole {
    explicit OneBotConsole(std::uint16_t port, std::string token = onebot::testing::kToken)
        : log(form, clock),
          client(settingsFor(port, std::move(token)), backoffClock),
          console(form, log, dialogs, shell, hosts(), &client) {
        form.setChecked(ctl::单选框_OneBot监控, true);
    }
    std::size_t rows(form::ControlId list) const { return form.list(list).rowCount(); }
    std::string cell(form::ControlId list, std::size_t row, std::size_t column) const {
        const auto r = form.list(list).rowAt(row);
        return r && column < r->cells.size() ? r->cells[column] : std::string();
    }
    // Ticks the group table's row for the group, with its sender.
    void watch(const std::string& group, const std::string& sender = "") {
        form::ListModel& table = form.list(ctl::超级列表框_群对接);
        for (const form::Row& r : table.rows()) {
            if (r.cells[2] == group) {
                table.setChecked(r.id, true);
                table.setCell(r.id, 3, sender);
            }
        }
    }
    void fillTable() {
        console.refreshGroupList();
        ASSERT_TRUE(eventually([&] { return rows(ctl::超级列表框_群对接) == 2; }));
        ASSERT_TRUE(eventually([&] { return !console.fetchingGroupList(); }));
    }

    form::FormModel form;
    VirtualClock clock;
    VirtualClock backoffClock{{}, VirtualClock::Mode::Manual};
    form::OperationLog log;
    form::ScriptedDialogs dialogs;
    platform::SimulatedShell shell;
    onebot::OneBotClient client;
    MonitorConsole console;
};

TEST(MonitorOneBot, GroupListFillsTheTableNumberedInOrder) {
    Stub s;
    ASSERT_TRUE(s.started);
    OneBotConsole w(s.stub.port());
    w.form.list(ctl::超级列表框_群对接).appendNumbered({"", "旧群", "1", ""});
    w.fillTable();
    EXPECT_EQ(w.cell(ctl::超级列表框_群对接, 0, 0), "1");
    EXPECT_EQ(w.cell(ctl::超级列表框_群对接, 0, 1), "一群");
    EXPECT_EQ(w.cell(ctl::超级列表框_群对接, 0, 2), "123");
    EXPECT_EQ(w.cell(ctl::超级列表框_群对接, 1, 0), "2");
    EXPECT_EQ(w.cell(ctl::超级列表框_群对接, 1, 2), "4000000001");
    EXPECT_TRUE(w.form.enabled(ctl::按钮_开始对接));
    EXPECT_EQ(w.form.caption(ctl::标签_OneBot状态), "已连接");
    EXPECT_EQ(s.calls("get_group_list").size(), 1u);
}

TEST(MonitorOneBot, OnlyWatchedGroupsAndTheirSendersReachTheLists) {
    Stub s;
    ASSERT_TRUE(s.started);
    OneBotConsole w(s.stub.port());
    w.fillTable();
    w.watch("123");
    w.watch("4000000001", "789");
    w.form.setChecked(ctl::选择框_群对接自动推送, true);
    w.console.toggleMonitoring();
    ASSERT_TRUE(eventually([&] { return s.stub.connections() == 1; }));
    EXPECT_EQ(w.form.caption(ctl::标签_链接状态), "监控成功");

    const nlohmann::json segments = nlohmann::json::array(
        {{{"type", "image"}, {"data", {{"file", "ABC.jpg"}}}},
         {{"type", "text"}, {"data", {{"text", kOffer}}}}});
    // Not relayed: an unwatched group, another member, an anonymous member
    // where a sender is named, a message without a coupon-page link.
    s.stub.emitGroupMessage(event(456, 789, kOffer));
    s.stub.emitGroupMessage(event(4000000001, 111, kOffer));
    s.stub.emitGroupMessage(nlohmann::json{{"group_id", 4000000001},
                                           {"user_id", 80000000},
                                           {"anonymous", {{"id", 1}, {"name", "匿名"}}},
                                           {"message", kOffer}}
                                .dump());
    s.stub.emitGroupMessage(event(123, 5, "https://item.taobao.com/item.htm?id=1"));
    // Relayed: the named sender in the 64-bit group (segments), any member of 123.
    s.stub.emitGroupMessage(event(4000000001, 789, segments));
    s.stub.emitGroupMessage(event(123, 5, "[CQ:image,file=x.jpg]" + kOffer));

    ASSERT_TRUE(eventually([&] { return w.rows(ctl::超级列表框_群监控) == 2; }));
    std::this_thread::sleep_for(100ms);  // anything still on the way would arrive now
    ASSERT_EQ(w.rows(ctl::超级列表框_群监控), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(w.cell(ctl::超级列表框_群监控, i, broadcast::kSourceOfferText), kOffer);
        EXPECT_EQ(w.cell(ctl::超级列表框_群监控, i, broadcast::kSourcePushState), "已推");
        EXPECT_EQ(w.cell(ctl::超级列表框_待推送列表, i, broadcast::kPendingOfferText), kOffer);
        EXPECT_EQ(w.cell(ctl::超级列表框_待推送列表, i, broadcast::kPendingSourceKind), "监控");
    }

    // After "断开" nothing more is taken.
    w.console.toggleMonitoring();
    s.stub.emitGroupMessage(event(123, 5, kOffer));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(w.rows(ctl::超级列表框_群监控), 2u);
}

TEST(MonitorOneBot, WithoutTheTransferBoxOnlyAMonitorRow) {
    Stub s;
    ASSERT_TRUE(s.started);
    OneBotConsole w(s.stub.port());
    w.fillTable();
    w.watch("123");
    w.form.setChecked(ctl::选择框_群对接自动推送, false);
    w.console.toggleMonitoring();
    ASSERT_TRUE(eventually([&] { return s.stub.connections() == 1; }));
    s.stub.emitGroupMessage(event(123, 5, kOffer));
    ASSERT_TRUE(eventually([&] { return w.rows(ctl::超级列表框_群监控) == 1; }));
    EXPECT_EQ(w.cell(ctl::超级列表框_群监控, 0, broadcast::kSourcePushState), "未推");
    EXPECT_EQ(w.rows(ctl::超级列表框_待推送列表), 0u);
}

TEST(MonitorOneBot, AWrongTokenIsRefusedAndTheLabelSaysSo) {
    Stub s;
    ASSERT_TRUE(s.started);
    OneBotConsole w(s.stub.port(), "wrong");
    w.console.refreshGroupList();
    ASSERT_TRUE(eventually([&] { return !w.console.fetchingGroupList(); }));
    EXPECT_EQ(w.form.caption(ctl::标签_OneBot状态), "令牌错误");
    EXPECT_EQ(s.stub.refusals(), 1);
    EXPECT_EQ(w.rows(ctl::超级列表框_群对接), 0u);
    EXPECT_NE(w.form.text(ctl::编辑框_运行日志).find("OneBot获取群列表失败"), std::string::npos);
    EXPECT_EQ(w.form.text(ctl::编辑框_运行日志).find(onebot::testing::kToken), std::string::npos);
}

TEST(MonitorOneBot, MonitoringReconnectsAfterTheHostRestarts) {
    Stub s;
    ASSERT_TRUE(s.started);
    const std::uint16_t port = s.stub.port();
    OneBotConsole w(port);
    w.fillTable();
    w.watch("123");
    w.console.toggleMonitoring();
    ASSERT_TRUE(eventually([&] { return s.stub.connections() == 1; }));

    s.stub.stop();
    ASSERT_TRUE(w.backoffClock.awaitSleepers(1));
    EXPECT_EQ(w.form.caption(ctl::标签_OneBot状态), "连接失败");
    ASSERT_TRUE(s.stub.start(port, onebot::testing::kToken));
    w.backoffClock.advance(1s);
    ASSERT_TRUE(eventually([&] { return s.stub.connections() == 1; }));
    ASSERT_TRUE(eventually([&] { return w.form.caption(ctl::标签_OneBot状态) == "已连接"; }));

    s.stub.emitGroupMessage(event(123, 5, kOffer));
    ASSERT_TRUE(eventually([&] { return w.rows(ctl::超级列表框_群监控) == 1; }));
    w.console.toggleMonitoring();
}

}  // namespace
}  // namespace velmora::monitor
