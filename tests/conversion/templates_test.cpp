#include "velmora/conversion/templates.h"

#include <gtest/gtest.h>

#include "velmora/form/registry.h"

namespace velmora::conversion {
namespace {

ConversionResult sampleValues() {
    ConversionResult v;
    v.title = "加厚保温杯";
    v.copyText = "冬天必备";
    v.couponValue = "5";
    v.price = "29.9";
    v.afterCouponPrice = "24.9";
    v.couponRemaining = "300";
    v.freeShipping = "包邮";
    v.couponTaken = "700";
    v.taoPassword = "￥AbCd123￥";
    v.wakeUrl = "wake://x";
    v.couponPageUrl = " http://shop.m.test/shop/coupon.htm?seller_id=1&activity_id=2";
    v.twoInOneShortUrl = "https://s.test/2in1";
    v.wechatClickUrl = "https://click.test/wx";
    v.qqClickUrl = "https://click.test/qq";
    v.monthlySales = "1234";
    return v;
}

TEST(AfterCouponPrice, SinglePrecisionRoundedToOneDecimal) {
    struct Case {
        const char* price;
        const char* coupon;
        const char* expected;
    };
    const Case cases[] = {
        {"29.9", "5", "24.9"}, {"19.99", "5", "15"},
        {"10", "10", "0"},     {"19.99", "", "20"},  // no coupon: the price rounded
        {"", "", "0"},         {"39元", "10.5元", "28.5"},
        {"2.25", "0", "2.3"},   // a half, away from zero
        {"0", "2.25", "-2.3"},  // ... also below zero
        {"2.35", "0", "2.3"},   // 2.35 is 2.3499999 in single precision
        {"5", "5.04", "0"},     // never "-0"
        {"5", "10", "-5"},     {"12345.67", "0", "12345.7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(afterCouponPrice(c.price, c.coupon), c.expected) << c.price << " - " << c.coupon;
}

TEST(SendTimeText, DropsZeroPartsAtTheEnd) {
    struct Case {
        int hour, minute, second;
        const char* expected;
    };
    const Case cases[] = {
        {9, 7, 3, "2024年3月5日9时7分3秒"},   {9, 7, 0, "2024年3月5日9时7分"},
        {9, 0, 0, "2024年3月5日9时"},         {0, 0, 0, "2024年3月5日"},
        {0, 0, 5, "2024年3月5日0时0分5秒"},   {0, 30, 0, "2024年3月5日0时30分"},
        {23, 0, 9, "2024年3月5日23时0分9秒"},
    };
    for (const Case& c : cases) {
        LocalTime t;
        t.year = 2024;
        t.month = 3;
        t.day = 5;
        t.hour = c.hour;
        t.minute = c.minute;
        t.second = c.second;
        EXPECT_EQ(sendTimeText(t), c.expected);
    }
}

TEST(RenderTemplate, DefaultTemplates) {
    const ConversionResult v = sampleValues();
    EXPECT_EQ(
        renderTemplate(kDefaultWechatTemplate, v, Channel::WeChat),
        "加厚保温杯\r\n【在售价:29.9】\r\n【券后价:24.9】\r\n冬天必备\r\n【淘口令:￥AbCd123￥】"
        "\r\n复制这条信息，打开手机淘宝即可领券购买\r\n领券下单：https://s.test/2in1");
    EXPECT_EQ(renderTemplate(kDefaultQqTemplate, v, Channel::QQ),
              "加厚保温杯\r\n【在售价:29.9】\r\n【券后价:24.9】\r\n领券下单：https://s.test/"
              "2in1\r\n冬天必备");
}

TEST(RenderTemplate, EveryPlaceholder) {
    VirtualClock clock(makeLocalTime(2024, 3, 5, 9, 7, 3));
    const ConversionResult v = sampleValues();
    struct Case {
        const char* templ;
        Channel channel;
        const char* expected;
    };
    const Case cases[] = {
        {"[标题]|[文案]|[券面值]|[现售价]|[券后价]|[券剩余]|[包邮]|[已领取]", Channel::WeChat,
         "加厚保温杯|冬天必备|5|29.9|24.9|300|包邮|700"},
        {"[淘口令]|[唤醒链接]|[券链接]|[二合一短链]|[月销量]", Channel::QQ,
         "￥AbCd123￥|wake://x| http://shop.m.test/shop/coupon.htm?seller_id=1&activity_id=2|"
         "https://s.test/2in1|1234"},
        {"[淘链接]", Channel::WeChat, "https://click.test/wx"},
        {"[淘链接]", Channel::QQ, "https://click.test/qq"},
        {"[发送时间]", Channel::QQ, "2024年3月5日9时7分3秒"},
        {"[短网址] [百度短网址] [未知]", Channel::WeChat, "[短网址] [百度短网址] [未知]"},
        {"[标题][标题]", Channel::WeChat, "加厚保温杯加厚保温杯"},
        {"[标题", Channel::WeChat, "[标题"},
        {"", Channel::WeChat, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(renderTemplate(c.templ, v, c.channel, clock), c.expected) << c.templ;
}

TEST(RenderTemplate, MissingValuesRemoveTheirPlaceholders) {
    ConversionResult v;
    v.title = "T";
    v.price = "19.99";
    v.afterCouponPrice = "20";
    EXPECT_EQ(renderTemplate("[标题]:[现售价]/[券后价]([券面值])[券链接][券剩余][已领取]", v,
                             Channel::WeChat),
              "T:19.99/20()");
}

// Each step works on the text the earlier steps left, so a value can carry a
// later placeholder, never an earlier one.
TEST(RenderTemplate, ValuesMeetOnlyLaterPlaceholders) {
    ConversionResult v;
    v.title = "买[淘口令]送[月销量]";
    v.copyText = "看[标题]";
    v.taoPassword = "PW";
    v.monthlySales = "88";
    v.couponPageUrl = "[二合一短链]";
    v.twoInOneShortUrl = "S[二合一短链]";
    EXPECT_EQ(renderTemplate("[标题]|[文案]", v, Channel::WeChat), "买PW送88|看[标题]");
    // The short link's own token is met once more by the second pass.
    EXPECT_EQ(renderTemplate("[券链接]", v, Channel::WeChat), "SS[二合一短链]");
}

TEST(RenderMessage, ReadsTheChannelsBox) {
    form::FormModel form;
    form.setText(ctl::编辑框_微信模板, "微信[淘链接]");
    form.setText(ctl::编辑框_QQ群模板, "QQ[淘链接]");
    const ConversionResult v = sampleValues();
    EXPECT_EQ(renderMessage(form, v, Channel::WeChat), "微信https://click.test/wx");
    EXPECT_EQ(renderMessage(form, v, Channel::QQ), "QQhttps://click.test/qq");
}

TEST(Templates, DefaultsAreTheBoxesInitialTexts) {
    EXPECT_EQ(form::info(ctl::编辑框_微信模板).defaultValue, kDefaultWechatTemplate);
    EXPECT_EQ(form::info(ctl::编辑框_QQ群模板).defaultValue, kDefaultQqTemplate);
}

TEST(Templates, ResetWritesTheDefaults) {
    form::FormModel form;
    form.setText(ctl::编辑框_微信模板, "mine");
    form.setText(ctl::编辑框_QQ群模板, "");
    resetTemplates(form);
    EXPECT_EQ(form.text(ctl::编辑框_微信模板),
              "[标题]\r\n【在售价:[现售价]】\r\n【券后价:[券后价]】\r\n[文案]\r\n【淘口令:[淘口令]"
              "】\r\n复制这条信息，打开手机淘宝即可领券购买\r\n领券下单：[二合一短链]");
    EXPECT_EQ(form.text(ctl::编辑框_QQ群模板),
              "[标题]\r\n【在售价:[现售价]】\r\n【券后价:[券后价]】\r\n领券下单：[二合一短链]\r\n["
              "文案]");
}

class PlaceholderLabels : public testing::Test {
  protected:
    PlaceholderLabels() {
        form.setText(ctl::编辑框_微信模板, "W");
        form.setText(ctl::编辑框_QQ群模板, "Q");
    }
    form::FormModel form;
};

TEST_F(PlaceholderLabels, EachLabelInsertsItsToken) {
    const std::pair<form::ControlId, const char*> labels[] = {
        {ctl::标签24, "[标题]"},       {ctl::标签50, "[文案]"},       {ctl::标签51, "[券面值]"},
        {ctl::标签53, "[现售价]"},     {ctl::标签52, "[券后价]"},     {ctl::标签54, "[券剩余]"},
        {ctl::标签55, "[包邮]"},       {ctl::标签57, "[淘口令]"},     {ctl::标签59, "[唤醒链接]"},
        {ctl::标签58, "[券链接]"},     {ctl::标签63, "[二合一短链]"}, {ctl::标签56, "[淘链接]"},
        {ctl::标签69, "[月销量]"},     {ctl::标签70, "[发送时间]"},   {ctl::标签61, "[短网址]"},
        {ctl::标签60, "[百度短网址]"},
    };
    std::string expected = "W";
    for (const auto& [label, token] : labels) {
        insertPlaceholder(form, label);
        expected += token;
    }
    EXPECT_EQ(form.text(ctl::编辑框_微信模板), expected);
    EXPECT_EQ(form.text(ctl::编辑框_QQ群模板), "Q");

    insertPlaceholder(form, ctl::标签17);
    insertPlaceholder(form, ctl::编辑框_QQ群模板);
    EXPECT_EQ(form.text(ctl::编辑框_微信模板), expected);
    EXPECT_EQ(form.text(ctl::编辑框_QQ群模板), "Q");
}

TEST_F(PlaceholderLabels, GoesToTheBoxThatLastHadTheFocus) {
    EXPECT_EQ(focusedTemplate(form), 0);
    form.noteFocus(ctl::编辑框_QQ群模板);
    form.noteFocus(ctl::编辑框_单品信息);  // another box does not count
    EXPECT_EQ(focusedTemplate(form), 1);
    insertPlaceholder(form, ctl::标签24);
    EXPECT_EQ(form.text(ctl::编辑框_QQ群模板), "Q[标题]");

    form.noteFocus(ctl::编辑框_微信模板);
    EXPECT_EQ(focusedTemplate(form), 0);
    insertPlaceholder(form, ctl::标签50);
    EXPECT_EQ(form.text(ctl::编辑框_微信模板), "W[文案]");
    EXPECT_EQ(form.text(ctl::编辑框_QQ群模板), "Q[标题]");
}

TEST_F(PlaceholderLabels, ReplacesTheSelection) {
    form.setText(ctl::编辑框_微信模板, "价:X元");
    form.setTextSelection(ctl::编辑框_微信模板, 5, 4);  // "X", reported backwards
    insertPlaceholder(form, ctl::标签53);
    EXPECT_EQ(form.text(ctl::编辑框_微信模板), "价:[现售价]元");
    // The caret now stands after the token.
    insertPlaceholder(form, ctl::标签52);
    EXPECT_EQ(form.text(ctl::编辑框_微信模板), "价:[现售价][券后价]元");
}

TEST_F(PlaceholderLabels, RoutedFromTheWindow) {
    form::EventRouter router;
    registerTemplateHandlers(router, form);
    EXPECT_TRUE(router.fire(ctl::标签63));
    EXPECT_EQ(form.text(ctl::编辑框_微信模板), "W[二合一短链]");
    EXPECT_TRUE(router.fire(ctl::按钮_重置模板));
    EXPECT_EQ(form.text(ctl::编辑框_微信模板), kDefaultWechatTemplate);
    EXPECT_EQ(form.text(ctl::编辑框_QQ群模板), kDefaultQqTemplate);
}

TEST(CouponPageUrl, LeadingSpaceAndActivity) {
    affiliate::MarketplaceEndpoints endpoints;
    endpoints.shopMobileHost = "shop.m.test";
    EXPECT_EQ(couponPageUrl(endpoints, "77", "ab12"),
              " http://shop.m.test/shop/coupon.htm?seller_id=77&activity_id=ab12");
    EXPECT_EQ(couponPageUrl(endpoints, "77", ""), "");
}

}  // namespace
}  // namespace velmora::conversion
