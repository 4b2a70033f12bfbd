// The workbench end to end: one offer converted by the real converter
// against the fake marketplace, its picture fetched over HTTP, then sent into
// the stand-in's WeChat chat and QQ group.

#include <memory>
#include <string>

#include "chat_desktop_fixture.h"
#include "velmora/affiliate/check_session.h"
#include "velmora/affiliate/session_values.h"
#include "velmora/broadcast/workbench.h"
#include "velmora/common/http.h"
#include "velmora/conversion/converter.h"
#include "velmora/tools/fake_account.h"
#include "velmora/tools/fake_marketplace.h"

namespace velmora::delivery {
namespace {

using namespace testing_support;

constexpr const char* kPictureHost = "img.market.test";
constexpr const char* kQQTitle = "工作台群 vs 4";
// A goods link with its coupon (activity act1 of the shirt, 520001).
const std::string kOffer =
    "纯棉T恤\r\nhttps://uland.market.test/coupon/edetail?activityId=act1&itemId=520001"
    "&pid=mm_1_2_3\r\n好物推荐";

class WorkbenchRunTest : public ChatDesktopTest {
  protected:
    void SetUp() override {
        ChatDesktopTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The platform names pictures without a scheme ("//img..."): the
        // download goes over http.
        market_.on(kPictureHost, "/i1/shirt.jpg_480x480.jpg",
                   [this](const tools::RecordedRequest&, tools::MarketplaceState&) {
                       return tools::CannedResponse{200, {}, picture, "image/png"};
                   });
        ASSERT_TRUE(market_.start());
        routing_ = std::make_unique<tools::MarketplaceRouting>(market_);
        HttpSettings settings = httpSettings();
        settings.connectTo.push_back(std::string(kPictureHost) +
                                     ":80:127.0.0.1:" + std::to_string(market_.port()));
        setHttpSettings(settings);

        endpoints_ = tools::fakeEndpoints(market_);

        converter_ = std::make_unique<conversion::Converter>(conversion::ConverterServices{
            form, log, clock, conversion::WebContext{endpoints_, "1.2.3.4", &clock, {}}, session_,
            cookies_, "", folder / "itemid.txt"});
        broadcast::WorkbenchServices s;
        s.converter = converter_.get();
        s.chat = &chat;
        s.checkSession = [this] { return affiliate::checkSession(endpoints_, cookies_, session_); };
        s.deliveryLock = &lock;
        s.qqTargets = &qqTargets;
        s.clipboard = &clipboard;
        bench_ = std::make_unique<broadcast::Workbench>(form, log, dialogs, brief_, std::move(s));
    }

    tools::FakeMarketplace market_;
    std::unique_ptr<tools::MarketplaceRouting> routing_;
    affiliate::MarketplaceEndpoints endpoints_;
    affiliate::SessionValues session_;
    affiliate::TextCookieSource cookies_{"cookie2=live-session; _tb_token_=tok123"};
    std::unique_ptr<conversion::Converter> converter_;
    BriefClock brief_;
    std::unique_ptr<broadcast::Workbench> bench_;
};

TEST_F(WorkbenchRunTest, ConvertsAnOfferAndSendsItToAWeChatAndAQQGroup) {
    startClient({"--chat", "工作台微信群", "--qq", kQQTitle});
    const WindowHandle weChatGroup = awaitWindow("ChatWnd", "工作台微信群");
    ASSERT_NE(weChatGroup, 0u);
    ASSERT_NE(awaitWindow("TXGuiFoundation", kQQTitle), 0u);

    form.setText(ctl::编辑框_单品信息, kOffer);
    form.setText(ctl::编辑框_PID, "mm_10_1001_2001");
    bench_->convertSingle();
    ASSERT_TRUE(
        pumpUntil([&] { return form.enabled(ctl::按钮_单品转换); }, std::chrono::seconds(60)));
    bench_->waitForConversion();

    EXPECT_EQ(form.picture(ctl::图片框1), picture);
    EXPECT_EQ(form.caption(ctl::标签_现售价), "59.9");
    EXPECT_EQ(form.caption(ctl::标签_券后价), "49.9");
    EXPECT_EQ(form.caption(ctl::标签_券面值), "10");
    EXPECT_EQ(form.caption(ctl::标签_优惠券), "8800");
    EXPECT_EQ(form.caption(ctl::标签_月销量), "1234");
    const std::string weChatText = form.text(ctl::编辑框_微信模板转化);
    const std::string qqText = form.text(ctl::编辑框_QQ群模板转化);
    EXPECT_EQ(form.text(ctl::编辑框_文案), weChatText);
    // The marketer's position and the platform's tao-password made it into the messages.
    const std::string sharePassword = market_.state().sharePassword;
    EXPECT_NE(weChatText.find("【券后价:49.9】"), std::string::npos) << weChatText;
    EXPECT_NE(weChatText.find("【淘口令:" + sharePassword + "】"), std::string::npos) << weChatText;
    EXPECT_NE(weChatText.find("pid=mm_10_1001_2001"), std::string::npos) << weChatText;
    EXPECT_NE(qqText.find("pid=mm_10_1001_2001"), std::string::npos) << qqText;
    EXPECT_EQ(form.text(ctl::编辑框_单品信息), kOffer);
    const Lines lines = logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "单品转化信息获取中...");
    EXPECT_EQ(lines.back(), "商品链转化完成！");

    form.list(ctl::超级列表框_微信群_模拟)
        .appendNumbered({"", "工作台微信群", std::to_string(weChatGroup), "0"});
    const form::RowId qqRow =
        form.list(ctl::超级列表框_QQ群_模拟).appendNumbered({"", "工作台群", "", "0"});
    qqTargets.set(qqRow, qqShortcut(kQQTitle));
    form.setChecked(ctl::选择框_QQ群发送, true);
    form.setText(ctl::编辑框_图文间隔, "0");
    form.setText(ctl::编辑框_运行日志, "");

    bench_->sendSingle();
    ASSERT_TRUE(pumpUntil([&] { return !lock.windowWorkInProgress(); }, std::chrono::seconds(60)));
    const Lines expected = {"message\t工作台微信群\t" + pictureMark,
                            "message\t工作台微信群\t" + tools::transcriptEscape(weChatText),
                            std::string("message\t") + kQQTitle + "\t" + pictureMark + "\\r\\n" +
                                tools::transcriptEscape(qqText)};
    awaitMessages(expected.size());
    EXPECT_EQ(messages(), expected);
    EXPECT_EQ(logLines(),
              (Lines{"微信群【工作台微信群】发送完成！", "QQ群【工作台群】发送完成！"}));
    EXPECT_EQ(form.list(ctl::超级列表框_已推送列表).rowCount(), 0u);
}

}  // namespace
}  // namespace velmora::delivery
