#include "velmora/common/gbk.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(GbkTest, RoundTripsChineseText) {
    const std::string text = "中文标题：￥9.9【推荐理由】";
    const Bytes gbk = utf8ToGbk(text);
    EXPECT_EQ(gbk.substr(0, 4), "\xD6\xD0\xCE\xC4");  // 中文
    EXPECT_EQ(gbkToUtf8(gbk), text);
}

TEST(GbkTest, CharactersOutsideGbkBecomeQuestionMarks) {
    struct Case {
        const char* utf8;
        const char* gbk;
    };
    const Case cases[] = {
        {"a😀b", "a?b"},
        {"x\xF0\x9F\x98\x80\xF0\x9F\x98\x81y", "x??y"},  // one "?" per character
        {"bad\xFF", "bad?"},                             // malformed UTF-8
        {"cut\xE4\xB8", "cut?"},                         // truncated sequence
        {"€", "\x80"},                                   // the code page's euro sign
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8ToGbk(c.utf8), c.gbk) << c.utf8;
}

TEST(GbkTest, InvalidGbkBytesBecomeQuestionMarks) {
    EXPECT_EQ(gbkToUtf8("ok\xFF"), "ok?");
    EXPECT_EQ(gbkToUtf8("\xD6\xD0\xD6"), "中?");  // lead byte without its trail
}

TEST(GbkTest, LengthCountsGbkBytes) {
    EXPECT_EQ(gbkLength("abc"), 3u);
    EXPECT_EQ(gbkLength("中文"), 4u);
    EXPECT_EQ(gbkLength("a😀"), 2u);  // written out as "a?"
}

TEST(GbkTest, SanitizeKeepsWhatGbkHolds) {
    EXPECT_EQ(gbkSanitize("价格😀"), "价格?");
    EXPECT_EQ(gbkSanitize("plain"), "plain");
}

TEST(GbkTest, SanitizeUtf8ReplacesEachBrokenPart) {
    EXPECT_EQ(sanitizeUtf8("a\xC3(b"), "a\xEF\xBF\xBD(b");
    EXPECT_EQ(sanitizeUtf8("\xE4\xB8\xAD"), "中");
    EXPECT_EQ(sanitizeUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_EQ(sanitizeUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
}

TEST(GbkTest, TruncateNeverSplitsACharacter) {
    EXPECT_EQ(truncateGbkBytes("ab中文", 3), "ab");
    EXPECT_EQ(truncateGbkBytes("ab中文", 4), "ab中");
    EXPECT_EQ(truncateGbkBytes("ab中文", 100), "ab中文");
    EXPECT_EQ(truncateGbkBytes("abc", 0), "");
}

}  // namespace
}  // namespace velmora
