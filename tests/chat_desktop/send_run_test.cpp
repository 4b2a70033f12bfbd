// A whole send-loop run on the X server: the real controller, worker and
// delivery lock deliver into the stand-in's WeChat chats and QQ group; only
// the conversion is scripted.

#include <mutex>
#include <string>
#include <vector>

#include "../broadcast/send_fixture.h"
#include "chat_desktop_fixture.h"
#include "velmora/broadcast/rows.h"
#include "velmora/broadcast/send_loop.h"

namespace velmora::delivery {
namespace {

using namespace testing_support;
namespace scripted = broadcast::testing_support;

constexpr const char* kQQTitle = "测试群 vs 3";
const std::string kWeChatText = "好价 https://s.example/a";
const std::string kQQText = "QQ好价 https://s.example/a";
const std::string kPictureUrl = "https://img.example/a.png";

// Exec= of a desktop entry, every argument quoted.
std::string execLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& a : argv)
        line += (line.empty() ? "\"" : " \"") + a + "\"";
    return line;
}

// The run's log with the empty queue's line, repeated once per pause, said once.
Lines withoutRepeats(const Lines& lines) {
    Lines out;
    for (const std::string& l : lines) {
        if (out.empty() || out.back() != l)
            out.push_back(l);
    }
    return out;
}

TEST_F(ChatDesktopTest, SendRunTakesThePendingOffersToEveryGroupWithTails) {
    startClient({"--chat", "群A", "--chat", "群B", "--qq", kQQTitle, "--wechat"});
    ASSERT_NE(awaitWindow("WeChatMainWndForPC", "微信"), 0u);
    ASSERT_NE(awaitWindow("TXGuiFoundation", kQQTitle), 0u);
    fs::create_directories(folder / "QQGroup");
    ASSERT_TRUE(writeFileAtomic(
        folder / "QQGroup" / "测试群.desktop",
        "[Desktop Entry]\nType=Application\nExec=" +
            execLine({VELMORA_FAKE_CHAT, "--transcript", transcript.string(), "--qq", kQQTitle}) +
            "\n"));
    runOnWorker([&] { groups.refreshWeChatGroups(); });
    groups.refreshQQGroups();
    form::ListModel& weChat = form.list(ctl::超级列表框_微信群_模拟);
    form::ListModel& qq = form.list(ctl::超级列表框_QQ群_模拟);
    ASSERT_EQ(weChat.rowCount(), 2u);
    ASSERT_EQ(qq.rowCount(), 1u);

    // Tails every second message: 群A and the QQ group are one message short of theirs.
    form.setChecked(ctl::选择框_QQ群发送, true);
    form.setChecked(ctl::选择框_自定义尾巴, true);
    form.setText(ctl::编辑框_尾巴间隔条数, "2");
    form.setText(ctl::编辑框_尾巴内容, "尾巴");
    form.setText(ctl::编辑框_图文间隔, "0");
    form.setItems(ctl::组合框_微信推广位, {{"推广位", 1}});
    form.setSelection(ctl::组合框_微信推广位, 0);
    const std::string first = groupCell(ctl::超级列表框_微信群_模拟, 0, broadcast::kGroupName);
    const std::string second = groupCell(ctl::超级列表框_微信群_模拟, 1, broadcast::kGroupName);
    const std::string tailed = "群A";
    weChat.setCell(weChat.idAt(first == tailed ? 0 : 1), broadcast::kGroupSentCount, "1");
    qq.setCell(qq.idAt(0), broadcast::kGroupSentCount, "1");

    broadcast::appendPending(form, "好价 A", broadcast::kKindCollected);
    broadcast::appendPending(form, "重复 B", broadcast::kKindCollected);
    conversion::ConversionResult converted;
    converted.wechatText = kWeChatText;
    converted.qqText = kQQText;
    converted.pictureUrl = kPictureUrl;
    converted.itemRecord = "itemId=a";
    scripted::FakeConverter converter;
    converter.script = {{"转化成功", converted, ""}, {"重复商品", {}, ""}};
    scripted::FakeSession session;

    std::mutex seenMutex;
    Lines reports;
    Lines fetched;
    broadcast::SendServices services;
    services.converter = &converter;
    services.session = &session;
    services.delivery = &chat;
    services.deliveryLock = &lock;
    services.qqTargets = &qqTargets;
    services.report = [&](broadcast::ReportChannel channel, std::string_view group,
                          std::string_view record) {
        std::lock_guard guard(seenMutex);
        reports.push_back(std::string(channel == broadcast::ReportChannel::WeChat ? "wx " : "qq ") +
                          std::string(group) + " " + std::string(record));
    };
    services.fetchPicture = [&](const std::string& url) {
        std::lock_guard guard(seenMutex);
        fetched.push_back(url);
        return picture;
    };
    services.scheduleFile = folder / "config.ini";
    BriefClock brief;
    broadcast::SendController send(form, log, dialogs, brief, std::move(services));

    send.onStartClicked();
    const bool drained = pumpUntil(
        [&] {
            const Lines lines = logLines();
            return std::ranges::find(lines, "没有可发送的商品啦！") != lines.end();
        },
        std::chrono::seconds(60));
    // Stopped whatever happened, and waited for while the clipboard is
    // served: the worker may be in the middle of a delivery.
    if (send.state() != broadcast::SendState::Idle)
        send.onStartClicked();
    runOnWorker([&] { send.waitForEndedWorker(); });
    ASSERT_TRUE(drained) << ::testing::PrintToString(logLines());

    const auto weChatMessages = [&](const std::string& group) {
        Lines out = {"message\t" + group + "\t" + pictureMark,
                     "message\t" + group + "\t" + kWeChatText};
        if (group == tailed)
            out.push_back("message\t" + group + "\t尾巴");
        return out;
    };
    Lines expected = weChatMessages(first);
    for (const std::string& line : weChatMessages(second))
        expected.push_back(line);
    expected.push_back(std::string("message\t") + kQQTitle + "\t" + pictureMark + "\\r\\n" +
                       kQQText);
    expected.push_back(std::string("message\t") + kQQTitle + "\t尾巴");
    awaitMessages(expected.size());
    EXPECT_EQ(messages(), expected);

    EXPECT_EQ(
        groupCell(ctl::超级列表框_微信群_模拟, first == tailed ? 0 : 1, broadcast::kGroupSentCount),
        "2");
    EXPECT_EQ(
        groupCell(ctl::超级列表框_微信群_模拟, first == tailed ? 1 : 0, broadcast::kGroupSentCount),
        "1");
    EXPECT_EQ(groupCell(ctl::超级列表框_QQ群_模拟, 0, broadcast::kGroupSentCount), "2");

    EXPECT_EQ(form.list(ctl::超级列表框_待推送列表).rowCount(), 0u);
    const form::ListModel& sent = form.list(ctl::超级列表框_已推送列表);
    ASSERT_EQ(sent.rowCount(), 2u);
    EXPECT_EQ(sent.rowAt(0)->cells, (Lines{"1", "好价 A", "采集", kWeChatText, kQQText, kPictureUrl,
                                           "2", "1", "已发", "转化成功"}));
    EXPECT_EQ(sent.rowAt(1)->cells,
              (Lines{"2", "重复 B", "采集", "", "", "", "0", "0", "未发", "重复商品"}));

    EXPECT_EQ(converter.calls, (Lines{"好价 A|1|采集", "重复 B|1|采集"}));
    EXPECT_EQ(fetched, Lines{kPictureUrl});
    EXPECT_EQ(reports, (Lines{"wx " + first + " itemId=a", "wx " + second + " itemId=a",
                              "qq 测试群 itemId=a"}));
    EXPECT_EQ(withoutRepeats(logLines()),
              (Lines{"开始群发订单...", "微信群【" + first + "】发送完成！",
                     "微信群【" + second + "】发送完成！", "QQ群【测试群】发送完成！",
                     "没有可发送的商品啦！", "已停止发送！"}));
}

}  // namespace
}  // namespace velmora::delivery
