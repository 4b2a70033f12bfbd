#include "velmora/conversion/conditions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace velmora::conversion {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST(ExcludeKeywords, SplitRule) {
    struct Case {
        const char* text;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a,b，c", {"a,b", "c"}},  // the full-width split wins
        {"a,b", {"a", "b"}},
        {"甲，乙", {"甲", "乙"}},
        {"一个词", {"一个词"}},
        {"a, b ", {"a", " b "}},  // no trimming
        {"a,", {"a", ""}},
        {"", {}},
        {"多个词用逗号,隔开", {"多个词用逗号", "隔开"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitKeywords(c.text), c.expected) << c.text;
}

TEST(ExcludeKeywords, OnlyWhileTheSwitchIsOn) {
    form::FormModel form;
    EXPECT_THAT(excludeKeywords(form), IsEmpty());
    form.setChecked(ctl::选择框_群发条件, true);
    EXPECT_THAT(excludeKeywords(form), ElementsAre("多个词用逗号", "隔开"));
}

TEST(DedupeList, MatchesWholeLinesOnly) {
    const std::string list = "5550001\r\n12345\r\n";
    EXPECT_TRUE(inDedupeList(list, "12345"));
    EXPECT_TRUE(inDedupeList(list, "5550001"));
    EXPECT_FALSE(inDedupeList(list, "555"));  // inside a longer id: another goods
    EXPECT_FALSE(inDedupeList(list, "2345"));
    EXPECT_FALSE(inDedupeList(list, ""));
    EXPECT_TRUE(inDedupeList("12345", "12345"));
}

class Conditions : public testing::Test {
  protected:
    Conditions() { form.setChecked(ctl::选择框_群发条件, true); }

    ConditionContext context(bool broadcast = true) {
        return ConditionContext{form, log, clock, nullptr, broadcast};
    }

    // The status word, the one log line and the pause of a failed test.
    void expectStop(const std::string& word, const std::string& expectedWord,
                    const std::string& logLine, bool paused) {
        EXPECT_EQ(word, expectedWord);
        EXPECT_EQ(form.text(ctl::编辑框_运行日志), "[00:00:00] >>>> " + logLine + "\r\n");
        EXPECT_EQ(clock.totalSlept(), paused ? kStopPause : Milliseconds(0));
    }
    void expectPass(const std::string& word) {
        EXPECT_EQ(word, "");
        EXPECT_EQ(form.text(ctl::编辑框_运行日志), "");
        EXPECT_EQ(clock.totalSlept(), Milliseconds(0));
    }

    form::FormModel form;
    VirtualClock clock{makeLocalTime(2024, 1, 1)};
    form::OperationLog log{form, clock};
};

struct ConditionCase {
    const char* name;
    std::function<std::string(const ConditionContext&)> test;
    const char* word;  // empty: the goods passes
    const char* logLine;
    bool paused;
};

TEST_F(Conditions, EachTestItsWordLogAndPause) {
    const char* dsrLog = "DSR低于群发条件，已跳过！【群发条件设置】";
    const char* couponLog = "优惠券剩余数量不足 ，已跳过！【群发条件设置】";
    const char* ratioLog = "券面值比例低于条件！";
    const char* lowLog = "价格低于群发条件，已跳过！【群发条件设置】";
    const char* highLog = "价格高于群发条件，已跳过！【群发条件设置】";
    const char* salesLog = "月销量低于群发条件，已跳过！【群发条件设置】";
    const char* rateLog = "佣金低于操作群发条件，已跳过！【群发条件设置】";
    const ConditionCase cases[] = {
        {"score equal", [](auto& c) { return checkShopScore(c, "4.7"); }, "", "", false},
        {"score below", [](auto& c) { return checkShopScore(c, "4.6"); }, "DSR低于条件", dsrLog,
         true},
        {"no score", [](auto& c) { return checkShopScore(c, ""); }, "DSR低于条件", dsrLog, true},
        {"coupons equal", [](auto& c) { return checkCouponCount(c, "act", "10"); }, "", "", false},
        {"coupons below", [](auto& c) { return checkCouponCount(c, "act", "9"); }, "券数量低于条件",
         couponLog, false},
        {"no coupon count", [](auto& c) { return checkCouponCount(c, "act", ""); }, "", "", false},
        {"no activity", [](auto& c) { return checkCouponCount(c, "", "0"); }, "", "", false},
        {"ratio equal", [](auto& c) { return checkCouponRatio(c, "1", "10"); }, "", "", false},
        {"ratio below", [](auto& c) { return checkCouponRatio(c, "0.99", "10"); },
         "券面值比例低于条件！", ratioLog, false},
        {"no coupon", [](auto& c) { return checkCouponRatio(c, "", "10"); }, "券面值比例低于条件！",
         ratioLog, false},
        {"no price", [](auto& c) { return checkCouponRatio(c, "5", "0.00"); },
         "券面值比例低于条件！", ratioLog, false},
        {"price at low", [](auto& c) { return checkPriceRange(c, "1"); }, "", "", false},
        {"price below", [](auto& c) { return checkPriceRange(c, "0.9"); }, "价格低于1", lowLog,
         true},
        {"price at high", [](auto& c) { return checkPriceRange(c, "9999"); }, "", "", false},
        {"price above", [](auto& c) { return checkPriceRange(c, "9999.1"); }, "价格高于9999",
         highLog, true},
        {"ordinary shop", [](auto& c) { return checkMallOnly(c, "0"); }, "", "", false},
        {"sales equal", [](auto& c) { return checkSales(c, "50"); }, "", "", false},
        {"sales below", [](auto& c) { return checkSales(c, "49"); }, "销量低于条件", salesLog,
         true},
        {"rate equal", [](auto& c) { return checkCommission(c, "10.00"); }, "", "", false},
        {"rate below", [](auto& c) { return checkCommission(c, "9.99"); }, "佣金低于条件", rateLog,
         true},
    };
    for (const ConditionCase& c : cases) {
        SCOPED_TRACE(c.name);
        form.setText(ctl::编辑框_运行日志, "");
        const Milliseconds before = clock.totalSlept();
        const std::string word = c.test(context());
        EXPECT_EQ(word, c.word);
        const std::string logged = form.text(ctl::编辑框_运行日志);
        EXPECT_EQ(logged,
                  *c.word == '\0' ? "" : "[00:00:00] >>>> " + std::string(c.logLine) + "\r\n");
        EXPECT_EQ(clock.totalSlept() - before, c.paused ? kStopPause : Milliseconds(0));
        clock.set(makeLocalTime(2024, 1, 1));
    }
}

TEST_F(Conditions, NumericTestsNeedTheSwitchAndBroadcastMode) {
    const std::function<std::string(const ConditionContext&)> failing[] = {
        [](auto& c) { return checkShopScore(c, "1"); },
        [](auto& c) { return checkCouponCount(c, "act", "1"); },
        [](auto& c) { return checkCouponRatio(c, "0", "10"); },
        [](auto& c) { return checkPriceRange(c, "0"); },
        [](auto& c) { return checkSales(c, "0"); },
        [](auto& c) { return checkCommission(c, "0"); },
    };
    for (const auto& test : failing) {
        EXPECT_NE(test(context()), "");
        EXPECT_EQ(test(context(false)), "");
    }
    form.setChecked(ctl::选择框_群发条件, false);
    form.setText(ctl::编辑框_运行日志, "");
    const Milliseconds before = clock.totalSlept();
    for (const auto& test : failing)
        EXPECT_EQ(test(context()), "");
    EXPECT_EQ(form.text(ctl::编辑框_运行日志), "");
    EXPECT_EQ(clock.totalSlept(), before);
}

TEST_F(Conditions, EmptyBoxes) {
    // An empty price box switches its bound off; other empty boxes read 0.
    form.setText(ctl::编辑框_价格低_群发, "");
    form.setText(ctl::编辑框_价格高_群发, "");
    form.setText(ctl::编辑框_DSR不低于, "");
    form.setText(ctl::编辑框_销量大于, "");
    expectPass(checkPriceRange(context(), "-3") + checkPriceRange(context(), "1e9") +
               checkShopScore(context(), "") + checkSales(context(), ""));
}

TEST_F(Conditions, SettingsAreReadWhenUsed) {
    EXPECT_EQ(checkSales(context(), "20"), "销量低于条件");
    form.setText(ctl::编辑框_销量大于, "20件");
    EXPECT_EQ(checkSales(context(), "20"), "");
    form.setText(ctl::编辑框_价格低_群发, "5元");
    EXPECT_EQ(checkPriceRange(context(), "4.99"), "价格低于5元");
}

TEST_F(Conditions, MallOnlyWithoutTheSwitchOnlyWhenBroadcasting) {
    form.setChecked(ctl::选择框_群发条件, false);
    form.setChecked(ctl::选择框_C店商品, true);
    EXPECT_EQ(checkMallOnly(context(false), "0"), "");
    EXPECT_EQ(checkMallOnly(context(), "1"), "");
    EXPECT_EQ(checkMallOnly(context(), ""), "");
    expectStop(checkMallOnly(context(), "0"), "非天猫商品",
               "此单不是天猫商品，已跳过！【群发条件设置】", true);
}

TEST_F(Conditions, DuplicateNeedsOnlyItsTickBox) {
    form.setChecked(ctl::选择框_群发条件, false);
    form.setText(ctl::编辑框_过滤重复, "111\r\n222\r\n");
    EXPECT_EQ(checkDuplicate(context(), "222"), "");
    form.setChecked(ctl::选择框_过滤重复商品, true);
    EXPECT_EQ(checkDuplicate(context(false), "22"), "");
    expectStop(checkDuplicate(context(false), "222"), "重复商品",
               "此商品数据库中已存在，取消转化，已跳过！", false);
}

TEST_F(Conditions, ExcludeKeywordsTitleFirstThenCopyPerKeyword) {
    struct Case {
        std::vector<std::string> keywords;
        const char* title;
        const char* copy;
        const char* word;
    };
    const Case cases[] = {
        {{"隔开"}, "请隔开放", "", "标题包含关键词【隔开】，已过滤！"},
        {{"k1", "k2"}, "has k2", "has k1", "文案包含关键词【k1】，已过滤！"},
        {{"k1"}, "has k1", "has k1", "标题包含关键词【k1】，已过滤！"},
        {{"K1"}, "has k1", "has k1", ""},  // case-sensitive
        {{"", "x"}, "abc", "abc", ""},     // an empty keyword matches nothing
        {{}, "abc", "abc", ""},
    };
    for (const Case& c : cases) {
        form.setText(ctl::编辑框_运行日志, "");
        const std::string word = checkExcludeKeywords(context(false), c.keywords, c.title, c.copy);
        EXPECT_EQ(word, c.word) << c.title;
        if (*c.word != '\0') {
            EXPECT_EQ(form.text(ctl::编辑框_运行日志), "[00:00:00] >>>> " + word + "\r\n");
        }
    }
    EXPECT_EQ(clock.totalSlept(), Milliseconds(0));
}

TEST_F(Conditions, PauseEndsEarlyOnAnEndRequest) {
    VirtualClock manual(makeLocalTime(2024, 1, 1), VirtualClock::Mode::Manual);
    WaitControl control;
    control.requestEnd();
    const ConditionContext c{form, log, manual, &control, true};
    EXPECT_EQ(checkShopScore(c, "1"), "DSR低于条件");
    EXPECT_EQ(manual.totalSlept(), Milliseconds(0));
}

}  // namespace
}  // namespace velmora::conversion
