// The send loop delivering to QQ groups through the OneBot stand-in: one
// send_group_msg per group per offer, picture and text in one message, and
// the reports, counters and sent rows as with window delivery.
#include <gtest/gtest.h>

#include "../broadcast/send_fixture.h"
#include "onebot_support.h"
#include "velmora/delivery/onebot_chat_delivery.h"

namespace velmora::broadcast {
namespace {

using namespace testing_support;

class OneBotSendTest : public SendLoopTest {
  protected:
    OneBotSendTest() { stub.stub.setGroups({{123, "一群"}, {4000000001, "三群"}}); }
    // The worker ends before the delivery it uses goes.
    ~OneBotSendTest() override { controller.reset(); }

    SendController& makeOneBot() {
        SendServices s;
        s.converter = &converter;
        s.session = &session;
        s.delivery = &routed;
        s.deliveryLock = &deliveryLock;
        s.qqTargets = &qqTargets;
        s.report = [this](ReportChannel channel, std::string_view group, std::string_view record) {
            std::lock_guard lock(reportMutex);
            reports.push_back(std::string(channel == ReportChannel::WeChat ? "wx " : "qq ") +
                              std::string(group) + " " + std::string(record));
        };
        s.fetchPicture = [](const std::string& url) {
            return url.empty() ? Bytes() : Bytes("\x89PNG\r\n\x1a\n-") + url;
        };
        s.scheduleFile = home / "config.ini";
        controller = std::make_unique<SendController>(form, log, dialogs, clock, std::move(s));
        return *controller;
    }

    onebot::testing::Stub stub;
    VirtualClock backoff;
    onebot::OneBotClient client{onebot::testing::settingsFor(stub.stub.port()), backoff};
    delivery::OneBotChatDelivery routed{chat, client, log};
};

TEST_F(OneBotSendTest, EachOfferIsOneSendGroupMsgPerGroup) {
    ASSERT_TRUE(stub.started);
    form.setChecked(ctl::选择框_微信群发送, false);
    form.setChecked(ctl::选择框_QQ群发送, true);
    form.setChecked(ctl::选择框_发完关闭群, true);  // no chat window to close: changes nothing
    form.setText(ctl::编辑框_群消息间隔, "0");
    form.setText(ctl::编辑框_单条间隔, "1");
    form.setChecked(ctl::选择框_自定义尾巴, true);
    form.setText(ctl::编辑框_尾巴间隔条数, "2");
    form.setText(ctl::编辑框_尾巴内容, "尾巴");
    addQQGroup("一群", delivery::oneBotTarget(123));
    addQQGroup("三群", delivery::oneBotTarget(4000000001));
    appendPending(form, "offer-a", kKindCollected);
    appendPending(form, "offer-b", kKindMonitor);
    converter.script = {{"转化成功", converted("a"), ""}, {"转化成功", converted("b"), ""}};
    makeOneBot().onStartClicked();

    ASSERT_TRUE(settledAfter(1));
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(settledAfter(2));

    const auto sends = stub.calls("send_group_msg");
    // Per offer one message per group, then after the 2nd message each group's tail.
    ASSERT_EQ(sends.size(), 6u);
    const struct {
        std::int64_t group;
        const char* text;
        const char* picture;  // "" for a text-only line
    } expected[] = {{123, "\nQ-a", "http://pic/a"},       {4000000001, "\nQ-a", "http://pic/a"},
                    {123, "\nQ-b", "http://pic/b"},       {123, "尾巴", ""},
                    {4000000001, "\nQ-b", "http://pic/b"}, {4000000001, "尾巴", ""}};
    for (std::size_t i = 0; i < sends.size(); ++i) {
        const auto& params = sends[i]["params"];
        EXPECT_EQ(params["group_id"], expected[i].group) << i;
        const auto& message = params["message"];
        if (*expected[i].picture == '\0') {
            ASSERT_EQ(message.size(), 1u) << i;
            EXPECT_EQ(message[0]["data"]["text"], expected[i].text) << i;
            continue;
        }
        ASSERT_EQ(message.size(), 2u) << i;
        const std::string file = message[0]["data"]["file"];
        ASSERT_TRUE(file.starts_with("base64://")) << file;
        EXPECT_EQ(onebot::testing::base64Decode(file.substr(9)),
                  "\x89PNG\r\n\x1a\n-" + std::string(expected[i].picture));
        EXPECT_EQ(message[1]["data"]["text"], expected[i].text) << i;
    }
    EXPECT_TRUE(chat.all().empty());  // nothing went to a window
    EXPECT_EQ(reports, (std::vector<std::string>{"qq 一群 itemId=a", "qq 三群 itemId=a",
                                                 "qq 一群 itemId=b", "qq 三群 itemId=b"}));
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(sentRow(i)[kSentQqCount], "2");
        EXPECT_EQ(sentRow(i)[kSentSendState], "已发");
    }
    EXPECT_EQ(form.list(ctl::超级列表框_QQ群_模拟).rowAt(1)->cells[kGroupSentCount], "2");
    EXPECT_EQ(logCount("QQ群【三群】发送完成！"), 2u);
}

TEST_F(OneBotSendTest, AFailedSendIsLoggedInTheHostsWordsAndTheLoopGoesOn) {
    ASSERT_TRUE(stub.started);
    form.setChecked(ctl::选择框_微信群发送, false);
    form.setChecked(ctl::选择框_QQ群发送, true);
    form.setText(ctl::编辑框_群消息间隔, "0");
    addQQGroup("没了", delivery::oneBotTarget(555));
    addQQGroup("窗口群", "qq://window");  // listed by shortcut: still the window delivery
    addQQGroup("一群", delivery::oneBotTarget(123));
    appendPending(form, "offer", kKindCollected);
    converter.script = {{"转化成功", converted("x"), ""}};
    makeOneBot().onStartClicked();

    ASSERT_TRUE(settledAfter(1));
    EXPECT_EQ(stub.calls("send_group_msg").size(), 2u);
    EXPECT_EQ(logCount("OneBot发送失败：群555 retcode=100 GROUP_NOT_FOUND 群不存在"), 1u);
    ASSERT_EQ(chat.all().size(), 1u);
    EXPECT_TRUE(chat.all()[0].starts_with("qq qq://window Q-x")) << chat.all()[0];
    EXPECT_EQ(sentRow(0)[kSentQqCount], "3");
    EXPECT_EQ(logCount("QQ群【一群】发送完成！"), 1u);
}

}  // namespace
}  // namespace velmora::broadcast
