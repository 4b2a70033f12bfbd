#include "velmora/common/pattern.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

std::vector<std::string> allMatches(std::string_view pattern, std::string_view text) {
    MatchSet set;
    EXPECT_TRUE(findAllMatches(pattern, text, set)) << pattern;
    std::vector<std::string> texts;
    for (std::size_t i = 1; i <= matchCount(set); ++i)
        texts.push_back(matchText(set, i));
    return texts;
}

struct MatchCase {
    const char* pattern;
    std::string text;
    std::vector<std::string> expected;
};

void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.pattern) << " over " << testing::PrintToString(c.text);
}

class FindAllMatchesTest : public testing::TestWithParam<MatchCase> {};

TEST_P(FindAllMatchesTest, FindsEveryMatchInOrder) {
    const auto& c = GetParam();
    EXPECT_EQ(allMatches(c.pattern, c.text), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindAllMatchesTest,
    testing::Values(
        MatchCase{R"(\[(.*?)\])", "[123][456|789]", {"[123]", "[456|789]"}},
        // "." stops at a line feed but not at a carriage return.
        MatchCase{R"(\[(.*?)\])", "[12\n3]", {}}, MatchCase{"a.c", "a\nc a\rc", {"a\rc"}},
        // The search resumes right behind a match.
        MatchCase{R"(\d\.\d?)", "price 9.9 and 10.", {"9.9", "0."}},
        MatchCase{"aa", "aaaaa", {"aa", "aa"}}, MatchCase{"ABC", "abc xAbC", {"abc", "AbC"}},
        MatchCase{"abc", "ABC", {"ABC"}}, MatchCase{"é", "É", {"É"}},
        MatchCase{"^\\w+$", "ab\ncd\nef", {"ab", "cd", "ef"}},
        MatchCase{"^.*$", "a\nb\n", {"a", "b", ""}},
        // An empty match moves the search on by one character, not one byte.
        MatchCase{"x*", "ab", {"", "", ""}}, MatchCase{"x*", "中文", {"", "", ""}},
        MatchCase{"a*", "aab", {"aa", "", ""}},
        // \d and \s are ASCII classes; \S takes in multi-byte characters.
        MatchCase{R"(\d+)", "１２3", {"3"}},
        MatchCase{R"(\S+)", "中文 ab\u3000c", {"中文", "ab\u3000c"}},
        MatchCase{R"([\S|\s]+)", "中\n文", {"中\n文"}}, MatchCase{R"(\u4E2D)", "中", {"中"}},
        // Malformed UTF-8 reads as U+FFFD instead of failing the search.
        MatchCase{"b.", "ab\xFF", {"b\xEF\xBF\xBD"}}, MatchCase{"x", "", {}}));

TEST(SubmatchText, ReadsGroupsOneBased) {
    MatchSet set;
    ASSERT_TRUE(findAllMatches(R"(\[(.*?)\])", "[123][456|789]", set));
    ASSERT_EQ(matchCount(set), 2u);
    EXPECT_EQ(submatchText(set, 1, 1), "123");
    EXPECT_EQ(submatchText(set, 2, 1), "456|789");
}

TEST(SubmatchText, OutOfRangeAndUnsetGroupsAreEmpty) {
    MatchSet set;
    ASSERT_TRUE(findAllMatches("(a)|(b)", "b", set));
    ASSERT_EQ(matchCount(set), 1u);
    EXPECT_EQ(matchText(set, 1), "b");
    EXPECT_EQ(submatchText(set, 1, 1), "");
    EXPECT_EQ(submatchText(set, 1, 2), "b");
    EXPECT_EQ(submatchText(set, 1, 3), "");
    EXPECT_EQ(submatchText(set, 1, 0), "");
    EXPECT_EQ(submatchText(set, 0, 1), "");
    EXPECT_EQ(submatchText(set, 2, 2), "");
    EXPECT_EQ(matchText(set, 0), "");
    EXPECT_EQ(matchText(set, 2), "");
}

TEST(FindAllMatches, BadPatternGivesFalseAndEmptySet) {
    for (const char* bad : {"(", "[a", "a)", "*a", "a{2,1}"}) {
        MatchSet set;
        ASSERT_TRUE(findAllMatches("a", "aa", set));
        EXPECT_FALSE(findAllMatches(bad, "aa", set)) << bad;
        EXPECT_EQ(matchCount(set), 0u) << bad;
    }
}

TEST(FindAllMatches, NewSearchReplacesTheOldSet) {
    MatchSet set;
    ASSERT_TRUE(findAllMatches("a", "aaa", set));
    ASSERT_TRUE(findAllMatches("b", "ab", set));
    EXPECT_EQ(matchCount(set), 1u);
    EXPECT_EQ(matchText(set, 1), "b");
}

TEST(FindAllMatches, LongMatchNeedingDeepBacktrackingSucceeds) {
    // Every repetition of a capturing group keeps a backtracking frame, far
    // beyond the engine's default stack.
    const std::string text = std::string(400000, 'a') + "c";
    MatchSet set;
    ASSERT_TRUE(findAllMatches("(a|b)*c", text, set));
    ASSERT_EQ(matchCount(set), 1u);
    EXPECT_EQ(matchText(set, 1).size(), text.size());
}

TEST(FindAllMatches, StopsAtResourceLimitKeepingEarlierMatches) {
    // The second line backtracks exponentially; the third is never reached.
    const std::string text = "aa\n" + std::string(40, 'a') + "!\naa";
    MatchSet set;
    ASSERT_TRUE(findAllMatches("^(a+)+$", text, set));
    ASSERT_EQ(matchCount(set), 1u);
    EXPECT_EQ(matchText(set, 1), "aa");
}

TEST(FindAllMatches, ManyThreadsAndMorePatternsThanTheCacheHolds) {
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 5; ++round) {
                for (int p = 0; p < 50; ++p) {
                    const std::string pattern = "k" + std::to_string(p) + R"(=(\d+))";
                    const std::string text = "k" + std::to_string(p) + "=" + std::to_string(t) +
                                             " K" + std::to_string(p) + "=" + std::to_string(p);
                    MatchSet set;
                    if (!findAllMatches(pattern, text, set) || matchCount(set) != 2 ||
                        submatchText(set, 1, 1) != std::to_string(t) ||
                        submatchText(set, 2, 1) != std::to_string(p)) {
                        ++failures[static_cast<std::size_t>(t)];
                    }
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

class OfferPatternTest : public testing::Test {
  protected:
    static constexpr const char* kOfferPattern =
        "标题：(.*?)<br>\n推荐理由：(.*?)<[\\S|\\s]*?优惠券链接：(.*?)<br>\n商品链接：(.*?)<br>";

    static std::string offer(const std::string& title, const std::string& reason,
                             const std::string& coupon, const std::string& item) {
        return "<li>标题：" + title + "<br>\n推荐理由：" + reason +
               "<br>\n<img src=\"http://img.example/1.jpg\"><br>\n券后价：9.9元<br>\n"
               "优惠券链接：" +
               coupon + "<br>\n商品链接：" + item + "<br>\n</li>\n";
    }

    static void expectGroups(const MatchSet& set, std::size_t i,
                             const std::vector<std::string>& groups) {
        for (std::size_t j = 1; j <= groups.size(); ++j) {
            EXPECT_EQ(submatchText(set, i, j), groups[j - 1]) << "match " << i << " group " << j;
        }
    }
};

TEST_F(OfferPatternTest, CutsEveryOfferWithItsFourParts) {
    const std::string page =
        "<ul class=\"list\">\n" +
        offer("加厚羊毛衫", "保暖舒适，领券减20元", "https://c.example/?a=1&amp;b=2",
              "https://i.example/?id=111") +
        // Letter case of the markup does not matter.
        "<li>标题：<font color='red'>儿童</font>保温杯<BR>\n推荐理由：316不锈钢<Br>\n"
        "优惠券链接：https://c.example/?a=3<bR>\n商品链接：https://i.example/?id=222<br>\n"
        "</li>\n</ul>";
    MatchSet set;
    ASSERT_TRUE(findAllMatches(kOfferPattern, page, set));
    ASSERT_EQ(matchCount(set), 2u);
    expectGroups(set, 1,
                 {"加厚羊毛衫", "保暖舒适，领券减20元", "https://c.example/?a=1&amp;b=2",
                  "https://i.example/?id=111"});
    expectGroups(set, 2,
                 {"<font color='red'>儿童</font>保温杯", "316不锈钢", "https://c.example/?a=3",
                  "https://i.example/?id=222"});
    EXPECT_EQ(matchText(set, 2).rfind("标题：<font", 0), 0u);
}

TEST_F(OfferPatternTest, TitleWithoutReasonLineRightAfterIsSkipped) {
    // "." cannot cross the line feed, so the title line must be followed at
    // once by the reason line; the next offer is still found whole.
    const std::string page =
        "<li>标题：孤立标题<br>\n券后价：5元<br>\n推荐理由：晚了一行<br>\n"
        "优惠券链接：https://c.example/0<br>\n商品链接：https://i.example/0<br>\n</li>\n" +
        offer("乙", "理由乙", "https://c.example/2", "https://i.example/2");
    MatchSet set;
    ASSERT_TRUE(findAllMatches(kOfferPattern, page, set));
    ASSERT_EQ(matchCount(set), 1u);
    expectGroups(set, 1, {"乙", "理由乙", "https://c.example/2", "https://i.example/2"});
}

TEST_F(OfferPatternTest, OfferWithoutCouponLinesBorrowsTheNextOnes) {
    // The lazy [\S|\s]*? crosses into the next offer for its coupon and item
    // links; that offer then has no match of its own.
    const std::string page = "<li>标题：甲<br>\n推荐理由：理由甲<br>\n</li>\n" +
                             offer("乙", "理由乙", "https://c.example/2", "https://i.example/2");
    MatchSet set;
    ASSERT_TRUE(findAllMatches(kOfferPattern, page, set));
    ASSERT_EQ(matchCount(set), 1u);
    expectGroups(set, 1, {"甲", "理由甲", "https://c.example/2", "https://i.example/2"});
}

TEST_F(OfferPatternTest, CarriageReturnLineEndsNeverMatch) {
    const std::string page =
        "标题：甲<br>\r\n推荐理由：理由<br>\r\n优惠券链接：c<br>\r\n商品链接：i<br>\r\n";
    EXPECT_TRUE(allMatches(kOfferPattern, page).empty());
}

}  // namespace
}  // namespace velmora
