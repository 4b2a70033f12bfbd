#include "velmora/common/text_ops.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

struct BetweenCase {
    const char* text;
    const char* start;
    const char* end;
    const char* expected;
};

class TextBetweenTest : public testing::TestWithParam<BetweenCase> {};

TEST_P(TextBetweenTest, CutsBetweenMarkers) {
    const auto& c = GetParam();
    EXPECT_EQ(textBetween(c.text, c.start, c.end), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextBetweenTest,
    testing::Values(BetweenCase{"a[1]b[2]", "[", "]", "1"},
                    // The end marker is searched after the start marker only.
                    BetweenCase{"]x[y]", "[", "]", "y"}, BetweenCase{"abc", "x", "c", ""},
                    BetweenCase{"abc", "a", "x", ""},
                    // Case matters.
                    BetweenCase{"ID=5&", "id=", "&", ""},
                    // "#引号" stands for a double quote in either marker.
                    BetweenCase{R"(<div class="coupon-info">v</div>)",
                                "class=#引号coupon-info#引号>", "</div>", "v"},
                    BetweenCase{R"(cip": "1.2.3.4", x)", "cip#引号: #引号", "#引号", "1.2.3.4"},
                    BetweenCase{"标题：好货<br>", "标题：", "<br>", "好货"}));

TEST(TextOpsTest, BeforeAndAfterIgnoreCase) {
    EXPECT_EQ(textBefore("abcHTTP://x", "http"), "abc");
    EXPECT_EQ(textAfter("abcHTTP://x", "http"), "://x");
    EXPECT_EQ(textAfter("abc", "z"), "");
    EXPECT_EQ(textBefore("abc", "z"), "");
    EXPECT_EQ(textAfter("a=1&A=2", "A="), "1&A=2");
}

TEST(TextOpsTest, ParamValueTakesFirstKeyAnywhere) {
    struct Case {
        const char* text;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"https://x/item.htm?id=42&spm=1", "id", "42"},
        {"https://x/item.htm?spm=1&id=42", "id", "42"},  // runs to the end
        {"spm=a&pvid=9&id=5", "id", "9"},                // inside pvid=
        {"e=abc&pid=mm_1_2_3", "pid", "mm_1_2_3"},
        {"nothing here", "id", ""},
        {"ID=7", "id", "7"},  // the fallback search ignores case
    };
    for (const auto& c : cases)
        EXPECT_EQ(paramValue(c.text, c.key), c.expected) << c.text;
}

TEST(TextOpsTest, CountOccurrencesIsCaseFreeAndNonOverlapping) {
    EXPECT_EQ(countOccurrences("￥9.9 到手￥19.9", "￥"), 2u);
    EXPECT_EQ(countOccurrences("aaaa", "aa"), 2u);
    EXPECT_EQ(countOccurrences("Http http HTTP", "http"), 3u);
    EXPECT_EQ(countOccurrences("abc", ""), 0u);
    EXPECT_EQ(countOccurrences("", "a"), 0u);
}

TEST(TextOpsTest, CaseFoldingNeverMatchesInsideChineseCharacters) {
    // In GBK the trail byte of many characters is an ASCII letter; working on
    // UTF-8 keeps a search for a letter from landing inside one.
    EXPECT_EQ(findNoCase("中文a", "a"), std::string("中文").size());
    EXPECT_EQ(textAfter("价格：9", "："), "9");
}

TEST(TextOpsTest, LowerAndEqualFoldOnlyAsciiLetters) {
    EXPECT_EQ(asciiLower("HTTPS://Pub.UNION.test/中文A"), "https://pub.union.test/中文a");
    EXPECT_TRUE(equalsNoCase("TXGuiFoundation", "txguifoundation"));
    EXPECT_TRUE(equalsNoCase("群A", "群a"));
    EXPECT_FALSE(equalsNoCase("ChatWnd", "ChatWnd2"));
    EXPECT_FALSE(equalsNoCase("[", "{"));  // 0x5B and 0x7B differ by the case bit
}

}  // namespace
}  // namespace velmora
