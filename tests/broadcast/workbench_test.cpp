#include "velmora/broadcast/workbench.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "send_fixture.h"
#include "velmora/platform/clipboard.h"

namespace velmora::broadcast {
namespace {

using namespace testing_support;

class WorkbenchTest : public testing::Test {
  protected:
    WorkbenchTest() : log(form, clock) {
        WorkbenchServices s;
        s.converter = &converter;
        s.chat = &chat;
        s.checkSession = [this] { return alive; };
        s.deliveryLock = &deliveryLock;
        s.qqTargets = &qqTargets;
        s.clipboard = &clipboard;
        s.showPage = [this](int page) { shownPage = page; };
        s.fetchPicture = [](const std::string& url) { return url.empty() ? "" : "PIC:" + url; };
        bench = std::make_unique<Workbench>(form, log, dialogs, clock, std::move(s));
        bench->registerHandlers(router);
        form.setText(ctl::编辑框_PID, "mm_1_2_3");
    }

    void convert(const std::string& offer) {
        form.setText(ctl::编辑框_单品信息, offer);
        router.fire(ctl::按钮_单品转换);
        bench->waitForConversion();
    }
    std::vector<std::string> boxes() const {
        std::vector<std::string> texts;
        for (const auto& b : dialogs.shown())
            texts.push_back(b.text);
        return texts;
    }
    std::string log_text() const { return form.text(ctl::编辑框_运行日志); }

    VirtualClock clock;
    form::FormModel form;
    form::OperationLog log;
    form::ScriptedDialogs dialogs;
    form::EventRouter router;
    FakeConverter converter;
    FakeDelivery chat;
    DeliveryLock deliveryLock;
    QQShortcutTargets qqTargets;
    platform::SimulatedClipboard clipboard;
    bool alive = true;
    int shownPage = -1;
    std::unique_ptr<Workbench> bench;
};

conversion::ConversionResult goods() {
    conversion::ConversionResult r;
    r.pictureUrl = "http://img/1.jpg";
    r.price = "29.9";
    r.afterCouponPrice = "19.9";
    r.couponValue = "10";
    r.couponRemaining = "800";
    r.monthlySales = "1200";
    r.wechatText = "微信 http://s/1 ￥abc￥";
    r.qqText = "QQ http://s/1";
    return r;
}

TEST_F(WorkbenchTest, ChecksBeforeConvertingStopAtTheFirstFailure) {
    const struct {
        const char* offer;
        const char* pid;
        bool alive;
        const char* box;
    } cases[] = {
        {"", "mm_1_2_3", true, "没有转化的文本数据！"},
        {"offer", "", true, "请填写pid！"},
        {"offer", "mm_1_2", true, "请输入正确的pid！"},
        {"offer", "mm_1_2_3", false, "淘宝联盟未登录状态！"},
    };
    for (const auto& c : cases) {
        form.setText(ctl::编辑框_PID, c.pid);
        alive = c.alive;
        convert(c.offer);
        EXPECT_EQ(boxes().back(), c.box) << c.box;
    }
    EXPECT_EQ(dialogs.shown()[2].caption, "友情提醒");
    EXPECT_NE(log_text().find(">>>> 淘宝联盟未登录状态，请检查"), std::string::npos);
    EXPECT_EQ(converter.callCount(), 0u);
}

TEST_F(WorkbenchTest, ConversionFillsThePanelAndAFailedOneKeepsWhatItDidNotReach) {
    converter.script.push_back({"转化成功", goods(), ""});
    convert("https://item.taobao.com/item.htm?id=1");
    EXPECT_EQ(converter.calls.back(), "https://item.taobao.com/item.htm?id=1|0|");
    EXPECT_EQ(form.picture(ctl::图片框1), "PIC:http://img/1.jpg");
    EXPECT_EQ(form.caption(ctl::标签_现售价), "29.9");
    EXPECT_EQ(form.caption(ctl::标签_券后价), "19.9");
    EXPECT_EQ(form.caption(ctl::标签_券面值), "10");
    EXPECT_EQ(form.caption(ctl::标签_优惠券), "800");
    EXPECT_EQ(form.caption(ctl::标签_月销量), "1200");
    EXPECT_EQ(form.text(ctl::编辑框_微信模板转化), "微信 http://s/1 ￥abc￥");
    EXPECT_EQ(form.text(ctl::编辑框_文案), "微信 http://s/1 ￥abc￥");
    EXPECT_EQ(form.text(ctl::编辑框_QQ群模板转化), "QQ http://s/1");
    EXPECT_TRUE(form.enabled(ctl::按钮_单品转换));
    EXPECT_EQ(form.text(ctl::编辑框_单品信息), "https://item.taobao.com/item.htm?id=1");

    // A conversion that stopped after the search: new price, old messages.
    converter.during = [this] { EXPECT_FALSE(form.enabled(ctl::按钮_单品转换)); };
    converter.script.push_back({"转换异常，跳过", {}, ""});
    converter.reached = [](conversion::ConversionResult& r) { r.price = "35"; };
    convert("https://item.taobao.com/item.htm?id=2");
    EXPECT_EQ(form.caption(ctl::标签_现售价), "35");
    EXPECT_EQ(form.text(ctl::编辑框_微信模板转化), "微信 http://s/1 ￥abc￥");
    EXPECT_NE(log_text().find(">>>> 单品转化信息获取中..."), std::string::npos);
}

TEST_F(WorkbenchTest, AGoodsWithoutACouponShowsNothingOfTheCouponBeforeIt) {
    // As the real conversion does: it writes only the fields it reaches and
    // renders the messages from what the result holds.
    converter.reached = [this](conversion::ConversionResult& r) {
        const bool coupon = converter.callCount() == 1;
        r.pictureUrl = "http://img/" + std::to_string(converter.callCount()) + ".jpg";
        r.price = "29.9";
        if (coupon) {
            r.couponValue = "10";
            r.couponRemaining = "800";
            r.afterCouponPrice = "19.9";
        }
        r.wechatText = "券" + r.couponValue + " http://s/1";
        r.qqText = "QQ券" + r.couponValue + " http://s/1";
    };
    converter.script = {{"转化成功", {}, ""}, {"转化成功", {}, ""}};
    convert("coupon goods");
    ASSERT_EQ(form.caption(ctl::标签_券面值), "10");
    convert("plain goods");

    EXPECT_EQ(form.caption(ctl::标签_券面值), "");
    EXPECT_EQ(form.caption(ctl::标签_优惠券), "");
    EXPECT_EQ(form.caption(ctl::标签_券后价), "");
    EXPECT_EQ(form.text(ctl::编辑框_微信模板转化), "券 http://s/1");
    EXPECT_EQ(form.text(ctl::编辑框_QQ群模板转化), "QQ券 http://s/1");
    EXPECT_EQ(form.picture(ctl::图片框1), "PIC:http://img/2.jpg");
}

TEST_F(WorkbenchTest, TheSessionCheckRunsOnTheWorkerNotOnTheWindowsThread) {
    const std::thread::id window = std::this_thread::get_id();
    std::atomic<bool> onWindow{true};
    WorkbenchServices s;
    s.converter = &converter;
    s.checkSession = [&] {
        onWindow = std::this_thread::get_id() == window;
        EXPECT_FALSE(form.enabled(ctl::按钮_单品转换));  // no second click meanwhile
        return true;
    };
    s.fetchPicture = [](const std::string&) { return std::string(); };
    Workbench other(form, log, dialogs, clock, std::move(s));
    form.setText(ctl::编辑框_单品信息, "offer");
    other.convertSingle();
    other.waitForConversion();
    EXPECT_FALSE(onWindow.load());
    EXPECT_EQ(converter.callCount(), 1u);
    EXPECT_TRUE(form.enabled(ctl::按钮_单品转换));
}

TEST_F(WorkbenchTest, ClearQueueAndCopy) {
    converter.script.push_back({"转化成功", goods(), ""});
    convert("offer text");
    router.fire(ctl::按钮_复制文案);
    EXPECT_EQ(clipboard.text(), "微信 http://s/1 ￥abc￥");
    router.fire(ctl::按钮_复制图片2);
    ASSERT_TRUE(clipboard.history().back().isImage);
    EXPECT_EQ(clipboard.history().back().data, "PIC:http://img/1.jpg");

    router.fire(ctl::按钮_单品添加列表);
    EXPECT_NE(log_text().find(">>>> 已从单品转换推送1条至群发列表！"), std::string::npos);
    EXPECT_EQ(shownPage, 5);
    const auto pending = form.list(ctl::超级列表框_待推送列表).rows();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].cells[kPendingOfferText], "offer text");
    EXPECT_EQ(pending[0].cells[kPendingSourceKind], "单品");

    router.fire(ctl::按钮_清空编辑框);
    EXPECT_EQ(form.text(ctl::编辑框_单品信息), "");
    EXPECT_EQ(form.text(ctl::编辑框_微信模板转化), "");
    EXPECT_EQ(form.text(ctl::编辑框_QQ群模板转化), "");
    EXPECT_EQ(form.picture(ctl::图片框1), "PIC:http://img/1.jpg");
    EXPECT_EQ(form.caption(ctl::标签_现售价), "29.9");

    router.fire(ctl::按钮_单品添加列表);
    EXPECT_EQ(boxes().back(), "没有文案可添加！");
}

TEST_F(WorkbenchTest, SingleSendReachesEveryGroupAndTailsFollowTheCount) {
    form.setChecked(ctl::选择框_QQ群发送, true);
    form.setChecked(ctl::选择框_自定义尾巴, true);
    form.setText(ctl::编辑框_尾巴间隔条数, "2");
    form.setText(ctl::编辑框_尾巴内容, "尾巴");
    form.list(ctl::超级列表框_微信群_模拟).appendNumbered({"", "群A", "11", "1"});
    form.list(ctl::超级列表框_微信群_模拟).appendNumbered({"", "群B", "12", "0"});
    const form::RowId qq =
        form.list(ctl::超级列表框_QQ群_模拟).appendNumbered({"", "Q群", "", "0"});
    qqTargets.set(qq, "qq://1");
    form.setPicture(ctl::图片框1, "JPG");
    form.setText(ctl::编辑框_微信模板转化, "微信 http://s/1 ￥abc￥");
    form.setText(ctl::编辑框_QQ群模板转化, "QQ http://s/1");

    clock.setMode(VirtualClock::Mode::Manual);  // the first send stays in its pauses
    router.fire(ctl::按钮_单品发送);
    router.fire(ctl::按钮_单品发送);  // ignored while the first runs
    clock.setMode(VirtualClock::Mode::AutoAdvance);
    deliveryLock.waitForWindowTask();

    EXPECT_EQ(chat.all(), (std::vector<std::string>{
                              "wx 11 微信 http://s/1 ￥abc￥ JPG", "wx-line 11 尾巴",
                              "wx 12 微信 http://s/1 ￥abc￥ JPG", "qq qq://1 QQ http://s/1 JPG"}));
    EXPECT_EQ(form.list(ctl::超级列表框_微信群_模拟).rowAt(0)->cells[kGroupSentCount], "2");
    EXPECT_NE(log_text().find(">>>> QQ群【Q群】发送完成！"), std::string::npos);
    EXPECT_EQ(form.list(ctl::超级列表框_已推送列表).rowCount(), 0u);
}

TEST_F(WorkbenchTest, SingleSendChecksTheMessagesAndTheGroupLists) {
    form.setText(ctl::编辑框_微信模板转化, "");
    form.list(ctl::超级列表框_微信群_模拟).appendNumbered({"", "群A", "11", "0"});
    router.fire(ctl::按钮_单品发送);
    deliveryLock.waitForWindowTask();
    EXPECT_TRUE(chat.all().empty());
    EXPECT_NE(log_text().find(">>>> 推广链接或淘口令获取失败！"), std::string::npos);

    form.list(ctl::超级列表框_微信群_模拟).clear();
    router.fire(ctl::按钮_单品发送);
    EXPECT_EQ(boxes().back(), "请获取要发送的微信群或取消微信群发送！");
}

TEST(WorkbenchMessageCheck, LinksAndTaoPasswordsByChannelAndTemplate) {
    const std::string withPassword = "[标题]\r\n【淘口令:[淘口令]】";
    const struct {
        const char* message;
        const std::string& weChatTemplate;
        bool weChat;
        bool qq;
    } cases[] = {
        {"买 http://s/1 ￥abc￥", withPassword, true, true},
        {"买 http://s/1", withPassword, false, true},
        {"买 http://s/1", "[标题] [二合一短链]", true, true},
        {"￥abc￥", withPassword, false, false},
        {"", "[标题]", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(weChatMessagePasses(c.message, c.weChatTemplate), c.weChat) << c.message;
        EXPECT_EQ(qqMessagePasses(c.message), c.qq) << c.message;
    }
}

}  // namespace
}  // namespace velmora::broadcast
